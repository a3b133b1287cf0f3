/*
 * Summarises unsigned 64-bit values in logarithmic buckets, from which quantiles and counts up to
 * a bound are estimated, while count, sum, minimum and maximum are tracked beside them. Buckets
 * are a list of index and count pairs, strictly ascending by index and without empty entries;
 * lookup, merging and the byte format all rely on that. Additions saturate instead of wrapping.
 * SketchFold combines many sketches through a dense array, and the decode functions at the end
 * turn stored bytes back into a checked Sketch or an error.
 */
#include "qel_metrics_store/sketch.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace qel_metrics_store {

namespace {

// Natural log of 1.02 / 0.98, the ratio between neighbouring bucket edges. Stored sketches depend
// on it: with another value their indexes would stand for other numbers.
constexpr double kLnGamma = 0.040005334613699206;
constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) { return a > kMaxU64 - b ? kMaxU64 : a + b; }

// Writes seven bits per byte, lowest first, with the top bit set on all but the last byte. 300
// becomes 0xAC 0x02.
void put_varint(std::vector<std::uint8_t>& out, std::uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<std::uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(value));
}

// Reads varints from a borrowed span, which must outlive the reader. Offsets in its errors count
// from the start of that span.
class Reader {
 public:
  explicit Reader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t offset() const { return offset_; }
  std::size_t left() const { return bytes_.size() - offset_; }

  std::expected<std::uint64_t, SketchError> varint() {
    const std::size_t start = offset_;
    std::uint64_t value = 0;
    for (int i = 0;; ++i) {
      if (offset_ >= bytes_.size()) return std::unexpected(SketchError{SketchError::Kind::Truncated, bytes_.size(), {}});
      const std::uint8_t byte = bytes_[offset_++];
      // Nine bytes carry 63 bits, so the tenth may add only the top bit. This also rejects a
      // continuation bit there, which bounds the loop.
      if (i == 9 && byte > 1) return std::unexpected(SketchError{SketchError::Kind::BadNumber, start, {}});
      value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
      if ((byte & 0x80) == 0) {
        // A last byte of zero adds nothing, so the number had a shorter form. Refusing it leaves
        // one valid encoding per number.
        if (i > 0 && byte == 0) return std::unexpected(SketchError{SketchError::Kind::BadNumber, start, {}});
        return value;
      }
    }
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t offset_ = 0;
};

std::int64_t index_distance(std::uint16_t a, std::uint16_t b) { return std::abs(static_cast<int>(a) - static_cast<int>(b)); }

}  // namespace

// Bucket i holds values above gamma^(i-1) up to gamma^i, gamma being 1.02 / 0.98. For 100, ln
// gives 4.605, divided by kLnGamma 115.1, rounded up to 116. The value 1 lands in bucket 0, and
// results past kMaxSketchBucket share the last bucket.
std::uint16_t sketch_index(std::uint64_t value) {
  const double raw = std::ceil(std::log(static_cast<double>(value)) / kLnGamma);
  if (!(raw > 0)) return 0;
  return static_cast<std::uint16_t>(std::min(raw, static_cast<double>(kMaxSketchBucket)));
}

double sketch_representative(std::uint16_t index) {
  if (index == 0) return 1.0;
  return 0.98 * std::exp(index * kLnGamma);
}

// The meaning of error.value depends on the kind: a version, a byte offset, a bucket index or a
// number of spare bytes. Inconsistent uses the reason text instead.
std::string to_string(const SketchError& error) {
  using K = SketchError::Kind;
  switch (error.kind) {
    case K::BadVersion: return fmt::format("неизвестная версия формата корзин: {}", error.value);
    case K::Truncated: return fmt::format("запись корзин оборвалась на байте {}", error.value);
    case K::BadNumber:
      return fmt::format("число с байта {} записано неправильно: лишние байты или больше 64 бит", error.value);
    case K::BucketTooHigh: return fmt::format("номер корзины {} больше предельного {}", error.value, kMaxSketchBucket);
    case K::EmptyBucket: return fmt::format("корзина {} записана пустой", error.value);
    case K::TrailingBytes: return fmt::format("после записи корзин лишние байты: {}", error.value);
    case K::Inconsistent: return fmt::format("запись корзин противоречит сама себе: {}", error.reason);
  }
  return {};
}

// Zeros have their own counter because they have no logarithm. Other values raise their bucket or
// insert a new one at the position found by the search, which keeps the list sorted.
void Sketch::add(std::uint64_t value) {
  if (value == 0) {
    zero_count_ = add_sat(zero_count_, 1);
  } else {
    const std::uint16_t index = sketch_index(value);
    auto at = std::ranges::lower_bound(buckets_, index, {}, &std::pair<std::uint16_t, std::uint64_t>::first);
    if (at != buckets_.end() && at->first == index) {
      at->second = add_sat(at->second, 1);
    } else {
      buckets_.insert(at, {index, 1});
    }
  }
  count_ = add_sat(count_, 1);
  sum_ = add_sat(sum_, value);
  min_ = std::min(min_, value);
  max_ = std::max(max_, value);
}

