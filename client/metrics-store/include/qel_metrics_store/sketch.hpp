// The mergeable histogram of operation durations (microseconds): log buckets
// of growth 51/49, so every value is represented within 2 %, and a merge is
// exact. Stored as a versioned BLOB beside `sketch_version`.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "qel_metrics_store/error.hpp"

namespace qel_metrics_store {

inline constexpr std::uint16_t kMaxSketchBucket = 1109;
inline constexpr std::int64_t kSketchVersion = 1;

// The bucket of a value of at least 1, and a bucket's representative value.
std::uint16_t sketch_index(std::uint64_t value);
double sketch_representative(std::uint16_t index);

struct SketchError {
  enum class Kind : std::uint8_t { BadVersion, Truncated, BadNumber, BucketTooHigh, EmptyBucket, TrailingBytes, Inconsistent };
  Kind kind;
  std::uint64_t value = 0;  // the byte, offset, index or count of the kind
  std::string reason;       // Inconsistent only
  friend bool operator==(const SketchError&, const SketchError&) = default;
};

// The Russian text of a decode failure.
std::string to_string(const SketchError& error);

class Sketch {
 public:
  static constexpr std::uint64_t kEmptyMin = std::numeric_limits<std::uint64_t>::max();

  void add(std::uint64_t value);
  void merge(const Sketch& other);
  std::optional<double> quantile(double q) const;
  std::uint64_t count_at_most(std::uint64_t value) const;

  std::vector<std::uint8_t> encode() const;
  static std::expected<Sketch, SketchError> decode(std::span<const std::uint8_t> bytes);

  std::uint64_t zero_count() const { return zero_count_; }
  // (index, count) in index order, no count zero.
  const std::vector<std::pair<std::uint16_t, std::uint64_t>>& buckets() const { return buckets_; }
  std::uint64_t count() const { return count_; }
  std::uint64_t sum() const { return sum_; }
  std::uint64_t min() const { return min_; }
  std::uint64_t max() const { return max_; }

  friend bool operator==(const Sketch&, const Sketch&) = default;

 private:
  friend class SketchFold;
  std::optional<std::string> inconsistency() const;
  void merge_buckets(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& other);

  std::uint64_t zero_count_ = 0;
  // A sorted list rather than a tree: reports merge millions of small
  // sketches, and a merge of two sorted lists allocates at most once.
  std::vector<std::pair<std::uint16_t, std::uint64_t>> buckets_;
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t min_ = kEmptyMin;
  std::uint64_t max_ = 0;
};

// Many sketches merged into one, exactly as Sketch::merge would merge them,
// but each bucket added into a dense window of counts instead of a list
// walk: a report folds a million hours into a few hundred sketches.
class SketchFold {
 public:
  void add(const Sketch& sketch);
  // The merged sketch; the fold starts empty again and keeps its room.
  Sketch take();

 private:
  std::uint64_t zero_count_ = 0;
  std::uint16_t low_ = 0;
  std::vector<std::uint64_t> counts_;
  std::uint64_t count_ = 0;
  std::uint64_t sum_ = 0;
  std::uint64_t min_ = Sketch::kEmptyMin;
  std::uint64_t max_ = 0;
};

// Decodes a stored sketch of the given format version; the error is the ready text.
std::expected<Sketch, std::string> decode_stored(std::span<const std::uint8_t> bytes, std::int64_t version);
// The same for a row of an operation hour, as a Validation error naming it.
StoreResult<Sketch> decode_row_sketch(std::int64_t op_id, std::int64_t hour, std::span<const std::uint8_t> bytes,
                                      std::int64_t version);

}  // namespace qel_metrics_store
