#include "qel_base/json.hpp"
#include "qel_executor/collector/server_facts/server_facts.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::server_facts {
namespace {

using qel_base::json::OrderedValue;
using qel_base::json::Value;

template <class T>
OrderedValue or_null(const std::optional<T>& value) {
  return value ? OrderedValue(*value) : OrderedValue(nullptr);
}

OrderedValue dbms_value(const DbmsSettings& d) {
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

using Read = std::expected<void, std::string>;

Read wrong_type(std::string_view key, std::string_view wanted) {
  return std::unexpected("invalid type for `" + std::string(key) + "`, expected " + std::string(wanted));
}

Read read_text(const Value& value, std::string_view key, std::optional<std::string>& into) {
  if (value.is_null()) return {};
  if (!value.is_string()) return wrong_type(key, "a string or null");
  into = value.get<std::string>();
  return {};
}

Read read_unsigned(const Value& value, std::string_view key, std::uint64_t& into) {
  if (!value.is_number_unsigned()) return wrong_type(key, "a non-negative integer");
  into = value.get<std::uint64_t>();
  return {};
}

Read read_signed(const Value& value, std::string_view key, std::optional<std::int64_t>& into) {
  if (value.is_null()) return {};
  if (!value.is_number_integer() || (value.is_number_unsigned() && value.get<std::uint64_t>() > INT64_MAX)) {
    return wrong_type(key, "an integer or null");
  }
  into = value.get<std::int64_t>();
  return {};
}

std::expected<DbmsSettings, std::string> read_dbms(const Value& value) {
  if (!value.is_object()) return std::unexpected(wrong_type("dbms", "an object or null").error());
  DbmsSettings d;
  for (const auto& [key, member] : value.items()) {
    Read read;
    if (key == "max_server_memory_mb") read = read_signed(member, key, d.max_server_memory_mb);
    if (key == "maxdop") read = read_signed(member, key, d.maxdop);
    if (key == "cost_threshold") read = read_signed(member, key, d.cost_threshold);
    if (key == "optimize_for_ad_hoc") read = read_signed(member, key, d.optimize_for_ad_hoc);
    if (key == "tempdb_data_files") read = read_signed(member, key, d.tempdb_data_files);
    if (key == "version") read = read_text(member, key, d.version);
    if (key == "edition") read = read_text(member, key, d.edition);
    if (!read) return std::unexpected(read.error());
  }
  return d;
}

Read read_volumes(const Value& value, std::map<std::string, std::uint64_t>& into) {
  if (!value.is_object()) return wrong_type("volumes", "an object");
  for (const auto& [label, bytes] : value.items()) {
    if (!bytes.is_number_unsigned()) return wrong_type("volumes", "non-negative integers");
    into[label] = bytes.get<std::uint64_t>();
  }
  return {};
}

Read read_member(ServerFacts& facts, const std::string& key, const Value& member) {
  if (key == "cpu") return read_text(member, key, facts.cpu);
  if (key == "cores") return read_unsigned(member, key, facts.cores);
  if (key == "memory_bytes") return read_unsigned(member, key, facts.memory_bytes);
  if (key == "volumes") return read_volumes(member, facts.volumes);
  if (key == "platform") return read_text(member, key, facts.platform);
  if (key == "dbms" && !member.is_null()) {
    auto dbms = read_dbms(member);
    if (!dbms) return std::unexpected(dbms.error());
    facts.dbms = std::move(*dbms);
  }
  return {};
}

}  // namespace

std::string serialize_facts(const ServerFacts& facts) {
  OrderedValue out = OrderedValue::object();
  out["cpu"] = or_null(facts.cpu);
  out["cores"] = facts.cores;
  out["memory_bytes"] = facts.memory_bytes;
  OrderedValue volumes = OrderedValue::object();
  for (const auto& [label, bytes] : facts.volumes) volumes[label] = bytes;
  out["volumes"] = std::move(volumes);
  out["platform"] = or_null(facts.platform);
  out["dbms"] = facts.dbms ? dbms_value(*facts.dbms) : OrderedValue(nullptr);
  return qel_base::json::write_compact(out);
}

std::expected<ServerFacts, std::string> read_facts(std::string_view text) {
  const auto value = qel_base::json::parse(text);
  if (!value) return std::unexpected(value.error().text());
  if (!value->is_object()) return std::unexpected(std::string("invalid type, expected an object"));
  ServerFacts facts;
  for (const auto& [key, member] : value->items()) {
    if (auto read = read_member(facts, key, member); !read) return std::unexpected(read.error());
  }
  return facts;
}

std::optional<ServerFacts> parse(std::string_view text) {
  auto facts = read_facts(text);
  if (facts) return std::move(*facts);
  qel_observability::warn("qel::collector::server_facts", "facts snapshot json does not parse",
                          {{"error", facts.error()}});
  return std::nullopt;
}

}  // namespace qel_executor::collector::server_facts