void Sketch::merge(const Sketch& other) {
  zero_count_ = add_sat(zero_count_, other.zero_count_);
  merge_buckets(other.buckets_);
  count_ = add_sat(count_, other.count_);
  sum_ = add_sat(sum_, other.sum_);
  min_ = std::min(min_, other.min_);
  max_ = std::max(max_, other.max_);
}

// Finds the value at rank floor(q * (count - 1)), counted from zero. The first and last ranks give
// the exact minimum and maximum; the rest are bucket estimates. An empty sketch, a q outside 0 to
// 1 or a NaN gives nullopt.
std::optional<double> Sketch::quantile(double q) const {
  if (count_ == 0 || !(q >= 0.0 && q <= 1.0)) return std::nullopt;
  const double product = std::floor(q * static_cast<double>(count_ - 1));
  std::uint64_t r = 0;
  // A count near the 64-bit maximum rounds up to 2^64 as a double, and casting that to an integer
  // would be undefined.
  if (product >= 18446744073709551616.0) {
    r = kMaxU64;
  } else if (product > 0) {
    r = static_cast<std::uint64_t>(product);
  }
  const std::uint64_t rank = std::min(r, count_ - 1);
  if (rank == 0) return static_cast<double>(min_);
  if (r >= count_ - 1) return static_cast<double>(max_);
  if (rank < zero_count_) return 0.0;
  // Zeros sort before all buckets, so the rest of the rank is searched there. With 2 zeros, 3
  // values in bucket 116 and q = 0.5, the rank is 2, wanted is 0 and bucket 116 is chosen.
  const std::uint64_t wanted = rank - zero_count_;
  std::uint64_t running = 0;
  std::uint16_t chosen = buckets_.empty() ? 0 : buckets_.rbegin()->first;
  for (const auto& [index, n] : buckets_) {
    running = add_sat(running, n);
    if (running > wanted) {
      chosen = index;
      break;
    }
  }
  // A representative can lie outside the values seen. If they were all 103, bucket 116 would give
  // about 101.5, and the clamp brings it back to 103.
  return std::clamp(sketch_representative(chosen), static_cast<double>(min_), static_cast<double>(max_));
}

// Exact below the minimum and from the maximum up, an estimate in between.
std::uint64_t Sketch::count_at_most(std::uint64_t value) const {
  if (count_ == 0 || value < min_) return 0;
  if (value >= max_) return count_;
  std::uint64_t out = zero_count_;
  for (const auto& [index, n] : buckets_) {
    // A bucket counts whole or not at all, judged by its representative. For a bound of 102 all of
    // bucket 116 is counted, even a 103 in it; for 101 none of it is, even a 100.
    if (sketch_representative(index) > static_cast<double>(value)) break;
    out = add_sat(out, n);
  }
  return out;
}

// Layout: version byte, zero count, number of buckets, a gap and a count per bucket, then minimum,
// maximum and sum. decode must read the same order.
std::vector<std::uint8_t> Sketch::encode() const {
  std::vector<std::uint8_t> out;
  out.reserve(3 * buckets_.size() + 16);
  out.push_back(static_cast<std::uint8_t>(kSketchVersion));
  put_varint(out, zero_count_);
  put_varint(out, buckets_.size());
  std::optional<std::uint16_t> previous;
  for (const auto& [index, n] : buckets_) {
    // Stores the number of skipped indexes, which keeps most numbers short: indexes 5, 6, 9 are
    // written as 5, 0, 2.
    put_varint(out, previous ? index - (*previous + 1) : index);
    put_varint(out, n);
    previous = index;
  }
  // An empty sketch ends after the bucket number, and decode takes a total count of zero as the
  // sign that these three fields are absent.
  if (count_ > 0) {
    put_varint(out, min_);
    put_varint(out, max_);
    put_varint(out, sum_);
  }
  return out;
}

