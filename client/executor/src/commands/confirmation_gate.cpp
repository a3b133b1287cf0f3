// The two gates: UiConfirmationGate waits for the window's answer for at most
// its timeout; DenyAllGate refuses without asking.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "commands/handler.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::confirmation {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
using commands::whole_ms;
constexpr std::string_view kTarget = "qel::confirmation";

// Takes the request's entry out of the table however the wait ends, also
// when the caller abandons it; a late answer then finds no entry.
class EntryGuard {
 public:
  EntryGuard(PendingConfirmations& pending, const qel_base::Uuid& id, std::shared_ptr<PendingConfirmations::Channel> channel)
      : pending_(pending), id_(id), channel_(std::move(channel)) {}
  EntryGuard(const EntryGuard&) = delete;
  EntryGuard& operator=(const EntryGuard&) = delete;
  ~EntryGuard() {
    pending_.take(id_);
    channel_->close();
  }
  // Whether the entry was still in the table.
  bool remove() { return pending_.take(id_) != nullptr; }

 private:
  PendingConfirmations& pending_;
  qel_base::Uuid id_;
  std::shared_ptr<PendingConfirmations::Channel> channel_;
};

}  // namespace

std::string ConfirmationGateError::text() const {
  if (kind_ == Kind::EmitFailed) return "failed to emit confirmation_request: " + detail_;
  return "confirmation channel closed";
}

bool PendingConfirmations::insert(const qel_base::Uuid& id, std::shared_ptr<Channel> channel) {
  std::lock_guard lock(mutex_);
  return entries_.try_emplace(id, std::move(channel)).second;
}

std::shared_ptr<PendingConfirmations::Channel> PendingConfirmations::take(const qel_base::Uuid& id) {
  std::lock_guard lock(mutex_);
  const auto it = entries_.find(id);
  if (it == entries_.end()) return nullptr;
  auto channel = std::move(it->second);
  entries_.erase(it);
  return channel;
}

std::size_t PendingConfirmations::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

UiConfirmationGate::UiConfirmationGate(std::shared_ptr<ConfirmationEmitter> emitter, std::chrono::nanoseconds timeout,
                                       std::shared_ptr<qel_exec_proto::Timer> timer)
    : emitter_(std::move(emitter)),
      pending_(std::make_shared<PendingConfirmations>()),
      timeout_(timeout),
      timer_(std::move(timer)) {}

asio::awaitable<GateResult> UiConfirmationGate::confirm(ConfirmationRequest request) {
  using namespace asio::experimental::awaitable_operators;
  const std::string request_id = request.request_id.to_string();
  const auto executor = co_await asio::this_coro::executor;
  auto channel = std::make_shared<PendingConfirmations::Channel>(executor, 1);
  if (!pending_->insert(request.request_id, channel)) co_return std::unexpected(ConfirmationGateError::channel_closed());
  EntryGuard entry(*pending_, request.request_id, channel);

  // g++ 12 mishandles temporaries that live across a co_await: each awaited
  // task is named first.
  auto emitting = emitter_->emit(request);
  auto emitted = co_await std::move(emitting);
  if (!emitted) {
    entry.remove();
    co_return std::unexpected(ConfirmationGateError::emit_failed(std::move(emitted.error())));
  }
  log::info(kTarget, "confirmation_request emitted, awaiting response",
            {{"request_id", request_id}, {"tool", request.tool_name}, {"mcp_id", request.mcp_id}});

  const auto started = timer_->now();
  auto race = channel->async_receive(asio::as_tuple(asio::use_awaitable)) || timer_->wait_until(started + timeout_);
  auto answer = co_await std::move(race);
  const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(timer_->now() - started);
  if (answer.index() == 1) {
    entry.remove();
    log::warn(kTarget, "confirmation timed out", {{"request_id", request_id}, {"timeout_ms", whole_ms(timeout_)}});
    log::info(kTarget, "confirmation resolved",
              {{"request_id", request_id}, {"duration_ms", whole_ms(waited)}, {"outcome", debug_text(TimedOut{})}});
    co_return TimedOut{};
  }
  auto [error, outcome] = std::move(std::get<0>(answer));
  if (error) {
    entry.remove();
    log::warn(kTarget, "confirmation channel closed before response", {{"request_id", request_id}});
    co_return std::unexpected(ConfirmationGateError::channel_closed());
  }
  log::info(kTarget, "confirmation resolved",
            {{"request_id", request_id}, {"duration_ms", whole_ms(waited)}, {"outcome", debug_text(outcome)}});
  co_return std::move(outcome);
}

asio::awaitable<GateResult> DenyAllGate::confirm(ConfirmationRequest request) {
  log::warn(kTarget, "DenyAllGate rejected destructive call (no UI confirmation wired)",
            {{"request_id", request.request_id.to_string()}, {"tool", request.tool_name}});
  co_return Declined{};
}

}  // namespace qel_executor::commands::confirmation
