/*
 * Asks the collector service, through the shared store, to stay off the index files, and later
 * lets it run again. stop and resume each hand one blocking update call to the given executor and
 * await its result. stop answers with whether the service was running, which the caller passes
 * back to resume, or with a busy refusal worded for the user. Without a store both return at once.
 */
#include "commands/techlog_index/service_control.hpp"

#include <chrono>

#include "commands/collector_blocking.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace update = ::qel_executor::collector::update;
namespace log = qel_observability;
using commands::collector::run_blocking;

constexpr std::chrono::seconds kStopWait{60};
constexpr std::chrono::seconds kStopPoll{1};

CommandRefusal busy(std::string_view message) { return {"busy", std::string(message)}; }

// What holds the service names the wait; a request that does not say is
// an older program's update.
CommandRefusal held_by(std::optional<update::StopHolder> holder) {
  switch (holder.value_or(update::StopHolder::Update)) {
    case update::StopHolder::Move: return busy("идёт перенос индекса — попробуйте позже");
    case update::StopHolder::Clear: return busy("идёт очистка индекса — попробуйте позже");
    case update::StopHolder::Restart: return busy("фоновая служба перезапускается — попробуйте позже");
    case update::StopHolder::Pause: return busy("фоновая служба приостановлена — попробуйте позже");
    // Leaves the switch for the shared return below, which an unlisted value would reach as well.
    case update::StopHolder::Update: break;
  }
  return busy("идёт обновление программы — попробуйте позже");
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

class StoreServiceControl final : public ServiceControl {
 public:
  StoreServiceControl(std::shared_ptr<update::SharedStore> store, update::Services services, boost::asio::any_io_executor blocking)
      : store_(std::move(store)), services_(std::move(services)), blocking_(std::move(blocking)) {}

  boost::asio::awaitable<Refusable<bool>> stop(std::uint64_t hold_secs, update::StopHolder holder) override {
    // With no store there is nothing to ask, and false tells resume that the service was not
    // running.
    if (!store_) co_return false;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(services_.pacing.clock->now().time_since_epoch()).count();
    // Clamped before the cast, because a larger unsigned value would turn negative as a signed
    // one: a request of 2^64 - 1 becomes 2^63 - 1 seconds.
    const auto hold = static_cast<std::int64_t>(std::min<std::uint64_t>(hold_secs, std::numeric_limits<std::int64_t>::max()));
    // The lambda owns copies of the store pointer and the services, so the work does not depend on
    // this object while it runs elsewhere.
    auto work = run_blocking(blocking_, [store = store_, services = services_, now, hold, holder] {
      return update::hold_service_for_file_work(*store, services, kStopWait, kStopPoll, now, hold, holder);
    });
    const auto done = co_await std::move(work);
    std::string error;
    // Two layers can fail: the outer error says the blocking call itself did not complete, the
    // inner one that the update call returned an error. Both end in the same log line and refusal
    // below.
    if (!done) {
      error = done.error();
    } else if (!*done) {
      error = to_string(done->error());
    } else {
      // Each listed kind returns from here, so the code after the switch is meant for the two
      // error cases.
      switch ((*done)->kind) {
        case update::FileWorkHold::Kind::Away:
          co_return (*done)->was_running;
        case update::FileWorkHold::Kind::DidNotStop:
          co_return std::unexpected(busy("фоновая служба программы не остановилась — попробуйте через несколько минут"));
        case update::FileWorkHold::Kind::HeldByForeign:
          co_return std::unexpected(held_by((*done)->holder));
      }
    }
    log::warn("qel::ipc", "move_techlog_index: service could not be asked to stop", {{"error", error}});
    co_return std::unexpected(busy("не удалось попросить фоновую службу остановиться — подробности в журнале программы"));
  }

  boost::asio::awaitable<void> resume(bool was_running) override {
    if (!store_) co_return;
    auto work = run_blocking(blocking_, [store = store_, services = services_, was_running] {
      return update::resume_after_file_work(*store, services, was_running);
    });
    const auto done = co_await std::move(work);
    // Success needs both layers. Otherwise the outcome is only logged, since the caller gets no
    // result to act on.
    if (done && *done) co_return;
    const std::string outcome = done ? to_string(done->error()) : done.error();
    log::warn("qel::ipc", "move_techlog_index: service not resumed; its request expires by itself", {{"outcome", outcome}});
  }

 private:
  std::shared_ptr<update::SharedStore> store_;
  update::Services services_;
  boost::asio::any_io_executor blocking_;
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<ServiceControl> store_service_control(std::shared_ptr<update::SharedStore> store, update::Services services,
                                                      boost::asio::any_io_executor blocking) {
  return std::make_shared<StoreServiceControl>(std::move(store), std::move(services), std::move(blocking));
}

}  // namespace qel_executor::commands::techlog_index