// Rejects anything that does not read as one complete, consistent record. The total count is not
// stored but rebuilt from the zeros and the buckets.
std::expected<Sketch, SketchError> Sketch::decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(SketchError{SketchError::Kind::Truncated, 0, {}});
  if (bytes[0] != kSketchVersion) return std::unexpected(SketchError{SketchError::Kind::BadVersion, bytes[0], {}});
  Reader reader(bytes.subspan(1));
  // The reader starts after the version byte, so offsets are raised by one to refer to the whole
  // record. Errors whose value is not an offset do not need this.
  const auto at = [](SketchError e) {
    if (e.kind == SketchError::Kind::Truncated || e.kind == SketchError::Kind::BadNumber) ++e.value;
    return std::unexpected(std::move(e));
  };
  Sketch sketch;
  auto zeros = reader.varint();
  if (!zeros) return at(zeros.error());
  // The number of buckets is only a claim until they are read. The reserve below is therefore also
  // capped by the bytes left, so a huge number does not cause a huge allocation.
  auto n = reader.varint();
  if (!n) return at(n.error());
  sketch.zero_count_ = *zeros;
  if (*n > 0 && reader.left() == 0) return at(SketchError{SketchError::Kind::Truncated, reader.offset(), {}});
  std::optional<std::uint64_t> previous;
  std::uint64_t count = sketch.zero_count_;
  // Each bucket takes two bytes at least.
  sketch.buckets_.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*n, reader.left() / 2)));
  for (std::uint64_t i = 0; i < *n; ++i) {
    auto gap = reader.varint();
    if (!gap) return at(gap.error());
    // Undoes the gap coding: after index 6, a gap of 2 gives 9. Saturation keeps a huge gap above
    // the limit; wrapping could turn it into a low index and break the order.
    const std::uint64_t index = previous ? add_sat(add_sat(*previous, 1), *gap) : *gap;
    if (index > kMaxSketchBucket) return std::unexpected(SketchError{SketchError::Kind::BucketTooHigh, index, {}});
    auto bucket = reader.varint();
    if (!bucket) return at(bucket.error());
    if (*bucket == 0) return std::unexpected(SketchError{SketchError::Kind::EmptyBucket, index, {}});
    // The indexes only grow, so the list stays in order.
    sketch.buckets_.emplace_back(static_cast<std::uint16_t>(index), *bucket);
    count = add_sat(count, *bucket);
    previous = index;
  }
  sketch.count_ = count;
  if (count > 0) {
    auto min = reader.varint();
    if (!min) return at(min.error());
    auto max = reader.varint();
    if (!max) return at(max.error());
    auto sum = reader.varint();
    if (!sum) return at(sum.error());
    sketch.min_ = *min;
    sketch.max_ = *max;
    sketch.sum_ = *sum;
    if (auto reason = sketch.inconsistency()) {
      return std::unexpected(SketchError{SketchError::Kind::Inconsistent, 0, std::move(*reason)});
    }
  }
  // Spare bytes are an error, so a record cannot be followed by other data in the same span.
  if (reader.left() > 0) return std::unexpected(SketchError{SketchError::Kind::TrailingBytes, reader.left(), {}});
  return sketch;
}

void Sketch::merge_buckets(const std::vector<std::pair<std::uint16_t, std::uint64_t>>& other) {
  if (other.empty()) return;
  // Mostly every index of the other is already here: add in place then. The
  // walk starts at the other's first index, found by a search.
  const auto first = std::ranges::lower_bound(buckets_, other.front().first, {}, &std::pair<std::uint16_t, std::uint64_t>::first);
  auto mine = first;
  bool all_present = true;
  for (const auto& [index, n] : other) {
    while (mine != buckets_.end() && mine->first < index) ++mine;
    if (mine == buckets_.end() || mine->first != index) {
      all_present = false;
      break;
    }
    ++mine;
  }
  // The first walk only looked and added nothing, so abandoning it part way cannot count a bucket
  // twice. This second walk needs no end check because each index is known to be present.
  if (all_present) {
    mine = first;
    for (const auto& [index, n] : other) {
      while (mine->first < index) ++mine;
      mine->second = add_sat(mine->second, n);
      ++mine;
    }
    return;
  }
  // At least one index is new, so both sorted lists are joined in one pass, adding the counts
  // where indexes match.
  std::vector<std::pair<std::uint16_t, std::uint64_t>> merged;
  merged.reserve(buckets_.size() + other.size());
  auto a = buckets_.begin();
  auto b = other.begin();
  while (a != buckets_.end() || b != other.end()) {
    if (b == other.end() || (a != buckets_.end() && a->first < b->first)) {
      merged.push_back(*a++);
    } else if (a == buckets_.end() || b->first < a->first) {
      merged.push_back(*b++);
    } else {
      merged.emplace_back(a->first, add_sat(a->second, b->second));
      ++a;
      ++b;
    }
  }
  buckets_ = std::move(merged);
}

