/*
 * Keeps one open metrics store for many readers and opens it again when the file at its path
 * changes. Each look compares a fresh stamp of the file with the remembered one and hands out the
 * current sight: a store, or the reason why it cannot be read. A reader that finds damage reports
 * it through refuse, and later looks repeat that reason until the file differs. The mutex guards
 * the stamp and the sight together.
 */
#include "qel_executor/collector/update/store_holder.hpp"

#include <algorithm>
#include <system_error>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::update {

namespace {

namespace fs = std::filesystem;
namespace log = qel_observability;

constexpr std::string_view kTarget = "qel_executor::metrics_store";

// Errors do not throw here, since a missing file is an ordinary answer. Anything but a regular
// file is described by its type alone.
FileStamp stamp_of(const fs::path& path) {
  FileStamp stamp;
  std::error_code error;
  stamp.type = fs::status(path, error).type();
  if (stamp.type != fs::file_type::regular) return stamp;
  stamp.size = fs::file_size(path, error);
  stamp.time = fs::last_write_time(path, error);
  if (auto head = qel_metrics_store::file_head(path, stamp.header.size())) std::ranges::copy(*head, stamp.header.begin());
  return stamp;
}

// What says which database stands there, not what its writers move: the
// magic and page size, the schema version and the application's id.
bool same_database(const FileStamp& a, const FileStamp& b) {
  const auto same = [&](std::size_t from, std::size_t to) {
    // The range is half open, so same(0, 18) compares bytes 0 to 17.
    return std::equal(a.header.begin() + from, a.header.begin() + to, b.header.begin() + from);
  };
  return a.type == b.type && same(0, 18) && same(60, 64) && same(68, 72);
}

}  // namespace

StoreHolder::StoreHolder(fs::path path, qel_metrics_store::StoreConfig config, std::shared_ptr<const qel_platform::Clock> clock)
    : path_(std::move(path)), config_(std::move(config)), clock_(std::move(clock)) {}

// A store that is unreadable for good still gives a holder, whose sight carries the reason. Only a
// failure that may pass, such as a busy store, is returned as an error.
qel_metrics_store::StoreResult<std::shared_ptr<StoreHolder>> StoreHolder::open(fs::path path, qel_metrics_store::StoreConfig config,
                                                                               std::shared_ptr<const qel_platform::Clock> clock) {
  std::shared_ptr<StoreHolder> holder(new StoreHolder(std::move(path), std::move(config), std::move(clock)));
  if (auto failure = holder->reopen()) return std::unexpected(std::move(*failure));
  return holder;
}

std::optional<qel_metrics_store::MetricsStoreError> StoreHolder::reopen() {
  // Taken before the open, so a change made to the file while it is being opened is measured
  // against the older stamp at the next look.
  stamp_ = stamp_of(path_);
  auto opened = qel_metrics_store::MetricsStore::open(path_, config_, clock_);
  if (opened) {
    sight_ = {std::make_shared<SharedStore>(std::move(*opened)), std::nullopt};
    return std::nullopt;
  }
  sight_ = {nullptr, qel_metrics_store::unreadable_reason(opened.error())};
  if (sight_.unreadable) return std::nullopt;
  // A busy or missing store is tried again by the next call.
  stamp_ = {};
  return std::move(opened.error());
}

StoreSight StoreHolder::look() {
  std::lock_guard lock(mutex_);
  const FileStamp now = stamp_of(path_);
  // With an open store only the identity counts, as ordinary writes change the size and time and
  // would force a reopening at nearly each look. Without one, any difference is worth a new try,
  // because it may be a repair.
  const bool changed = sight_.store ? !same_database(now, stamp_) : now != stamp_;
  if (changed) {
    // A passing failure is only logged; the caller then gets a sight with neither a store nor a
    // reason.
    const auto failure = reopen();
    log::info(kTarget, "metrics store looked at afresh",
              {{"path", path_.string()},
               {"readable", sight_.store != nullptr},
               {"error", failure ? qel_metrics_store::to_string(*failure) : sight_.unreadable.value_or("")}});
  }
  // Returned as a copy that shares ownership, so a reader can finish with its store after a later
  // look has replaced it.
  return sight_;
}

void StoreHolder::refuse(const SharedStoreHandle& seen, std::string reason) {
  std::lock_guard lock(mutex_);
  // A late report about a store that has since been replaced must not shut out the new one.
  if (sight_.store != seen) return;
  log::warn(kTarget, "metrics store found damaged, its readers answer why", {{"path", path_.string()}, {"reason", reason}});
  // Without a new stamp the writes made since the opening would look like a change, and the next
  // look would open the damaged file again.
  stamp_ = stamp_of(path_);
  sight_ = {nullptr, std::move(reason)};
}

}  // namespace qel_executor::collector::update
