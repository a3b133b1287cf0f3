/*
 * Maps server facts to and from JSON and derives the DBMS part from a settings answer. The
 * qel_record functions tie JSON keys to members for reading, while to_text and dbms_json write the
 * same keys by hand. A key must therefore be changed in both places, or saved text no longer reads
 * back in full. derive_dbms_settings links the two sides by turning a parsed ServerSettings into
 * the DbmsSettings that ServerFacts carries.
 */
#include "qel_executor/commands/server_facts.hpp"

#include <algorithm>

namespace qel_executor::commands::server_facts {

// These keys must match the ones dbms_json writes, because from_text reads them back through this
// record.
constexpr auto qel_record(qel_base::records::Tag<DbmsSettings>) {
  using namespace qel_base::records;
  using D = DbmsSettings;
  return struct_record<D>("DbmsSettings", optional("max_server_memory_mb", &D::max_server_memory_mb),
                          optional("maxdop", &D::maxdop), optional("cost_threshold", &D::cost_threshold),
                          optional("optimize_for_ad_hoc", &D::optimize_for_ad_hoc),
                          optional("tempdb_data_files", &D::tempdb_data_files), optional("version", &D::version),
                          optional("edition", &D::edition));
}

// Declared optional throughout, although to_text writes every one of these keys.
constexpr auto qel_record(qel_base::records::Tag<ServerFacts>) {
  using namespace qel_base::records;
  using F = ServerFacts;
  return struct_record<F>("ServerFacts", optional("cpu", &F::cpu), optional("cores", &F::cores),
                          optional("memory_bytes", &F::memory_bytes), optional("volumes", &F::volumes),
                          optional("platform", &F::platform), optional("dbms", &F::dbms));
}

// A row must have a name, as option_value searches by it, but may come without a value.
constexpr auto qel_record(qel_base::records::Tag<Setting>) {
  using namespace qel_base::records;
  return struct_record<Setting>("Setting", required("name", &Setting::name), optional("value_in_use", &Setting::value_in_use));
}

// The settings list and the three numbers must be in the answer; edition and product version may
// be left out.
constexpr auto qel_record(qel_base::records::Tag<ServerSettings>) {
  using namespace qel_base::records;
  using S = ServerSettings;
  return struct_record<S>("ServerSettings", required("settings", &S::settings),
                          required("tempdb_data_file_count", &S::tempdb_data_file_count),
                          required("cpu_count", &S::cpu_count), required("physical_memory_kb", &S::physical_memory_kb),
                          optional("edition", &S::edition), optional("product_version", &S::product_version));
}

namespace {

using qel_base::json::OrderedValue;

// Writes a missing value as an explicit null, so the key is present in the text either way.
template <class T>
OrderedValue or_null(const std::optional<T>& value) {
  return value ? OrderedValue(*value) : OrderedValue(nullptr);
}

OrderedValue dbms_json(const DbmsSettings& d) {
  OrderedValue out = OrderedValue::object();
  out["max_server_memory_mb"] = or_null(d.max_server_memory_mb);
  out["maxdop"] = or_null(d.maxdop);
  out["cost_threshold"] = or_null(d.cost_threshold);
  out["optimize_for_ad_hoc"] = or_null(d.optimize_for_ad_hoc);
  out["tempdb_data_files"] = or_null(d.tempdb_data_files);
  out["version"] = or_null(d.version);
  out["edition"] = or_null(d.edition);
  return out;
}

// Takes the first row whose name matches exactly, letter case included. A missing row and a row
// without a value both give none.
std::optional<std::int64_t> option_value(const ServerSettings& answer, std::string_view name) {
  const auto row = std::ranges::find(answer.settings, name, &Setting::name);
  return row == answer.settings.end() ? std::nullopt : row->value_in_use;
}

}  // namespace

std::string to_text(const ServerFacts& facts) {
  OrderedValue out = OrderedValue::object();
  out["cpu"] = or_null(facts.cpu);
  // Cores, memory and volumes are written as they are, not through or_null; with no volumes the
  // text holds an empty object rather than null.
  out["cores"] = facts.cores;
  out["memory_bytes"] = facts.memory_bytes;
  OrderedValue volumes = OrderedValue::object();
  for (const auto& [name, bytes] : facts.volumes) volumes[name] = bytes;  // the map keeps byte order
  out["volumes"] = std::move(volumes);
  out["platform"] = or_null(facts.platform);
  // Without DBMS data the whole section is a single null, unlike a section that is present with
  // null members.
  out["dbms"] = facts.dbms ? dbms_json(*facts.dbms) : OrderedValue(nullptr);
  return qel_base::json::write_compact(out);
}

// A parse or field error comes back as the result's error value, so callers must check it before
// using the facts.
std::expected<ServerFacts, qel_base::records::Error> from_text(std::string_view text) {
  return qel_base::records::from_text<ServerFacts>(text);
}

std::expected<ServerSettings, qel_base::records::Error> read_server_settings(const qel_base::json::Value& answer) {
  return qel_base::records::from_value<ServerSettings>(answer);
}

// Looks up four options by the names the server reports and takes the rest from the answer's own
// fields. A row "max degree of parallelism" with 8 gives maxdop 8; without that row maxdop stays
// empty and to_text writes null. The CPU count and physical memory are not carried over.
DbmsSettings derive_dbms_settings(const ServerSettings& answer) {
  return DbmsSettings{
      .max_server_memory_mb = option_value(answer, "max server memory (MB)"),
      .maxdop = option_value(answer, "max degree of parallelism"),
      .cost_threshold = option_value(answer, "cost threshold for parallelism"),
      .optimize_for_ad_hoc = option_value(answer, "optimize for ad hoc workloads"),
      .tempdb_data_files = answer.tempdb_data_file_count,
      .version = answer.product_version,
      .edition = answer.edition,
  };
}

}  // namespace qel_executor::commands::server_facts
