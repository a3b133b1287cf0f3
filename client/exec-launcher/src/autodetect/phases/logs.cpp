// T6: the sources the assistant will read for the chat's infobase: its
// event-log directory, the technological log with its index file, and the
// configuration dump, one health request each. A check that cannot be made
// leaves its field out; the phase itself never fails.
#include "qel_base/unicode.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::phases::sources {

namespace log = qel_observability;

namespace {

constexpr std::string_view kTarget = "qel::autodetect";

mcp::ProbeRequest health_request(std::string mcp_id, const mcp::Settings& settings) {
  Json config = mcp::probe_config_base(mcp_id, "0.1.0", settings);
  return {mcp::ProbeKind::Method, "qel/health", std::move(mcp_id), std::move(config), Json::object(), std::nullopt};
}

// Whether the server reported itself healthy; none when the probe failed.
std::optional<bool> healthy(const mcp::ProbeResult& answer) {
  if (!answer) return std::nullopt;
  return answer->is_object() && answer->value("status", Json()) == "ok";
}

std::string trimmed_id(const std::optional<Json>& infobase) {
  if (!infobase || !infobase->is_object()) return {};
  const auto id = infobase->find("id");
  if (id == infobase->end() || !id->is_string()) return {};
  return std::string(qel_base::unicode::trim(id->get_ref<const std::string&>()));
}

}  // namespace

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<PhaseOutcome> SourcesPhase::run(PhaseContext context) const {
  const RunInput& input = *context.input;
  const mcp::McpProbe& probe = *handles_.probe;
  Fields fields;

  const auto journals = collect_entries(earlier_field(context.earlier, PhaseId::T5, "eventlog_dirs").value_or(Json()));
  const auto infobase = chat_infobase(earlier_field(context.earlier, PhaseId::T2, "infobases"));
  const EntryChoice journal = entry_for_infobase(journals, infobase ? &*infobase : nullptr);
  if (journal.kind == EntryChoice::Kind::Found) {
    fields.insert_or_assign("eventlog_path", journal.path);
    auto request = health_request("1c-eventlog", {{"eventlog_path", journal.path}});
    const mcp::ProbeResult answer = co_await probe.probe(std::move(request));
    if (const auto ok = healthy(answer)) fields.insert_or_assign("eventlog_format_ok", *ok);
  } else if (journal.kind == EntryChoice::Kind::NoEntries) {
    fields.insert_or_assign("eventlog_found", false);
  } else {
    log::warn(kTarget, "журнал регистрации базы чата не найден среди каталогов сервера",
              {{"infobase_id", trimmed_id(infobase)}, {"journals", journals.size()}});
  }

  const auto techlog_dir = earlier_field(context.earlier, PhaseId::T5, "techlog_dir");
  if (!techlog_dir || !techlog_dir->is_string()) {
    fields.insert_or_assign("techlog_configured", false);
  } else if (const auto index = index_path_(); !index) {
    log::warn(kTarget, "проба техжурнала пропущена: каталог данных клиента не определён");
    fields.insert_or_assign("techlog_index_path_ok", false);
  } else {
    auto request = health_request("1c-techlog", {{"techlog_dir", *techlog_dir}, {"index_db_path", index->string()}});
    const mcp::ProbeResult answer = co_await probe.probe(std::move(request));
    if (const auto ok = healthy(answer)) fields.insert_or_assign("techlog_dir_ok", *ok);
  }

  if (input.dump_root && !input.dump_root->empty()) {
    auto request = health_request("1c-metadata", {{"dump_root", *input.dump_root}});
    const mcp::ProbeResult answer = co_await probe.probe(std::move(request));
    if (const auto ok = healthy(answer)) fields.insert_or_assign("metadata_dump_ok", *ok);
  }
  co_return outcome(id(), PhaseStatus::ok(), std::move(fields));
}
#pragma GCC diagnostic pop

}  // namespace qel_exec_launcher::autodetect::phases::sources
