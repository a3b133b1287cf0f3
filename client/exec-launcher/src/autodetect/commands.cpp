#include "qel_exec_launcher/autodetect/commands.hpp"

#include <fmt/format.h>

#include <array>

#include <boost/asio/this_coro.hpp>

#include "qel_base/uuid.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_launcher/autodetect/draft.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::commands {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_exec_proto::Envelope;
using qel_exec_proto::IpcError;
using qel_exec_proto::IpcOutcome;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kIpcTarget = "qel::ipc";
constexpr std::string_view kServiceTarget = "qel_exec_launcher::autodetect";

std::string required_refusal(std::string_view key) { return fmt::format("payload.{} (non-empty string) is required", key); }

std::optional<std::string> job_id_of(const Json& payload) {
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find("job_id");
  if (it == payload.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return std::nullopt;
  return it->get<std::string>();
}

std::string new_job_id(qel_platform::Random& random) { return qel_platform::random_uuid(random).to_string(); }

class Command : public qel_exec_proto::IpcHandler {
 public:
  explicit Command(CommandDeps deps) : deps_(std::move(deps)) {}

 protected:
  IpcOutcome reply(const Envelope& request, Json payload) const {
    return IpcOutcome::reply(
        qel_exec_proto::reply_to(*deps_.clock, *deps_.random, request, request.type + ".result", std::move(payload)));
  }
  const AutodetectService& service() const { return deps_.service; }
  qel_platform::Random& random() const { return *deps_.random; }

 private:
  CommandDeps deps_;
};

// g++ 12 takes the frame that Asio's recycling allocator gives these
// coroutines for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

class RunCommand final : public Command {
 public:
  using Command::Command;

  asio::awaitable<IpcOutcome> handle(const Envelope& request) const override {
    const std::string trace_id = request.trace_id.to_string();
    auto parsed = run_input_from_payload(request.payload);
    if (!parsed) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, parsed.error()));
    auto input = std::make_shared<const RunInput>(*std::move(parsed));

    std::string job_id = new_job_id(random());
    auto registered = service().registry->register_job(job_id);
    if (!registered) {
      log::info(kServiceTarget, "autodetect.run: job already running", {{"job_id", registered.error()}});
      co_return accepted(request, trace_id, registered.error(), true);
    }
    auto opened = co_await draft::open_draft(*service().db, *service().clock, input->tenant_id, job_id);
    if (!opened) {
      service().registry->remove_job(job_id);
      co_return refused(request, trace_id, opened.error());
    }
    qel_exec_core::anonymizer::adapter_log_mask::register_profile_values(typed_values(*input));
    store_credentials(service(), job_id, input);
    const auto executor = co_await asio::this_coro::executor;
    service().registry->attach_task(job_id, start(service(), executor, job_id, input, *std::move(registered)));
    co_return accepted(request, trace_id, job_id, false);
  }

 private:
  IpcOutcome accepted(const Envelope& request, const std::string& trace_id, const std::string& job_id,
                      bool already_running) const {
    log::info(kIpcTarget, "autodetect.run accepted",
              {{"trace_id", trace_id}, {"job_id", job_id}, {"already_running", already_running}});
    return reply(request, Json{{"job_id", job_id}});
  }

  static IpcOutcome refused(const Envelope& request, const std::string& trace_id, const draft::DraftError& error) {
    if (error.is_committed()) {
      log::warn(kIpcTarget, "autodetect.run refused: profile is committed", {{"trace_id", trace_id}});
      return IpcOutcome::failure(IpcError::invalid_payload(
          request.type, "Профиль зафиксирован: полное автоопределение поверх него не запускается."));
    }
    log::warn(kIpcTarget, "autodetect.run failed", {{"trace_id", trace_id}, {"error", error.text()}});
    return IpcOutcome::failure(IpcError::handler_failed(request.type, fmt::format("start autodetect: {}", error.text())));
  }
};

// Status and result: a view of one known job.
template <bool Result>
class ViewCommand final : public Command {
 public:
  using Command::Command;

  asio::awaitable<IpcOutcome> handle(const Envelope& request) const override {
    const auto job_id = job_id_of(request.payload);
    if (!job_id) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, required_refusal("job_id")));
    std::optional<Json> view;
    if constexpr (Result) {
      if (auto found = service().registry->job_result(*job_id)) view = to_json(*found);
    } else {
      if (auto found = service().registry->job_status(*job_id)) view = to_json(*found);
    }
    if (!view) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, fmt::format("unknown job_id '{}'", *job_id)));
    }
    co_return reply(request, *std::move(view));
  }
};

class CancelCommand final : public Command {
 public:
  using Command::Command;

  asio::awaitable<IpcOutcome> handle(const Envelope& request) const override {
    const auto job_id = job_id_of(request.payload);
    if (!job_id) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, required_refusal("job_id")));
    co_return reply(request, Json{{"cancelled", cancel(service(), *job_id)}});
  }
};

class ResetCommand final : public Command {
 public:
  using Command::Command;

  asio::awaitable<IpcOutcome> handle(const Envelope& request) const override {
    const std::string trace_id = request.trace_id.to_string();
    auto deleted = co_await draft::delete_draft(*service().db);
    if (!deleted) co_return refused(request, trace_id, deleted.error());
    // A job still running stops first, so that nothing of it outlives the reset.
    if (const auto running = service().registry->running_job()) cancel(service(), *running);
    clear_credentials(service());
    service().registry->clear_jobs();
    log::info(kServiceTarget, "autodetect reset: draft deleted, executor memory cleared");
    co_return reply(request, Json{{"reset", true}});
  }

 private:
  static IpcOutcome refused(const Envelope& request, const std::string& trace_id, const draft::DraftError& error) {
    if (error.is_committed()) {
      log::warn(kIpcTarget, "autodetect.reset refused: profile is committed", {{"trace_id", trace_id}});
      return IpcOutcome::failure(
          IpcError::invalid_payload(request.type, "Профиль зафиксирован: сброс автоопределения его не удаляет."));
    }
    log::warn(kIpcTarget, "autodetect.reset failed", {{"trace_id", trace_id}, {"error", error.text()}});
    return IpcOutcome::failure(IpcError::handler_failed(request.type, fmt::format("reset autodetect: {}", error.text())));
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>> command_handlers(
    CommandDeps deps) {
  return {
      {"qel/autodetect.run", std::make_shared<RunCommand>(deps)},
      {"qel/autodetect.status", std::make_shared<ViewCommand<false>>(deps)},
      {"qel/autodetect.result", std::make_shared<ViewCommand<true>>(deps)},
      {"qel/autodetect.cancel", std::make_shared<CancelCommand>(deps)},
      {"qel/autodetect.reset", std::make_shared<ResetCommand>(deps)},
  };
}

}  // namespace qel_exec_launcher::autodetect::commands
