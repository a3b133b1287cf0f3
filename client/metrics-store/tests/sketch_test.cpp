/*
 * Checks the sketch that summarises unsigned 64-bit values as a zero count, numbered buckets, and
 * an exact minimum, maximum and saturating sum. The tests go from mapping a value to its bucket,
 * through the byte encoding and its strict decoder, to quantiles and merging. Encoded bytes and
 * error texts are compared literally, so a change of bucket geometry or format shows up here.
 * Merging and folding are held to the same result as adding the values to one sketch.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "qel_metrics_store/sketch.hpp"

namespace qel_metrics_store {
namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Repeated values count separately, so of({0, 0, 5, 1000}) holds four values, two of them zeros.
Sketch of(std::initializer_list<std::uint64_t> values) {
  Sketch sketch;
  for (const auto v : values) sketch.add(v);
  return sketch;
}

TEST(SketchGeometry, BucketsAndRepresentatives) {
  // Each representative listed lies within 2 percent of its value. The farthest is 2000, which
  // falls in bucket 190 and reads back as about 1960.2.
  const std::tuple<std::uint64_t, std::uint16_t, double> cases[] = {
      {1, 0, 1.0},
      {2, 18, 2.0135378831904287},
      {3, 28, 3.0040057916099494},
      {10, 58, 9.975246759625643},
      {1000, 173, 992.9895902441833},
      {2000, 190, 1960.217801539612},
      {1000000, 346, 1006151.353401338},
      {kMax, 1109, 1.8159279647201694e19},
  };
  for (const auto& [value, index, representative] : cases) {
    EXPECT_EQ(sketch_index(value), index) << value;
    // The tolerance scales with the representative, since one absolute tolerance could not suit
    // both 1.0 and 1.8e19.
    EXPECT_NEAR(sketch_representative(index), representative, representative * 1e-14) << value;
  }
}

TEST(SketchBytes, EncodingsOfTheReferenceSketches) {
  // The bytes are the version, zero count, bucket count, then an index and count per bucket, then
  // minimum, maximum and sum, which an empty sketch omits. Numbers carry seven bits per byte, low
  // bits first: AD 01 is 45 + 128 = 173. Later indexes are stored as the gap less one, so 0x10
  // after 173 means 173 + 16 + 1 = 190.
  const std::pair<Sketch, Bytes> cases[] = {
      {Sketch{}, {0x01, 0x00, 0x00}},
      {of({0}), {0x01, 0x01, 0x00, 0x00, 0x00, 0x00}},
      {of({1000}), {0x01, 0x00, 0x01, 0xAD, 0x01, 0x01, 0xE8, 0x07, 0xE8, 0x07, 0xE8, 0x07}},
      {of({1000, 2000, 3000}),
       {0x01, 0x00, 0x03, 0xAD, 0x01, 0x01, 0x10, 0x01, 0x0A, 0x01, 0xE8, 0x07, 0xB8, 0x17, 0xF0, 0x2E}},
  };
  for (const auto& [sketch, bytes] : cases) {
    EXPECT_EQ(sketch.encode(), bytes);
    const auto decoded = Sketch::decode(bytes);
    ASSERT_TRUE(decoded) << to_string(decoded.error());
    EXPECT_EQ(*decoded, sketch);
  }
  const auto empty = Sketch::decode(Bytes{0x01, 0x00, 0x00}).value();
  // An empty sketch holds the values that leave a minimum or maximum unchanged when combined with
  // another.
  EXPECT_EQ(empty.min(), kMax);
  EXPECT_EQ(empty.max(), 0U);
}

TEST(SketchReads, QuantilesAndCountsAtMost) {
  const Sketch three = of({1000, 2000, 3000});
  EXPECT_EQ(three.quantile(0.0), 1000.0);
  EXPECT_EQ(three.quantile(1.0), 3000.0);
  EXPECT_DOUBLE_EQ(*three.quantile(0.5), 1960.217801539612);
  // Values in between are compared with representatives: 1950 is below 1960.2 and counts one, 1961
  // counts two. Although bucket 173 is represented by about 993, 999 counts nothing because it is
  // below the minimum of 1000.
  const std::pair<std::uint64_t, std::uint64_t> at_most[] = {{999, 0}, {1950, 1}, {1961, 2}, {3000, 3}};
  for (const auto& [value, count] : at_most) EXPECT_EQ(three.count_at_most(value), count) << value;
  // The representative would be about 993, but a result does not leave the range from minimum to
  // maximum.
  EXPECT_EQ(of({1000}).quantile(0.5), 1000.0);
  EXPECT_EQ(of({0, 0, 5, 1000}).quantile(0.5), 0.0);
  for (const double q : {-0.1, 1.5, std::nan("")}) EXPECT_EQ(three.quantile(q), std::nullopt);
  EXPECT_EQ(Sketch{}.quantile(0.5), std::nullopt);
  EXPECT_EQ(Sketch{}.count_at_most(kMax), 0U);
}

TEST(SketchAdd, HighestValueAndSaturatedSum) {
  Sketch sketch = of({kMax});
  EXPECT_EQ(sketch.buckets().begin()->first, 1109);
  sketch.add(5);
  // kMax + 5 would wrap to 4, so the sum stays at its ceiling instead.
  EXPECT_EQ(sketch.sum(), kMax);
}

TEST(SketchDecode, RefusesMalformedBytes) {
  using K = SketchError::Kind;
  struct Case {
    Bytes bytes;
    K kind;
    // Its meaning follows the kind: an offset for Truncated and BadNumber, the version for
    // BadVersion, the number of extra bytes for TrailingBytes, and the bucket index for
    // BucketTooHigh and EmptyBucket.
    std::uint64_t value;
    std::string text;
  };
  // 80 00 is refused because zero fits in one byte, which keeps one encoding per number. Nine FF
  // bytes fill 63 bits, so a tenth byte may add just bit 63, and 02 would be bit 64.
  const Case cases[] = {
      {{}, K::Truncated, 0, "запись корзин оборвалась на байте 0"},
      {{0x01}, K::Truncated, 1, "запись корзин оборвалась на байте 1"},
      {{0x02, 0x00, 0x00}, K::BadVersion, 2, "неизвестная версия формата корзин: 2"},
      {{0x01, 0x80, 0x00, 0x00}, K::BadNumber, 1, "число с байта 1 записано неправильно: лишние байты или больше 64 бит"},
      {{0x01, 0x00, 0x00, 0x00}, K::TrailingBytes, 1, "после записи корзин лишние байты: 1"},
      {{0x01, 0x00, 0x01, 0xD6, 0x08, 0x01}, K::BucketTooHigh, 1110, "номер корзины 1110 больше предельного 1109"},
      {{0x01, 0x00, 0x01, 0x05, 0x00}, K::EmptyBucket, 5, "корзина 5 записана пустой"},
      {{0x01, 0x00, 0x05}, K::Truncated, 3, "запись корзин оборвалась на байте 3"},
      {{0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02}, K::BadNumber, 2,
       "число с байта 2 записано неправильно: лишние байты или больше 64 бит"},
  };
  for (const Case& c : cases) {
    const auto decoded = Sketch::decode(c.bytes);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().kind, c.kind) << c.text;
    EXPECT_EQ(decoded.error().value, c.value) << c.text;
    EXPECT_EQ(to_string(decoded.error()), c.text);
  }
}

TEST(SketchDecode, RefusesInconsistentSummaries) {
  // One value 1000 in bucket 173 with the given min, max and sum.
  const auto with = [](Bytes tail) {
    Bytes bytes{0x01, 0x00, 0x01, 0xAD, 0x01, 0x01};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return Sketch::decode(bytes);
  };
  // Each tail passes the checks before the one it breaks. A minimum of 10 belongs to bucket 58, a
  // maximum of 4000 lies above bucket 173, and the sum of a single value 1000 cannot be 5.
  const std::pair<Bytes, std::string> cases[] = {
      {{0xE9, 0x07, 0xE8, 0x07, 0xE8, 0x07}, "минимум больше максимума"},
      {{0x00, 0xE8, 0x07, 0xE8, 0x07}, "минимум не сходится с числом нулей"},
      {{0x0A, 0xE8, 0x07, 0xE8, 0x07}, "минимум не в первой корзине"},
      {{0xE8, 0x07, 0xA0, 0x1F, 0xA0, 0x1F}, "максимум не в последней корзине"},
      {{0xE8, 0x07, 0xE8, 0x07, 0x05}, "сумма не сходится с минимумом, максимумом и числом значений"},
  };
  for (const auto& [tail, reason] : cases) {
    const auto decoded = with(tail);
    ASSERT_FALSE(decoded) << reason;
    EXPECT_EQ(to_string(decoded.error()), "запись корзин противоречит сама себе: " + reason);
  }
  // One zero and one value in bucket 0 make a minimum of 0 correct, but a maximum of 0 contradicts
  // the filled bucket.
  const auto zero_max = Sketch::decode(Bytes{0x01, 0x01, 0x01, 0x00, 0x01, 0x00, 0x00, 0x01});
  ASSERT_FALSE(zero_max);
  EXPECT_EQ(zero_max.error().reason, "максимум не сходится с корзинами");
}

TEST(SketchStored, VersionAndRowTexts) {
  // The version is refused before the bytes are decoded, otherwise the lone FF would produce a
  // decoding error.
  EXPECT_EQ(decode_stored(Bytes{0xFF}, 2).error(), "unknown sketch_version 2");
  const auto row = decode_row_sketch(7, 3600, Bytes{0x01}, 1);
  ASSERT_FALSE(row);
  EXPECT_EQ(to_string(row.error()), "validation error: корзины операции 7 за час 3600 не читаются: запись корзин оборвалась на байте 1");
}

TEST(SketchMerge, EqualsTheSketchOfAllValues) {
  std::mt19937_64 random(7);
  Sketch left;
  Sketch right;
  Sketch all;
  for (int i = 0; i < 5000; ++i) {
    // About a third of the values are zeros. The random shift spreads the rest over all
    // magnitudes, where unshifted draws would crowd into the highest buckets.
    const std::uint64_t value = random() % 3 == 0 ? 0 : random() >> (random() % 64);
    (i % 2 == 0 ? left : right).add(value);
    all.add(value);
  }
  left.merge(right);
  // Equality holds even if the sum saturates, because capped addition of unsigned values gives the
  // same total in any order.
  EXPECT_EQ(left.encode(), all.encode());
  EXPECT_EQ(Sketch::decode(all.encode()).value(), all);
  Sketch unchanged = all;
  unchanged.merge(Sketch{});
  EXPECT_EQ(unchanged, all);
}

// The dense fold against merges one by one: windows that grow either way,
// empty sketches, zeros and saturated counts; twice, as a taken fold
// starts empty again.
TEST(SketchFold, EqualsMergesOneByOne) {
  Sketch saturated;
  saturated.add(kMax);
  // Each merge doubles the count, so from 1 the 64th would reach 2^64 and must saturate. Merging a
  // copy keeps the source from changing while it is read.
  for (int i = 0; i < 64; ++i) saturated.merge(Sketch(saturated));
  const std::vector<Sketch> parts{of({5000, 5100}), Sketch{}, of({3, 0, 0}), of({1'000'000}), saturated, of({kMax, 7}),
                                  of({5050})};
  SketchFold fold;
  for (int round = 0; round < 2; ++round) {
    Sketch merged;
    for (const auto& part : parts) {
      merged.merge(part);
      fold.add(part);
    }
    EXPECT_EQ(fold.take(), merged) << round;
  }
  EXPECT_EQ(fold.take(), Sketch{});
}

}  // namespace
}  // namespace qel_metrics_store
