#include "qel_desktop/bridge/pipeline.hpp"

#include "deadline.hpp"
#include "qel_desktop/bridge/activity.hpp"
#include "qel_desktop/bridge/call_schema.hpp"
#include "qel_desktop/bridge/clear_text.hpp"
#include "qel_desktop/bridge/echoes.hpp"
#include "qel_desktop/bridge/result_weight.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/mcp_host/tool_answer.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/memory.hpp"

namespace qel_desktop::bridge {

namespace {

namespace log = qel_observability;
namespace masker = qel_exec_core::anonymizer::tool_result_masker;
using qel_exec_proto::Envelope;
using Masked = std::expected<masker::MaskedToolResult, ToolRunError>;
using Ran = std::expected<ToolCallResult, ToolRunError>;
using TimePoint = detail::TimePoint;
using MappingText = std::shared_ptr<const qel_exec_core::anonymizer::mapping_text_mask::MappingTextMask>;

// What every part of one answer is masked with beside the call's own
// pairs: the mapping's mask (none until the server answered), and what the
// service wrote in the clear, which a server's echo hands back as written.
struct AnswerMasks {
  MappingText mapping;
  std::shared_ptr<const qel_exec_core::anonymizer::echo_shield::EchoShield> echoes;
};

constexpr std::string_view pipeline_target = "qel::ws";

ToolRunError deadline_passed() { return ToolRunError{ToolRunError::PreludeDeadline{}}; }

// The knowledge base keeps where values were restored into the text it
// stores and masks those itself; the rest of its text is the service's,
// which no other mask may test guesses against.
bool server_masks_restored(const ToolCallRequest& request) {
  return request.mcp_id == qel_exec_wiki::wiki_mcp::kServerId;
}

// The mapping's mask as it stands once the server has answered (none for
// the knowledge base, whose texts it masks on no road); a mask that cannot
// be had fails the call rather than let a server's text go unmasked. The
// logs follow every mask read, so that a line names each value the mapping
// holds as the answers do.
boost::asio::awaitable<std::expected<MappingText, ToolRunError>> mapping_text(const BridgeContext& context,
                                                                             const ToolCallRequest& request) {
  if (server_masks_restored(request)) co_return MappingText{};
  auto mask = co_await qel_exec_core::anonymizer::mapping_text_mask::current(*context.db, *context.mapping_text);
  if (!mask) co_return std::unexpected(ToolRunError{ToolRunError::MaskFailed{std::move(mask.error())}});
  qel_exec_core::anonymizer::adapter_log_mask::registry().follow_mapping(*mask);
  co_return *std::move(mask);
}

// The logs' mapping brought up to the store: before a run, for the lines
// its server writes while it runs (the mapping may have grown since the
// last read, or the program started since), and after an answer that
// stored a few pairs, for the lines after it. Unreadable, the logs keep the
// mask they have; the answer's own read decides the call.
boost::asio::awaitable<void> follow_mapping(const BridgeContext& context, const ToolCallRequest& request) {
  (void)co_await mapping_text(context, request);
}

// More pairs than the mask's recent layer takes: the whole mapping's mask
// built again would stay resident far past the memory bound after a large
// answer. The logs get these pairs as an index of their own instead, before
// any line after the answer, until a mapping read later holds them.
bool too_many_for_recent(const std::vector<qel_exec_core::anonymizer::MaskFinding>& findings) {
  return findings.size() > qel_exec_core::anonymizer::mapping_text_mask::kRecentAtMost;
}

boost::asio::awaitable<void> follow_large_answer(const BridgeContext& context,
                                                 const std::vector<qel_exec_core::anonymizer::MaskFinding>& findings) {
  namespace log_mask = qel_exec_core::anonymizer::adapter_log_mask;
  const std::uint64_t stored_at = co_await qel_exec_core::anonymizer::mapping_text_mask::stored_generation(*context.db);
  log_mask::registry().follow_answer(std::make_shared<const log_mask::AnswerPairs>(findings), stored_at);
}

// The run's process is replaced when the run was dropped while it lived,
// so that the next call does not meet a server still busy with this one.
boost::asio::awaitable<void> evict_abandoned(const PublishedLauncher& published, const std::string& mcp_id) {
  if (!published) co_return;
  const auto adapter = published->registry->lookup_server(published->cache_key(mcp_id));
  if (!adapter) co_return;
  const auto alive = co_await adapter->is_alive();
  if (alive) published->evict(mcp_id);
}

boost::asio::awaitable<Ran> run_within(const BridgeContext& context, const ToolCallRequest& request,
                                       const ProfilePair& profile, std::optional<TimePoint> deadline) {
  // Owned by the task, which outlives this frame only until it is dropped.
  auto state = context.tool_run;
  auto published = std::make_shared<PublishedLauncher>();
  auto task = [](std::shared_ptr<ToolRunState> state, ToolCallRequest request, ProfilePair profile,
                 std::shared_ptr<PublishedLauncher> published) -> boost::asio::awaitable<Ran> {
    co_return co_await run_local_tool(*state, request, profile, *published);
  };
  auto running = task(state, request, profile, published);
  if (!deadline) co_return co_await std::move(running);
  auto ran = co_await detail::within(*context.timer, *deadline, std::move(running));
  if (ran) co_return *std::move(ran);
  co_await evict_abandoned(*published, request.mcp_id);
  co_return std::unexpected(deadline_passed());
}

boost::asio::awaitable<Masked> mask(const BridgeContext& context, const Envelope& envelope,
                                    const ToolCallRequest& request, ToolCallResult ran, std::uint64_t elapsed_ms,
                                    const AnswerMasks& masks) {
  if (!ran.output_schema) {
    co_return std::unexpected(ToolRunError{ToolRunError::MaskImpossible{request.mcp_id, request.tool_name}});
  }
  // A secret the call carried is hidden wherever the answer echoes it.
  std::vector<qel_exec_core::anonymizer::RemaskPair> pairs = request.unmasked;
  for (std::string& secret : ran.secrets_sent) {
    pairs.push_back({std::string(qel_exec_core::anonymizer::kSecretReplacement), std::move(secret)});
  }
  const masker::MaskCallInfo call{.mcp_server_id = request.mcp_id,
                                  .tool_name = request.tool_name,
                                  .arguments = request.args,
                                  .input_schema = ran.input_validator ? ran.input_validator->schema() : Json(),
                                  .unmasked_pairs = std::move(pairs),
                                  .trace_id = envelope.trace_id,
                                  .session_id = request.session_id,
                                  .elapsed_ms = elapsed_ms,
                                  .server_masks_restored = server_masks_restored(request),
                                  .mapping = masks.mapping,
                                  .echoes = masks.echoes};
  const qel_exec_core::anonymizer::AnonymizerContext anonymizer{*context.db, *context.events, *context.clock};
  Json value = std::move(ran.result);
  auto masked = co_await masker::mask_tool_result(anonymizer, call, std::move(value), *ran.output_schema);
  if (!masked) co_return std::unexpected(ToolRunError{ToolRunError::MaskFailed{std::move(masked.error())}});
  co_return *std::move(masked);
}

boost::asio::awaitable<Masked> mask_within(const BridgeContext& context, const Envelope& envelope,
                                           const ToolCallRequest& request, ToolCallResult ran,
                                           std::uint64_t elapsed_ms, std::optional<TimePoint> deadline,
                                           const AnswerMasks& masks) {
  if (!deadline) co_return co_await mask(context, envelope, request, std::move(ran), elapsed_ms, masks);
  // A result that came with no time left is never sent unmasked, nor masked late.
  if (context.timer->now() >= *deadline) co_return std::unexpected(deadline_passed());
  auto masking = mask(context, envelope, request, std::move(ran), elapsed_ms, masks);
  auto masked = co_await detail::within(*context.timer, *deadline, std::move(masking));
  if (masked) co_return *std::move(masked);
  co_return std::unexpected(deadline_passed());
}

// The tool's own failure in its words. A structured content beside them
// is masked by the tool's schema as a result is and follows them; when it
// cannot be masked it is left out, and the server's words still go. The
// words are masked with the mapping as it stands once that content's
// pairs are stored (`masks` gets it): one answer never shows a value raw
// in its text and as a pseudonym in its structured part. A mapping that
// cannot then be read fails the call instead.
boost::asio::awaitable<ToolRunError> tool_failure(const BridgeContext& context, const Envelope& envelope,
                                                  const ToolCallRequest& request, ToolCallResult ran,
                                                  qel_exec_core::mcp_host::ToolAnswer answer, std::uint64_t elapsed_ms,
                                                  std::optional<TimePoint> deadline, AnswerMasks& masks) {
  ToolRunError::ToolFailed failed{.mcp_id = request.mcp_id,
                                  .tool_name = request.tool_name,
                                  .text = std::move(answer.error_text),
                                  .qel_code = std::nullopt,
                                  .secrets_sent = ran.secrets_sent};
  if (!answer.structured) co_return ToolRunError{std::move(failed)};
  ran.result = std::move(answer.value);
  Masked masked = co_await mask_within(context, envelope, request, std::move(ran), elapsed_ms, deadline, masks);
  if (!masked) {
    log::warn(pipeline_target, "structured content of a failed tool call left out: not masked",
              {{"trace_id", envelope.trace_id.to_string()}, {"mcp_id", request.mcp_id}, {"tool", request.tool_name},
               {"error", context.outbound_mask(to_string(masked.error()), request.unmasked, nullptr)}});
    co_return ToolRunError{std::move(failed)};
  }
  if (too_many_for_recent(masked->findings)) {
    // The failure's words are masked with the logs' mask, which holds them.
    co_await follow_large_answer(context, masked->findings);
  } else if (!masked->findings.empty()) {
    auto fetched = co_await mapping_text(context, request);
    if (!fetched) co_return std::move(fetched.error());
    masks.mapping = *std::move(fetched);
  }
  failed.structured = qel_base::json::write_compact(masked->value);
  co_return ToolRunError{std::move(failed)};
}

// The server's own failure (an isError answer or its JSON-RPC error),
// whose words may name logins.
bool is_servers_failure(const ToolRunError& error) {
  if (error.as<ToolRunError::ToolFailed>()) return true;
  const auto* launch = error.as<ToolRunError::Launch>();
  const auto* failed = launch ? launch->error.as<LaunchError::Launch>() : nullptr;
  return failed && failed->error.json_rpc_error();
}

// The logins a failure's words name are pairs of the mapping before the
// words are masked (the host hid them as it read the answer), as a result's
// are: the pseudonyms they carry are ones a later call restores. Unwritten,
// the words still go masked; the mapping is read again after.
boost::asio::awaitable<void> record_failure_logins(const BridgeContext& context, const Envelope& envelope,
                                                   AnswerMasks& masks) {
  const qel_exec_core::anonymizer::AnonymizerContext anonymizer{*context.db, *context.events, *context.clock};
  auto recorded = co_await masker::record_known_values(anonymizer);
  if (!recorded) {
    log::warn(pipeline_target, "logins of a failed tool call not recorded",
              {{"trace_id", envelope.trace_id.to_string()}, {"error", to_string(recorded.error())}});
  }
  masks.mapping = nullptr;
}

// `weighed` gets what the tool's answer weighs, `masks` the mapping's
// mask its texts were masked with (none when the run failed first).
boost::asio::awaitable<Masked> execute(const BridgeContext& context, const Envelope& envelope,
                                       const ToolCallRequest& request, const ProfilePair& profile, TimePoint start,
                                       std::size_t& weighed, AnswerMasks& masks) {
  std::optional<TimePoint> deadline;
  if (request.timeout_ms) deadline = detail::deadline_after(start, *request.timeout_ms);
  co_await follow_mapping(context, request);
  Ran ran = co_await run_within(context, request, profile, deadline);
  if (!ran) co_return std::unexpected(std::move(ran.error()));
  auto fetched = co_await mapping_text(context, request);
  if (!fetched) co_return std::unexpected(std::move(fetched.error()));
  masks.mapping = *std::move(fetched);
  weighed = result_weight::weight(ran->result);
  if (weighed > result_weight::kResultBytes) co_return std::unexpected(ToolRunError{ToolRunError::ResultTooLarge{weighed}});
  const std::uint64_t elapsed = detail::whole_ms(start, context.timer->now());
  // An answer marked "isError" is the tool's failure, never a result.
  qel_exec_core::mcp_host::ToolAnswer answer = qel_exec_core::mcp_host::read_tool_answer(std::move(ran->result));
  if (answer.is_error) {
    co_return std::unexpected(
        co_await tool_failure(context, envelope, request, *std::move(ran), std::move(answer), elapsed, deadline, masks));
  }
  ran->result = std::move(answer.value);
  co_return co_await mask_within(context, envelope, request, *std::move(ran), elapsed, deadline, masks);
}

Envelope reply_for(const BridgeContext& context, const Envelope& envelope, const ToolCallRequest& request,
                   Masked outcome, std::uint64_t duration_ms, AnswerMasks masks) {
  const replies::Stamps stamps{*context.clock, *context.random};
  const log::Field trace{"trace_id", envelope.trace_id.to_string()};
  if (outcome) {
    log::info(pipeline_target, "tool_call executed and masked; sending tool_result",
              {trace, {"mcp_id", request.mcp_id}, {"tool", request.tool_name}, {"duration_ms", duration_ms},
               {"mask_hits", outcome->findings.size()}});
    return replies::build_tool_result(stamps, envelope.trace_id, request, std::move(outcome->value), duration_ms);
  }
  const ToolRunError& error = outcome.error();
  // The log names every value as the answer does.
  const replies::TextMask mask = masks.mapping ? known_values_mask(std::move(masks.mapping)) : context.outbound_mask;
  const auto* launch = error.as<ToolRunError::Launch>();
  if (launch && launch->error.is<LaunchError::InvalidArgs>()) {
    log::debug(pipeline_target, "tool_call arguments rejected; sending tool_error",
               {trace, {"mcp_id", request.mcp_id}, {"tool", request.tool_name}});
  } else {
    const std::string text = mask(to_string(error), replies::text_pairs(request, error), nullptr);
    log::warn(pipeline_target, "tool_call failed; sending tool_error",
              {trace, {"mcp_id", request.mcp_id}, {"tool", request.tool_name},
               {"qel_code", replies::tool_error_code(error)}, {"error", text}});
  }
  return replies::build_tool_error(stamps, envelope.trace_id, request, error, mask, masks.echoes.get());
}

// A call that names a server or tool the program does not know: answered
// before anything runs or counts, and the log names neither (either may
// be megabytes of the service's guesses).
boost::asio::awaitable<void> refuse_unknown(const BridgeContext& context, const Envelope& envelope,
                                            const ToolCallRequest& request, const ToolRunError& error) {
  log::warn(pipeline_target, "tool_call refused: names a server or tool the program does not list",
            {{"trace_id", envelope.trace_id.to_string()}, {"qel_code", replies::tool_error_code(error)}});
  Envelope reply = replies::build_tool_error({*context.clock, *context.random}, envelope.trace_id, request, error,
                                             context.outbound_mask, nullptr);
  auto sent = co_await context.sender->send(std::move(reply));
  if (!sent) {
    log::warn(pipeline_target, "failed to send tool_error for a refused tool_call",
              {{"trace_id", envelope.trace_id.to_string()}, {"error", sent.error()}});
  }
}

boost::asio::awaitable<void> refuse_clear_text(const BridgeContext& context, const Envelope& envelope,
                                              const ToolCallRequest& request, std::string_view text) {
  log::warn(pipeline_target, "tool_call refused: too much in the clear",
            {{"trace_id", envelope.trace_id.to_string()}, {"mcp_id", request.mcp_id}, {"tool", request.tool_name},
             {"values", request.clear.values.size()}});
  Envelope reply = replies::build_clear_text_error({*context.clock, *context.random}, envelope.trace_id, request, text);
  auto sent = co_await context.sender->send(std::move(reply));
  if (!sent) {
    log::warn(pipeline_target, "failed to send tool_error for a refused tool_call",
              {{"trace_id", envelope.trace_id.to_string()}, {"error", sent.error()}});
  }
}

}  // namespace

boost::asio::awaitable<ProfilePair> profile_pair(qel_exec_core::db::SharedDbHandle& db) {
  auto snapshot = co_await qel_exec_core::profile_mcp::read_snapshot(db);
  if (!snapshot) {
    log::warn(pipeline_target, "tool_call: profile snapshot failed", {{"error", qel_exec_core::db::to_string(snapshot.error())}});
    co_return ProfilePair{};
  }
  if (!snapshot->profile) {
    log::warn(pipeline_target, "tool_call: no committed profile; launching with empty config");
    co_return ProfilePair{};
  }
  co_return ProfilePair{.tenant_id = snapshot->profile->tenant_id,
                        .extra = snapshot->profile->extra,
                        .committed = snapshot->commit_state == qel_exec_core::profile_mcp::kCommitted};
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
boost::asio::awaitable<std::size_t> run_tool_call(const BridgeContext& context, const Envelope& envelope,
                                                  ToolCallRequest request) {
  const ProfilePair profile = co_await profile_pair(*context.db);
  if (!call_schema::knows_server(*context.tool_run, request.mcp_id)) {
    const ToolRunError unknown{ToolRunError::Launch{LaunchError{LaunchError::UnknownMcp{request.mcp_id}}}};
    co_await refuse_unknown(context, envelope, request, unknown);
    co_return 0;
  }
  // Before the infobase's pair joins the call's: the service restored none of it.
  Json input_schema;
  if (clear_text::counts_chars(request)) {
    auto schema = co_await call_schema::input_schema(*context.tool_run, request, profile);
    if (!schema) {
      co_await refuse_unknown(context, envelope, request, schema.error());
      co_return 0;
    }
    input_schema = *std::move(schema);
  }
  if (const std::optional<std::string_view> refused = clear_text::refusal(*context.tables, request, input_schema)) {
    co_await refuse_clear_text(context, envelope, request, *refused);
    co_return 0;
  }
  // Taken before the infobase's pair joins the call's: the echo shield
  // spares no value the service restored, and the service named no infobase.
  AnswerMasks masks{.mapping = nullptr, .echoes = echoes::shield_of(request)};
  // The run works on the infobase's real id, which its errors and results
  // may name; the service knows the infobase only by its pseudonym.
  if (is_infobase_bound(request.mcp_id)) {
    auto bound = context.tables->session_infobase(request.session_id);
    if (bound && bound->id != bound->pseudonym) request.unmasked.push_back({bound->pseudonym, bound->id});
  }
  const window_events::PulseOf pulse{envelope.trace_id, request.mcp_id, request.tool_name};
  const auto payloads =
      activity::activity_payloads(envelope.trace_id, request.tool_name, request.mcp_id, request.timeout_ms);
  window_events::emit_activity_pulse(*context.window, pulse, payloads.before,
                                     "ws inbound: failed to emit activity pulse for tool_call");
  if (payloads.deadline) {
    window_events::emit_activity_pulse(*context.window, pulse, *payloads.deadline,
                                       "ws inbound: failed to emit tool_call deadline");
  }
  // Its server's error-stream lines wait until the logs hold its answer's pairs.
  const std::shared_ptr<void> on_its_way = qel_exec_core::anonymizer::adapter_log_mask::registry().call_on_its_way();
  const TimePoint start = context.timer->now();
  std::size_t weighed = 0;
  Masked outcome = co_await execute(context, envelope, request, profile, start, weighed, masks);
  if (!outcome && is_servers_failure(outcome.error()) && !server_masks_restored(request)) {
    co_await record_failure_logins(context, envelope, masks);
  }
  // A failure before the server answered still goes out masked as its texts do.
  if (!outcome && !masks.mapping && !server_masks_restored(request)) {
    auto fetched = co_await mapping_text(context, request);
    if (fetched) {
      masks.mapping = *std::move(fetched);
    } else {
      outcome = std::unexpected(std::move(fetched.error()));
    }
  }
  const std::uint64_t duration_ms = detail::whole_ms(start, context.timer->now());
  // The answer's pairs reach the logs before it is sent, so that no line
  // written once the service or the window has it names a value raw: a few
  // through the mask's recent layer, a large answer's as an index.
  const bool stored_pairs = outcome && !outcome->findings.empty() && !too_many_for_recent(outcome->findings);
  if (outcome && too_many_for_recent(outcome->findings)) co_await follow_large_answer(context, outcome->findings);
  if (stored_pairs) co_await follow_mapping(context, request);
  Envelope reply = reply_for(context, envelope, request, std::move(outcome), duration_ms, std::move(masks));
  auto sent = co_await context.sender->send(std::move(reply));
  if (!sent) {
    log::warn(pipeline_target, "failed to send tool_result/tool_error back to server",
              {{"trace_id", envelope.trace_id.to_string()}, {"mcp_id", request.mcp_id}, {"error", sent.error()}});
  }
  window_events::emit_activity_pulse(*context.window, pulse, payloads.after,
                                     "ws inbound: failed to emit activity pulse after tool_call");
  co_return weighed;
}
#pragma GCC diagnostic pop

void give_back_after(std::size_t weighed) {
  if (!qel_platform::give_back_after(weighed)) return;
  log::info(pipeline_target, "memory given back after a large tool result", {{"result_bytes", weighed}});
}

boost::asio::awaitable<void> answer_mask_build_failure(const BridgeContext& context, const Envelope& envelope,
                                                       route::MaskBuildFailed call) {
  log::warn(pipeline_target, "adapter log mask was not built; sending tool_error",
            {{"trace_id", envelope.trace_id.to_string()}, {"mcp_id", call.mcp_id}, {"tool", call.tool_name}});
  Envelope reply = replies::build_mask_build_failure_error({*context.clock, *context.random}, envelope.trace_id,
                                                           call.tool_call_id, call.session_id);
  auto sent = co_await context.sender->send(std::move(reply));
  if (!sent) {
    log::warn(pipeline_target, "failed to send tool_error after mask build failure",
              {{"trace_id", envelope.trace_id.to_string()}, {"mcp_id", call.mcp_id}, {"error", sent.error()}});
  }
}

boost::asio::awaitable<void> answer_malformed(const BridgeContext& context, const Envelope& envelope,
                                              route::Malformed call) {
  Envelope reply = replies::build_malformed_error({*context.clock, *context.random}, envelope.trace_id, call);
  auto sent = co_await context.sender->send(std::move(reply));
  if (!sent) {
    log::warn(pipeline_target, "failed to send tool_error for a malformed tool_call",
              {{"trace_id", envelope.trace_id.to_string()}, {"error", sent.error()}});
  }
}

}  // namespace qel_desktop::bridge
