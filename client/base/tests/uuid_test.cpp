/*
 * Checks Uuid: the text forms parse() accepts, the exact wording of its refusals, the bits
 * v4_from_random() fixes, and the nil value and ordering. Accepted forms are compared through
 * to_string(), which writes lower case with hyphens whatever was read. The refusal texts are
 * compared in full, so a changed word or position in a message fails the test.
 */
#include "qel_base/uuid.hpp"

#include <gtest/gtest.h>

#include <array>
#include <set>

namespace {

using qel_base::Uuid;

constexpr const char* kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(UuidParseTest, AcceptsTheFourFormsInEitherCase) {
  // Plain, hyphenated, braced and with the urn:uuid: prefix. Upper and lower case may be mixed
  // within one text.
  const char* forms[] = {
      "67e5504410b1426f9247bb680e5fe0c8",
      "67E5504410B1426F9247BB680E5FE0C8",
      "67e55044-10b1-426f-9247-bb680e5fe0c8",
      "67E55044-10b1-426F-9247-BB680e5fe0c8",
      "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
      "urn:uuid:67E55044-10B1-426F-9247-BB680E5FE0C8",
  };
  for (const char* text : forms) {
    auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid.has_value()) << text << ": " << uuid.error();
    EXPECT_EQ(uuid->to_string(), kCanonical) << text;
  }
}

TEST(UuidParseTest, ReasonsForRefusal) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Characters are checked before lengths: the first text is also one digit short, yet the "z" is
  // reported. Positions count from 1 and include the prefix, so the last character after
  // "urn:uuid:" is at 9 + 36 = 45; groups count from 0, and the first wrong one is named. Without
  // hyphens the total length is reported, but after the prefix the group count is. The prefix must
  // be lower case, and a brace that is never closed is itself the invalid character.
  const Case cases[] = {
      {"12z4567890123456789012345678901",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 3"},
      {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
      {"67e5504410b1426f9247bb680e5fe0c8a", "invalid length: expected length 32 for simple format, found 33"},
      {"", "invalid length: expected length 32 for simple format, found 0"},
      {"67e55044-10b1-426f-9247bb680e5fe0c8", "invalid group count: expected 5, found 4"},
      {"67e55044-10b1-426f-9247-bb68-0e5fe0c8", "invalid group count: expected 5, found 6"},
      {"urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "invalid group count: expected 5, found 1"},
      {"67e55044-10b1-426-f9247-bb680e5fe0c8", "invalid group length in group 2: expected 4, found 3"},
      {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
      {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c}", "invalid group length in group 4: expected 12, found 11"},
      {"{67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `{` at 1"},
      {"urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0cg",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 45"},
      {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1"},
      {"67e55044-жжжж-426f-9247-bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `ж` at 10"},
      {"67e55044 10b1 426f 9247 bb680e5fe0c8",
       "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ` ` at 9"},
      {"\xff", "non-UTF8 input"},
  };
  for (const auto& c : cases) {
    auto uuid = Uuid::parse(c.text);
    ASSERT_FALSE(uuid.has_value()) << c.text;
    EXPECT_EQ(uuid.error(), c.reason) << c.text;
  }
}

TEST(UuidV4Test, SetsVersionAndVariantAndKeepsTheRest) {
  std::array<std::uint8_t, 16> ones{};
  ones.fill(0xFF);
  // Byte 6 keeps its low four bits and byte 8 its low six: FF becomes 4F and BF, and in the
  // all-zero case below 00 becomes 40 and 80. Together the two inputs show that no other bit is
  // touched.
  EXPECT_EQ(Uuid::v4_from_random(ones).to_string(), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  std::array<std::uint8_t, 16> zeros{};
  EXPECT_EQ(Uuid::v4_from_random(zeros).to_string(), "00000000-0000-4000-8000-000000000000");
}

TEST(UuidTest, NilOrderAndRoundTrip) {
  // A default-constructed value is nil, with all 16 bytes zero.
  EXPECT_TRUE(Uuid().is_nil());
  EXPECT_EQ(Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
  // The two differ only in the last byte, so the comparison has to look at all 16.
  auto a = Uuid::parse("00000000-0000-0000-0000-000000000001");
  auto b = Uuid::parse("00000000-0000-0000-0000-000000000002");
  ASSERT_TRUE(a && b);
  EXPECT_LT(*a, *b);
  EXPECT_FALSE(a->is_nil());
  EXPECT_EQ(Uuid::parse(a->to_string()), a);
}

}  // namespace