// Checks what encode would have written from real values. Requires count_ above zero, which decode
// ensures, since count_ - 1 below would wrap otherwise.
std::optional<std::string> Sketch::inconsistency() const {
  if (max_ < min_) return "минимум больше максимума";
  if ((zero_count_ > 0) != (min_ == 0)) return "минимум не сходится с числом нулей";
  if ((max_ == 0) != buckets_.empty()) return "максимум не сходится с корзинами";
  if (!buckets_.empty()) {
    // One bucket of difference is accepted, because a logarithm rounded differently near an edge
    // can shift the index by one.
    if (min_ > 0 && index_distance(sketch_index(min_), buckets_.begin()->first) > 1) return "минимум не в первой корзине";
    if (index_distance(sketch_index(max_), buckets_.rbegin()->first) > 1) return "максимум не в последней корзине";
  }
  // One value is the minimum and one the maximum, the others lie between. For minimum 2, maximum
  // 10 and three values, the sum must be from 2 * 2 + 10 = 14 to 10 * 2 + 2 = 22. If the lower
  // bound overflows, only a saturated sum is accepted.
  const std::uint64_t c = count_ - 1;
  std::uint64_t lower = 0;
  if (__builtin_mul_overflow(min_, c, &lower) || __builtin_add_overflow(lower, max_, &lower)) lower = kMaxU64;
  // An upper bound past 64 bits is no bound.
  std::uint64_t upper = 0;
  if (__builtin_mul_overflow(max_, c, &upper) || __builtin_add_overflow(upper, min_, &upper)) upper = kMaxU64;
  if (sum_ < lower || sum_ > upper) return "сумма не сходится с минимумом, максимумом и числом значений";
  return std::nullopt;
}

// Saturating sums are the same in any order, so the fold equals the merges.
void SketchFold::add(const Sketch& sketch) {
  zero_count_ = add_sat(zero_count_, sketch.zero_count_);
  count_ = add_sat(count_, sketch.count_);
  sum_ = add_sat(sum_, sketch.sum_);
  min_ = std::min(min_, sketch.min_);
  max_ = std::max(max_, sketch.max_);
  const auto& buckets = sketch.buckets_;
  if (buckets.empty()) return;
  const std::uint16_t low = buckets.front().first;
  const std::uint16_t high = buckets.back().first;
  if (counts_.empty()) {
    low_ = low;
  } else if (low < low_) {
    // Makes room in front for lower indexes. If the array covers 10 to 12 and the sketch spans 8
    // to 14, two zeros go in front, low_ becomes 8, and the resize below extends it to seven
    // slots.
    counts_.insert(counts_.begin(), low_ - low, 0);
    low_ = low;
  }
  if (const std::size_t size = high - low_ + 1U; size > counts_.size()) counts_.resize(size, 0);
  for (const auto& [index, n] : buckets) {
    auto& at = counts_[index - low_];
    at = add_sat(at, n);
  }
}

// Hands out the fold as a normal sketch and resets it for reuse. Slots are visited in ascending
// order, so the bucket list comes out sorted.
Sketch SketchFold::take() {
  Sketch out;
  out.zero_count_ = zero_count_;
  out.count_ = count_;
  out.sum_ = sum_;
  out.min_ = min_;
  out.max_ = max_;
  // Every merged bucket holds at least one value: the zeros are the gaps.
  std::size_t filled = 0;
  for (const std::uint64_t n : counts_) filled += n != 0 ? 1 : 0;
  out.buckets_.reserve(filled);
  for (std::size_t i = 0; i < counts_.size(); ++i)
    if (counts_[i] != 0) out.buckets_.emplace_back(static_cast<std::uint16_t>(low_ + i), counts_[i]);
  // low_ may keep its old value: add sets it again when it finds counts_ empty.
  counts_.clear();
  zero_count_ = count_ = sum_ = max_ = 0;
  min_ = Sketch::kEmptyMin;
  return out;
}

// The version stored beside the bytes is checked before decoding; decode then checks the one
// inside them.
std::expected<Sketch, std::string> decode_stored(std::span<const std::uint8_t> bytes, std::int64_t version) {
  if (version != kSketchVersion) return std::unexpected(fmt::format("unknown sketch_version {}", version));
  auto sketch = Sketch::decode(bytes);
  if (!sketch) return std::unexpected(to_string(sketch.error()));
  return std::move(*sketch);
}

// Adds the operation and hour to a decode failure and turns it into a validation error, so the
// damaged row can be found.
StoreResult<Sketch> decode_row_sketch(std::int64_t op_id, std::int64_t hour, std::span<const std::uint8_t> bytes,
                                      std::int64_t version) {
  auto sketch = decode_stored(bytes, version);
  if (!sketch) {
    return std::unexpected(MetricsStoreError::validation(
        fmt::format("корзины операции {} за час {} не читаются: {}", op_id, hour, sketch.error())));
  }
  return std::move(*sketch);
}

}  // namespace qel_metrics_store
