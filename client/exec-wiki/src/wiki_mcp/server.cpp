/*
 * Runs the wiki tools for a tool host and tells it which calls need the user's consent first. Both
 * call entries gather the call's marks (consent and restored spans) and hand them to one shared
 * path, which times the run, logs the outcome and turns a wiki error into a protocol error. The
 * run itself checks the arguments against the restored spans before it picks a handler by the
 * tool's exact name. The confirmation methods run no tool: they start from a fixed table and, for
 * a few tools, look at the stored proposal or change to word the question.
 */
#include "qel_exec_wiki/wiki_mcp/server.hpp"

#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "qel_observability/log.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::wiki_mcp {
namespace {

namespace log = qel_observability;
using qel_exec_core::mcp_host::McpError;
using wiki::WikiMcpError;
constexpr std::string_view kTarget = "qel_exec_wiki::wiki_mcp";

// The consent mark that only the local confirmation gate puts on a call
// (the launcher drops any other before it adds the gate's).
bool carries_consent(const Json& holder) {
  // Both type checks come before value(), which throws on anything but an object. A mark of
  // {"confirmed": true} counts; a missing mark, a mark that is a bare true, or an object without
  // "confirmed" does not.
  if (!holder.is_object()) return false;
  const auto mark = holder.find(qel_exec_core::tool_invoke::kConsentKey);
  return mark != holder.end() && mark->is_object() && mark->value("confirmed", false) == true;
}

// Drops the fraction, so 1999 microseconds give 1. A negative span becomes 0, since the cast to
// unsigned would turn it into a huge number.
std::uint64_t whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace

// The English text becomes the protocol message; the Russian one travels in the data beside the
// wiki's own code, so a caller can show it without parsing the message.
McpError to_mcp_error(const WikiMcpError& error) {
  return McpError::json_rpc(error.rpc_code(), error.english(),
                            Json{{"qel_code", error.qel_code()}, {"human_message", error.russian()}});
}

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<ToolResult> WikiMcp::run_tool(const std::string& tool, const Json& arguments,
                                                     const CallMarks& marks) {
  // Both argument checks stand before the dispatch, so a refused call reaches no handler. They
  // also come before the name check: an unknown tool with bad arguments may get their error
  // instead of unknown_tool.
  if (auto texts = handlers::restored_only_in_texts(tool, marks.restored); !texts) {
    co_return std::unexpected(std::move(texts.error()));
  }
  if (auto written = handlers::written_arguments_pass(tool, arguments, marks.restored); !written) {
    co_return std::unexpected(std::move(written.error()));
  }
  if (tool == "wiki.search") co_return co_await handlers::search(arguments, deps_, marks.restored);
  if (tool == "wiki.read") co_return co_await handlers::read(arguments, deps_);
  if (tool == "wiki.write") co_return co_await handlers::write(arguments, deps_, marks.restored);
  if (tool == "wiki.lint") co_return co_await handlers::lint(arguments, deps_);
  if (tool == "wiki.list_proposals") co_return co_await handlers::list_proposals(arguments, deps_);
  // The one handler that is given the consent mark; for the other tools the mark changes nothing
  // here.
  if (tool == "wiki.apply_proposal") co_return co_await handlers::apply_proposal(arguments, deps_, marks.user_confirmed);
  if (tool == "wiki.reject_proposal") co_return co_await handlers::reject_proposal(arguments, deps_);
  if (tool == "wiki.undo") co_return co_await handlers::undo(arguments, deps_);
  if (tool == "wiki.submit_contribution") {
    // The submitter is optional: with a null pointer this tool answers with its own error while
    // the rest keep working.
    if (!deps_.contributions) co_return std::unexpected(WikiMcpError::submit_not_configured());
    co_return co_await deps_.contributions->submit(arguments, marks.restored);
  }
  if (tool == "wiki.deep_anonymize_preview") co_return co_await handlers::deep_anonymize_preview(arguments, marks.restored);
  co_return std::unexpected(WikiMcpError::unknown_tool());
}

boost::asio::awaitable<std::expected<Json, McpError>> WikiMcp::answer(const std::string& tool, const Json& arguments,
                                                                      CallMarks marks) {
  // The time covers the whole run, including waits while the coroutine is suspended, and is taken
  // before the branch so that success and failure both log it.
  const auto start = deps_.clock->steady_now();
  auto result = co_await run_tool(tool, arguments, marks);
  const std::uint64_t duration_ms = whole_ms(deps_.clock->steady_now() - start);
  if (result) {
    log::info(kTarget, "wiki-mcp tool call ok", {{"tool", tool}, {"duration_ms", duration_ms}});
    co_return std::move(*result);
  }
  log::warn(kTarget, "wiki-mcp tool call failed",
            {{"tool", tool}, {"duration_ms", duration_ms}, {"qel_code", result.error().qel_code()},
             {"error", result.error().english()}});
  co_return std::unexpected(to_mcp_error(result.error()));
}

// Without meta there are no restored spans, so the text-only check passes at once. The parameters
// are taken by value because they must outlive the suspensions: answer and run_tool hold only
// references to them.
boost::asio::awaitable<std::expected<Json, McpError>> WikiMcp::call_tool(std::string tool, Json arguments) {
  co_return co_await answer(tool, arguments, CallMarks{.user_confirmed = carries_consent(arguments)});
}

boost::asio::awaitable<std::expected<Json, McpError>> WikiMcp::call_tool_with_meta(std::string tool, Json arguments,
                                                                                 Json meta) {
  // Consent may stand in the arguments or in the meta, and either is enough; restored spans are
  // read from the meta alone.
  CallMarks marks{.user_confirmed = carries_consent(arguments) || carries_consent(meta),
                  .restored = qel_exec_core::anonymizer::contour_reverse::read_restored_spans(meta)};
  co_return co_await answer(tool, arguments, std::move(marks));
}

boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> WikiMcp::confirmation_for(
    std::string tool) {
  // Looks at the name only, so the answer is the same for any arguments. A tool missing from the
  // table needs no confirmation; for the others a copy is returned, which the caller may reword
  // without touching the table.
  const auto& map = destructive_map();
  const auto it = map.find(tool);
  if (it == map.end()) co_return std::nullopt;
  co_return it->second;
}

boost::asio::awaitable<std::optional<qel_exec_core::tool_invoke::DestructiveInfo>> WikiMcp::confirmation_for_call(
    std::string tool, Json arguments) {
  // Rejection skips the table: the state of the proposal alone decides, so one that no guard holds
  // is rejected without a question.
  if (tool == "wiki.reject_proposal") co_return co_await handlers::held_rejection_question(arguments, deps_);
  auto asked = co_await confirmation_for(tool);
  if (!asked) co_return asked;
  std::optional<std::string> question;
  if (tool == "wiki.apply_proposal") question = co_await handlers::apply_question(arguments, deps_);
  if (tool == "wiki.undo") question = co_await handlers::undo_question(arguments, deps_);
  // Only the summary is replaced; the table's side effects stay. An undo that would cut a page
  // from 1000 characters to 100 asks with those numbers, while an undo that meets no guard keeps
  // the table's general wording.
  if (question) asked->human_summary = std::move(*question);
  co_return asked;
}

boost::asio::awaitable<std::optional<Json>> WikiMcp::output_schema(std::string tool) { co_return output_schema_of(tool); }

boost::asio::awaitable<std::shared_ptr<const qel_exec_core::tool_args::InputValidator>> WikiMcp::input_validator(
    std::string tool) {
  // Null means that no validator is registered for the name.
  const auto& validators = input_validators();
  const auto it = validators.find(tool);
  if (it == validators.end()) co_return nullptr;
  co_return it->second;
}

boost::asio::awaitable<std::optional<std::uint32_t>> WikiMcp::is_alive() { co_return std::nullopt; }

// Refuses every method with an error that names it, and ignores the parameters.
boost::asio::awaitable<std::expected<Json, McpError>> WikiMcp::request(std::string method, Json params) {
  (void)params;
  co_return std::unexpected(McpError::invalid_response(method + ": метод не поддержан этим переходником"));
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_mcp
