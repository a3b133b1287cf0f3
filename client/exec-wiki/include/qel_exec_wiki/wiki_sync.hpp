// The upload worker: one task that drains the queue of page versions for the
// current tenant while sharing is on and the session is greeted. Each page is
// masked, sent under the contributor pseudonym with a hidden page reference,
// and then deleted, retried with back-off, postponed or given up.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/mapping_mask.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_wiki/contributions_session.hpp"
#include "qel_exec_wiki/outbound_mask.hpp"

namespace qel_exec_wiki::wiki_sync {

using qel_exec_core::db::wiki_sync::SyncQueueItem;

inline constexpr std::size_t kBodyLimit = 65'536;
inline constexpr std::size_t kTitleLimit = 2'048;
inline constexpr std::size_t kMaskedTitleChars = 512;
inline constexpr std::uint32_t kAttemptLimit = 5;
inline constexpr std::int64_t kBackoffMs = 30'000;
inline constexpr std::int64_t kPostponeMs = 3'600'000;
inline constexpr std::chrono::seconds kStepGap{5};
inline constexpr std::chrono::seconds kRebuildCooldown{60};
inline constexpr std::chrono::seconds kPostponePause{3'600};

enum class SyncDisposition : std::uint8_t { Retry = 0, Postpone = 1, GiveUp = 2, Skip = 3 };

struct SyncOutcome {
  bool succeeded = false;
  std::string text;  // the verdict on success, else the reason
  std::optional<std::uint16_t> http_status;
  SyncDisposition disposition = SyncDisposition::Skip;
};

struct PreparedPage {
  std::string body;
  std::string title;
};

// The first half of the preparation: the size limits, then the texts
// premasked (see outbound_mask).
boost::asio::awaitable<std::expected<outbound_mask::Premasked, SyncOutcome>> premask_page(
    const outbound_mask::OutboundDeps& deps, const SyncQueueItem& item, std::string_view access_key);

// The second half: "residual_pii" when personal data survived, "invalid_page"
// for an empty masked body or title or a title over 512 characters.
std::expected<PreparedPage, SyncOutcome> finish_page(outbound_mask::Premasked premasked,
                                                     const qel_exec_core::anonymizer::Remasker* remasker);

struct SyncWorkerDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<contributions_session::ContributionsState> contributions;
  // Where the committed profile is read; null: the published context as is.
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> profile_db;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> events;
  // The wall clock is read once, at the start; due times follow `timer`.
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_exec_proto::Timer> timer;
  std::shared_ptr<qel_platform::Random> random;
  // The pool for blocking work: the secret store.
  boost::asio::any_io_executor blocking;
};

class SyncWorker {
 public:
  explicit SyncWorker(SyncWorkerDeps deps);

  // One turn of the loop: a step when an item is due, else a wait for the
  // next change, or for the due time of the first item.
  boost::asio::awaitable<void> iterate();
  // Processes one item with the context it was selected with.
  boost::asio::awaitable<SyncOutcome> sync_step(const contributions_session::ContributionsContext& context,
                                                const SyncQueueItem& item);

  // Milliseconds since the epoch: the start reading plus monotonic time since.
  std::int64_t now_ms() const;

 private:
  struct Claim {
    bool claimed = false;
    std::string failure;  // "database_read" or "database_claim"
  };
  boost::asio::awaitable<Claim> claim_next(const SyncQueueItem& item, std::optional<std::uint64_t> generation);
  boost::asio::awaitable<void> handle_outcome(const SyncQueueItem& item, const SyncOutcome& outcome,
                                              qel_exec_proto::Timer::TimePoint started);
  boost::asio::awaitable<void> delete_finished(const SyncQueueItem& item);
  boost::asio::awaitable<void> wait_for_wakeup(std::optional<qel_exec_proto::Timer::TimePoint> deadline);
  outbound_mask::OutboundDeps outbound() const;

  SyncWorkerDeps deps_;
  std::shared_ptr<const qel_exec_core::anonymizer::mapping_mask::MappingMask> cached_mask_;
  std::uint64_t cached_generation_ = 0;
  std::int64_t clock_anchor_ms_ = 0;
  qel_exec_proto::Timer::TimePoint clock_anchor_;
  qel_exec_proto::Timer::TimePoint wake_at_;
  qel_exec_proto::Timer::TimePoint rebuild_not_before_;
};

// The loop, for ever.
boost::asio::awaitable<void> run_sync_loop(SyncWorkerDeps deps);

// Starts the loop on `executor` (detached).
void spawn_sync_worker(const boost::asio::any_io_executor& executor, SyncWorkerDeps deps);

}  // namespace qel_exec_wiki::wiki_sync
