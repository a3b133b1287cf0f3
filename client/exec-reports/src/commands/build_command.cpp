// qel/report.build: the request checked, the report built and answered in
// its value form.
#include "commands/build_command.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_reports/reports/document_json.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_reports::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace build = reports::build;

// Decoding comes first because the later checks read decoded fields; the first check that fails
// decides the answer, and each refusal is an invalid payload error under the request's own type.
std::expected<build::ReportBuildRequest, IpcError> read_build_request(const Envelope& request) {
  auto decoded = qel_base::records::from_value<build::ReportBuildRequest>(request.payload);
  if (!decoded) return std::unexpected(IpcError::invalid_payload(request.type, decoded.error().text()));
  // A name made only of blanks is refused like an empty one. The trimmed text serves this test
  // alone; the infobase is passed on as it came.
  if (qel_base::unicode::trim(decoded->infobase).empty()) {
    return std::unexpected(IpcError::invalid_payload(request.type, "база не указана: нужен идентификатор базы или «all»"));
  }
  if (auto refused = build::check_periods(decoded->period, decoded->compare)) {
    return std::unexpected(IpcError::invalid_payload(request.type, std::move(*refused)));
  }
  return std::move(*decoded);
}

build::ReportBuildContext build_context(const CommandDeps& deps) {
  build::ReportBuildContext context;
  context.db = deps.db;
  // A runner set aside for builds wins; without one the build shares the runner of the other
  // commands.
  context.store = deps.build_store ? deps.build_store : deps.store;
  context.clock = deps.clock;
  context.passport = deps.passport;
  context.cached_facts = deps.facts;
  return context;
}

IpcError unreadable_store(const Envelope& request, const std::string& reason) {
  return IpcError::coded(request.type, reason, std::string(kUnreadableStoreCode));
}

// The check itself is optional: with none set, the store counts as readable and callers go on to
// their work.
std::optional<std::string> unreadable_now(const CommandDeps& deps) {
  if (!deps.unreadable) return std::nullopt;
  return deps.unreadable();
}

// Asks the check anew after the work has failed, so damage found during that work replaces the
// work's own error.
IpcError after_store_failure(const CommandDeps& deps, const Envelope& request, IpcError failure) {
  if (auto reason = unreadable_now(deps)) return unreadable_store(request, *reason);
  return failure;
}

namespace {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

// The context is made once, together with the handler, and run is const, so successive requests
// work from the same one.
struct BuildBody {
  CommandDeps deps;
  build::ReportBuildContext context;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto start = deps.clock->steady_now();
    auto decoded = read_build_request(request);
    if (!decoded) co_return failure(std::move(decoded.error()));
    // Placed after decoding, so a malformed request hears about its own mistake first, and before
    // the build, so no build starts on a store known to be unreadable.
    if (auto reason = unreadable_now(deps)) co_return failure(unreadable_store(request, *reason));
    auto document = co_await build::build(context, *decoded, false, std::nullopt);
    if (!document) {
      log::warn("qel::ipc", "report.build: хранилище рядов не ответило", {{"kind", request.type}, {"error", document.error()}});
      // The log line above keeps the build's own error text even when the answer gives the store's
      // reason instead.
      co_return failure(after_store_failure(deps, request, IpcError::handler_failed(request.type, document.error())));
    }
    log::info("qel::ipc", "report.build",
              {{"trace_id", request.trace_id.to_string()}, {"all_infobases", decoded->infobase == "all"},
               {"from", decoded->period.from}, {"to", decoded->period.to}, {"blocks", document->blocks.size()},
               {"infobases", document->infobases.size()}, {"ready", document->readiness.ready},
               {"passport", document->passport.has_value()}, {"duration_ms", elapsed_ms(*deps.clock, start)}});
    co_return reply(deps, request, reports::document::document_value(*document));
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> build_handler(const CommandDeps& deps) {
  return make_handler(BuildBody{deps, build_context(deps)});
}

}  // namespace qel_exec_reports::commands
