// Notable moments on the server's timeline: the batch writer, the readers
// and the level scale that ranks them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

class MetricsStore;

struct Moment {
  std::string kind;
  std::string level;
  std::string source;
  std::int64_t ts = 0;
  std::string title;
  std::optional<std::string> details;
  std::optional<std::string> infobase;
  // What names the record the moment was made from for good (a journal
  // entry); the store writes no second moment of one it holds. Not read back.
  std::optional<std::string> entry;
  // What repeats of one incident share, as the history that wrote it folds
  // them; none where it names none (moments stored before it did).
  std::optional<std::string> label;
  friend bool operator==(const Moment&, const Moment&) = default;
};

struct StoredMoment {
  std::int64_t id = 0;
  Moment moment;
  friend bool operator==(const StoredMoment&, const StoredMoment&) = default;
};

// A stored moment's details made anew: a journal message whose later lines
// came after its moment was written.
struct MomentAmendment {
  std::string entry;  // the moment's, as Moment::entry
  std::string details;
};

namespace moments {

// All of the batch or nothing, in one transaction; a moment whose entry the
// store already holds is left out.
StoreResult<void> write_moments(MetricsStore& store, std::span<const Moment> batch);
// The batch and plain meta values (a reader's bookmark) in one transaction,
// so that neither is stored without the other.
StoreResult<void> write_moments_and_meta(MetricsStore& store, std::span<const Moment> batch,
                                         std::span<const std::pair<std::string, std::string>> meta);
// The same with the amendments of moments stored before, in the one transaction.
StoreResult<void> write_moments_and_meta(MetricsStore& store, std::span<const Moment> batch,
                                         std::span<const MomentAmendment> amended,
                                         std::span<const std::pair<std::string, std::string>> meta);
// The meta key that marks a store whose moments were stored before moments
// kept their labels, until their history gave them theirs.
inline constexpr std::string_view kUnlabelledKey = "moments.unlabelled";
// The moments of the kind without a label after the id, up to `limit` of
// them, by id.
StoreResult<std::vector<StoredMoment>> unlabelled(MetricsStore& store, std::string_view kind, std::int64_t after_id,
                                                  std::uint64_t limit);
// Each moment its label (by id) in one transaction; the mark goes with the
// last of them (`last`).
StoreResult<void> label_unlabelled(MetricsStore& store, std::span<const std::pair<std::int64_t, std::string>> labels,
                                   bool last);
// The moment stored for the entry, if any.
StoreResult<std::optional<StoredMoment>> moment_of_entry(MetricsStore& store, std::string_view entry);
// Newest first, from ≤ ts < to.
StoreResult<std::vector<StoredMoment>> moments_in_range(MetricsStore& store, std::int64_t from, std::int64_t to,
                                                        std::uint64_t limit);
StoreResult<std::vector<StoredMoment>> moments_of_kinds(MetricsStore& store, std::int64_t from, std::int64_t to,
                                                        std::span<const std::string> kinds, std::uint64_t limit);
// No levels: no level filter.
StoreResult<std::vector<StoredMoment>> read_moments(MetricsStore& store, std::int64_t from, std::int64_t to,
                                                    std::span<const std::string> levels, std::uint64_t limit);
StoreResult<std::vector<StoredMoment>> latest_of_kind(MetricsStore& store, std::string_view kind, std::uint64_t limit);

// 1 info, 2 warn/warning, 3 error, 4 critical/fatal, 0 anything else.
int parse_level(std::string_view level);
// The level texts at or above the level; none for an unrecognised level and
// the empty list (no filter) for "info".
std::optional<std::vector<std::string>> levels_at_least(std::string_view level);

}  // namespace moments
}  // namespace qel_metrics_store
