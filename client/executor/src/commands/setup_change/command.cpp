/*
 * Connects the setup messages of the window to the engine. A request is stripped of its
 * administrator login, decoded, matched to a known step and run as apply, undo or verify under the
 * setup lock; the answer is then adapted to the step, logged and sent back. The handlers for these
 * three kinds share one context and so one lock, which keeps their work from overlapping except
 * while the user is being asked for consent. Payload errors are answered before the lock is taken.
 */
#include "commands/setup_change/command.hpp"

#include "commands/setup/needs.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/bsp_history/runner.hpp"
#include "qel_executor/commands/payload_records.hpp"
#include "qel_executor/setup/emergency.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/log.hpp"

// g++ 12 reports Asio's coroutine frames as freed by a mismatched delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_executor::commands::setup_change {
namespace {

namespace log = qel_observability;

constexpr std::string_view kAdminRefusal = "admin: нужны login и password — непустые строки";
// Searched for literally in the answer's summary, as is kExportSentence. If the wording changes
// where the summary is made, the replacement in adapted silently stops happening.
constexpr std::string_view kManualSentence = "Ниже инструкция, как сделать вручную.";
constexpr std::string_view kAdminSentence =
    "Проверьте, что учётная запись, от которой шло действие, имеет права администратора, и повторите.";
constexpr std::string_view kExportSentence =
    "настраивать выгрузку она не будет, и выключить её тем же способом тоже нельзя. Ничего не изменено. Ниже "
    "инструкция, как включить и как выключить выгрузку руками.";
constexpr std::string_view kServiceUserSentence =
    "заводить и удалять служебного пользователя в этой базе она не будет. Ничего не изменено. Вручную этот шаг не "
    "делается: пароль служебного пользователя знает только программа.";

std::string_view type_of(Kind kind) {
  switch (kind) {
    case Kind::Apply: return "qel/setup.apply";
    case Kind::Undo: return "qel/setup.undo";
    case Kind::Verify: return "qel/setup.verify";
  }
  return {};
}

std::string_view log_name(ChangeOutcome outcome) {
  static constexpr std::string_view kNames[] = {"Applied",  "AlreadyApplied", "Reverted",         "NothingToUndo",
                                                "Verified", "NotVerified",    "Declined",         "NeedsInstruction",
                                                "Unknown",  "Failed"};
  // The enum value is the index, so the names must stay in the order of ChangeOutcome, and a new
  // outcome needs its name at the same position.
  return kNames[static_cast<std::size_t>(outcome)];
}

// The search resumes after the inserted text, so a replacement that contains the pattern does not
// loop: replacing "a" by "ab" in "aa" gives "abab". The pattern must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The administrator, taken out of the payload before anything else is read.
std::expected<std::optional<AdminLogin>, std::string> take_admin(Value& payload) {
  // No admin key is a normal request and gives an empty login, not an error. A key that is present
  // must be complete, even a null one is refused.
  if (!payload.is_object() || !payload.contains("admin")) return std::nullopt;
  const Value admin = std::move(payload["admin"]);
  // Erased before the checks, so the password is gone from the payload on the refusal paths as
  // well.
  payload.erase("admin");
  const Value& login = qel_executor::setup::member(admin, "login");
  const Value& password = qel_executor::setup::member(admin, "password");
  if (!login.is_string() || !password.is_string() || password.get_ref<const std::string&>().empty()) {
    return std::unexpected(std::string(kAdminRefusal));
  }
  // The login is trimmed and the password kept exactly as typed: " sa " becomes "sa", a login of
  // spaces alone is refused, and a password of spaces is accepted.
  const auto trimmed = qel_base::unicode::trim(login.get_ref<const std::string&>());
  if (trimmed.empty()) return std::unexpected(std::string(kAdminRefusal));
  return AdminLogin{std::string(trimmed), password.get<std::string>()};
}

// Changes the text of NeedsInstruction answers and nothing else. Steps with no apply commands lose
// the promise of instructions below, and service_user gets its own wording in place of the one
// about the export. An unknown step leaves the answer as it was.
ChangeAnswer adapted(ChangeAnswer answer, std::string_view step_id) {
  if (answer.outcome != ChangeOutcome::NeedsInstruction) return answer;
  const auto step = qel_executor::setup::find_setup_step(step_id);
  if (!step) return answer;
  if (step->commands.apply.empty()) answer.summary = replace_all(std::move(answer.summary), kManualSentence, kAdminSentence);
  if (step_id == "service_user") answer.summary = replace_all(std::move(answer.summary), kExportSentence, kServiceUserSentence);
  return answer;
}

// One object serves many requests, so run is const and keeps the request's state in locals; what
// requests share sits behind ctx.
struct Body {
  std::shared_ptr<SetupChangeContext> ctx;
  Kind kind;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const std::string type(type_of(kind));
    // The payload holds the administrator's password: it is read here and
    // never logged.
    Value payload = std::move(request.payload);
    auto admin = take_admin(payload);
    if (!admin) co_return IpcOutcome::failure(IpcError::invalid_payload(type, admin.error()));
    // An absent target is the whole server; a null one is no text.
    if (payload.is_object() && payload.contains("target") && payload["target"].is_null()) {
      // Refused by hand before decoding, since the code after it reads a missing target as an
      // empty string and a null must not pass for that.
      co_return IpcOutcome::failure(IpcError::invalid_payload(type, "payload: invalid type: null, expected a string"));
    }
    auto decoded = payload_records::decode<payload_records::ChangeRequest>(payload);
    if (!decoded) co_return IpcOutcome::failure(IpcError::invalid_payload(type, "payload: " + decoded.error().message));
    ChangeRequest change{.step_id = decoded->step_id,
                         .target = decoded->target.value_or(""),
                         .trace_id = request.trace_id.to_string(),
                         .admin = std::move(*admin),
                         .params = std::move(decoded->params)};
    // Taken before the lock, so the logged duration includes waiting for other operations and for
    // the user's answer.
    const auto start = ctx->clock->steady_now();
    auto step = qel_executor::setup::emergency::find_step(change.step_id);
    if (!step) co_return IpcOutcome::failure(IpcError::invalid_payload(type, step.error()));
    ChangeAnswer answer;
    {
      // The lock lives exactly as long as this block. The request carries a pointer to it so that
      // ask_consent can let it go and take it back; that pointer must not be used once the block
      // ends.
      HeldLock held(*ctx->lock);
      auto locking = held.take();
      co_await std::move(locking);
      change.held = &held;
      if (kind == Kind::Apply) {
        auto running = apply(*ctx, *step, change);
        answer = co_await std::move(running);
      } else if (kind == Kind::Undo) {
        auto running = run_undo(*ctx, *step, change);
        answer = co_await std::move(running);
      } else {
        auto running = run_verify(*ctx, *step, change);
        answer = co_await std::move(running);
      }
    }
    answer = adapted(std::move(answer), change.step_id);
    log::info(kIpcTarget, "setup change",
              {{"trace_id", change.trace_id}, {"kind", type}, {"step", change.step_id}, {"target", change.target},
               {"outcome", log_name(answer.outcome)}, {"duration_ms", whole_ms(ctx->clock->steady_now() - start)}});
    co_return stamp.result(request, reply_payload(answer));
  }
};

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(std::shared_ptr<SetupChangeContext> ctx, Kind kind,
                                                          Stamp stamp) {
  return make_handler(Body{std::move(ctx), kind, std::move(stamp)});
}

