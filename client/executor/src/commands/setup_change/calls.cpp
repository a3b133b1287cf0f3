/*
 * Wraps the two things a setup operation waits for: a tool and the user. Tool calls pass through
 * call_tool, which times and logs them; verify_call builds its arguments from a reduced context,
 * goes through call_tool and turns the result into a verdict. ask_consent lets go of the caller's
 * lock, waits for the gate, takes the lock back and maps the outcome to consent, a chosen
 * directory or a refusal. Callers must look up shared state again after it, since others may have
 * run meanwhile.
 */
#include "commands/setup_change/calls.hpp"

#include "qel_observability/log.hpp"

namespace qel_executor::commands::setup_change::calls {
namespace {

namespace log = qel_observability;
constexpr std::string_view kDeclined = "Без согласия ничего не меняли.";

// Whole milliseconds, rounded down: 2.7 ms gives 2. An end not later than the start gives 0, so
// the unsigned result cannot wrap.
std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start, std::chrono::steady_clock::time_point end) {
  if (end <= start) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count());
}

SetupRefusal declined() { return {ChangeOutcome::Declined, std::string(kDeclined), std::nullopt}; }

}  // namespace

asio::awaitable<CallResult> call_tool(SetupChangeContext& ctx, const SetupStep& step, StepCall call,
                                      const store::SetupTarget& target) {
  const auto start = ctx.clock->steady_now();
  // Copied before the call is moved away, because the log lines after the wait still need the
  // name.
  const std::string tool = call.tool;
  auto calling = ctx.caller->call_step_tool(std::move(call));
  auto result = co_await std::move(calling);
  const auto duration = elapsed_ms(start, ctx.clock->steady_now());
  if (result) {
    log::info(kSetupTarget, "setup change: tool ok",
              {{"step", step.id}, {"tool", tool}, {"target", target.target}, {"trace_id", target.trace_id},
               {"duration_ms", duration}});
  } else {
    log::warn(kSetupTarget, "setup change: tool failed",
              {{"step", step.id}, {"tool", tool}, {"target", target.target}, {"trace_id", target.trace_id},
               {"duration_ms", duration}, {"qel_code", result.error().code.value_or("-")},
               {"error", result.error().message}});
  }
  co_return result;
}

asio::awaitable<Verdict> verify_call(SetupChangeContext& ctx, const SetupStep& step, const store::SetupTarget& target,
                                     const Value& answers) {
  const StepActions& actions = *step.actions;
  StepContext view{.step = &step, .target = target.target, .settings = target.settings};
  const Value& platform = ::qel_executor::setup::member(::qel_executor::setup::member(answers, "find_1c_paths"), "platform_path");
  // Of all the preparatory answers just the platform path is passed on, and only when there is
  // one. A verify hook therefore cannot come to depend on data that exists during an apply but not
  // in a separate check.
  if (!platform.is_null()) view.prep_answers = Value{{"find_1c_paths", Value{{"platform_path", platform}}}};
  auto args = actions.verify_args(view);
  // Arguments that cannot be built give a Failed verdict with no tool call, which apply treats as
  // no check at all.
  if (!args) co_return Verdict{::qel_executor::setup::verdict::Failed{{ChangeOutcome::Failed, args.error(), std::nullopt}}, std::nullopt};
  StepCall call{.mcp_id = std::string(actions.server),
                .tool = std::string(actions.verify_tool),
                .arguments = std::move(*args),
                .settings = target.settings};
  // The administrator's login is used only by steps that ask for it; otherwise the check runs
  // under the profile's own login.
  if (actions.verify_with_admin) call.admin = target.admin;
  auto calling = call_tool(ctx, step, std::move(call), target);
  auto result = co_await std::move(calling);
  // The verdict is read from the whole result, failures included, before the answer is moved out
  // on the next line. Swapping the two would judge an emptied value.
  Verdict out{::qel_executor::setup::read_verify_answer(view, result), std::nullopt};
  if (result) out.answer = std::move(*result);
  co_return out;
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<ConsentResult> ask_consent(SetupChangeContext& ctx, const SetupStep& step, ConsentAsk ask,
                                           const store::SetupTarget& target) {
  std::array<std::uint8_t, 16> bytes{};
  ctx.random->fill(bytes);
  confirmation::ConfirmationRequest request{
      .request_id = qel_base::Uuid::v4_from_random(bytes),
      .mcp_id = std::string(step.actions->server),
      .tool_name = ask.tool,
      .title = ask.title,
      .human_summary = std::move(ask.summary),
      .techlog_dir = ask.techlog_dir,
      .techlog_dir_error = std::move(ask.techlog_dir_error),
      .side_effects = {},
  };
  const log::Field fields[] = {{"step", step.id}, {"tool", ask.tool}, {"target", target.target},
                               {"trace_id", target.trace_id}};
  // The lock must be free before the gate is asked, or other setup operations would wait as long
  // as the dialog is open. It is taken back before the outcome is looked at, so all the returns
  // below, refusals included, leave the caller holding it again.
  if (ask.held != nullptr) ask.held->let_go();
  auto asking = ctx.gate->confirm(std::move(request));
  auto outcome = co_await std::move(asking);
  if (ask.held != nullptr) {
    auto taking = ask.held->take();
    co_await std::move(taking);
  }
  if (!outcome) {
    log::warn(kSetupTarget, "setup change: gate failed",
              {fields[0], fields[1], fields[2], fields[3], {"error", outcome.error().text()}});
    // For an undo, a gate that fails counts as declined; the apply wording with the gate's error
    // is not used there.
    if (ask.undo) co_return declined();
    co_return SetupRefusal{ChangeOutcome::Failed,
                           "Не удалось спросить согласие — ничего не меняли: " + outcome.error().text(), std::nullopt};
  }
  if (const auto* confirmed = std::get_if<confirmation::Confirmed>(&*outcome)) {
    log::info(kSetupTarget, "setup change: consent given", {fields[0], fields[1], fields[2], fields[3]});
    co_return LocalConsent::from_gate(Value{{"confirmed", true}, {"timestamp", confirmed->timestamp}});
  }
  // A directory is accepted only if the question offered one and is not an undo. In other cases
  // the same answer falls through to declined.
  if (const auto* chosen = std::get_if<confirmation::TechlogDirectory>(&*outcome); chosen && ask.techlog_dir && !ask.undo) {
    co_return ChosenDir{chosen->path};
  }
  log::info(kSetupTarget, "setup change: consent not given", {fields[0], fields[1], fields[2], fields[3]});
  co_return declined();
}
#pragma GCC diagnostic pop

}  // namespace qel_executor::commands::setup_change::calls