std::shared_ptr<SetupChangeContext> window_context(const CommandContext& context) {
  auto ctx = std::make_shared<SetupChangeContext>();
  ctx->db = context.db;
  ctx->gate = context.gate;
  ctx->caller = std::make_shared<LauncherToolCaller>(context.launcher);
  ctx->metrics = context.metrics;
  ctx->secrets = context.secrets;
  ctx->clock = context.clock;
  ctx->random = context.random;
  return ctx;
}

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  // Created once and given to all three handlers below. A context per handler would mean separate
  // locks, and an undo could then run in the middle of an apply.
  auto ctx = window_context(context);
  commands::setup::NeedsDeps needs{
      .db = context.db,
      .query_store = commands::setup::tool_query_store_probe(
          std::make_shared<LauncherToolCaller>(context.launcher, commands::setup::kQueryStoreLimit)),
      .bsp_export = commands::setup::folder_export_probe(
          qel_exec_history::bsp_history::default_export_root(qel_observability::program_data_dir().value_or("")).string(),
          context.metrics),
      .metrics = context.metrics,
      .clock = context.clock,
  };
  return {{"qel/setup.needs", commands::setup::needs_handler(std::move(needs), stamp)},
          {"qel/setup.apply", handler(ctx, Kind::Apply, stamp)},
          {"qel/setup.undo", handler(ctx, Kind::Undo, stamp)},
          {"qel/setup.verify", handler(ctx, Kind::Verify, stamp)}};
}

}  // namespace qel_executor::commands::setup_change

#pragma GCC diagnostic pop
