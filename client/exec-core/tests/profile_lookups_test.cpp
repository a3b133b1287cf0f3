// Lookups over profile entries by id and the alias pre-filter.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "qel_exec_core/profile_mcp/lookups.hpp"

namespace qel_exec_core::profile_mcp {
namespace {

using nlohmann::json;

// The `tag` member of the entry found, or none.
std::optional<std::string> tag_of(const json* entry) {
  // A lookup that found nothing must stay distinct from one that found an entry without a tag.
  if (entry == nullptr) return std::nullopt;
  // The fallback makes a wrong match visible: an entry without a tag gives "untagged", which no
  // case expects. value() throws on JSON that is not an object, so a lookup that handed back a
  // bare string would fail the test too.
  return entry->value("tag", std::string("untagged"));
}

struct FindCase {
  const char* name;
  json values;
  std::string id;
  std::optional<std::string> tag;
};

class FindEntryById : public ::testing::TestWithParam<FindCase> {};

TEST_P(FindEntryById, ComparesTrimmedIdsIgnoringAsciiCaseOnly) {
  const FindCase& c = GetParam();
  // entries_of gives a view of the array inside c.values and the lookup returns a pointer into it,
  // so the JSON must outlive both; the parameter does.
  EXPECT_EQ(tag_of(find_entry_by_id(entries_of(c.values), c.id)), c.tag);
}

// Only the stored id is trimmed: " ib1 " is found by "IB1", while the given " ib1" misses a stored
// "ib1". An id that is absent, blank or not text counts as "", so an entry with the number 1
// answers to "" and not to "1". Elements that are not objects are passed over, and JSON that is
// not an array has no entries.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindEntryById,
    ::testing::Values(
        FindCase{"SpacesAroundAndOtherCase", {{{"id", " ib1 "}, {"tag", "a"}}}, "IB1", "a"},
        // U+00A0 and U+3000 are Unicode white space too.
        FindCase{"UnicodeWhiteSpaceTrimmed", {{{"id", "\u00a0ib1\u3000"}, {"tag", "a"}}}, "Ib1", "a"},
        FindCase{"GivenIdUsedUnchanged", {{{"id", "ib1"}, {"tag", "a"}}}, " ib1", std::nullopt},
        FindCase{"NumberIdNeverFound", {{{"id", 1}, {"tag", "a"}}}, "1", std::nullopt},
        FindCase{"NonTextIdReadsAsEmpty", {{{"id", "x"}}, {{"id", 1}, {"tag", "a"}}}, "", "a"},
        FindCase{"AbsentIdReadsAsEmpty", {{{"tag", "a"}}}, "", "a"},
        FindCase{"BlankIdReadsAsEmpty", {{{"id", "  "}, {"tag", "a"}}}, "", "a"},
        FindCase{"NonObjectsSkipped", {"ib1", {"ib1"}, {{"id", "ib1"}, {"tag", "a"}}}, "ib1", "a"},
        FindCase{"FirstMatchWins", {{{"id", "IB1"}, {"tag", "a"}}, {{"id", "ib1"}, {"tag", "b"}}}, "ib1", "a"},
        FindCase{"DifferentLengths", {{{"id", "ib10"}}}, "ib1", std::nullopt},
        // '@' and '`' differ by the ASCII case bit but are no letters.
        FindCase{"OnlyLettersFoldCase", {{{"id", "ib@"}}}, "IB`", std::nullopt},
        FindCase{"NonAsciiLettersExact", {{{"id", "Бух"}}}, "бух", std::nullopt},
        FindCase{"NonAsciiSameBytes", {{{"id", " Бух"}, {"tag", "a"}}}, "Бух", "a"},
        FindCase{"CapitalIWithDotIsNotI", {{{"id", "İb1"}}}, "ib1", std::nullopt},
        FindCase{"NotAnArray", {{"id", "ib1"}}, "ib1", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct NotInCase {
  const char* name;
  json values;
  json others;
  std::optional<std::string> tag;
};

class FirstEntryNotIn : public ::testing::TestWithParam<NotInCase> {};

TEST_P(FirstEntryNotIn, FindsTheFirstIdMissingFromTheOthers) {
  const NotInCase& c = GetParam();
  // The entry comes from the first list and the second only rules ids out, so the order of the two
  // arguments matters.
  EXPECT_EQ(tag_of(first_entry_not_in(entries_of(c.values), entries_of(c.others))), c.tag);
}

// Unlike in the lookup by id, an entry without a usable id is not reported: "   ", 3 and an absent
// id are skipped even against an empty list. Both sides are trimmed and compared without ASCII
// case, so " IB1\t" rules out "ib1" and " ib2" comes next. Others that are bare strings or have a
// numeric id rule nothing out: the text "1" is still missing when they hold the number 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstEntryNotIn,
    ::testing::Values(
        NotInCase{"BlankIdSkippedEvenWithNoOthers", {{{"id", "   "}}, {{"id", "ib2"}, {"tag", "b"}}}, json::array(), "b"},
        NotInCase{"EntriesWithoutTextIdSkipped", {{{"id", 3}}, {{"tag", "x"}}, "ib1"}, json::array(), std::nullopt},
        NotInCase{"OthersTrimmedAndCaseFree",
                  {{{"id", "ib1"}}, {{"id", " ib2"}, {"tag", "b"}}},
                  {{{"id", " IB1\t"}}},
                  "b"},
        NotInCase{"OthersMustBeObjects", {{{"id", "ib1"}, {"tag", "a"}}}, {"ib1", {"ib1"}}, "a"},
        NotInCase{"OthersWithNumberIds", {{{"id", "1"}, {"tag", "a"}}}, {{{"id", 1}}}, "a"},
        NotInCase{"AllPresent", {{{"id", "ib1"}}, {{"id", "IB2"}}}, {{{"id", "ib2"}}, {{"id", "ib1"}}}, std::nullopt},
        NotInCase{"OthersNotAnArray", {{{"id", "ib1"}, {"tag", "a"}}}, {{"id", "ib1"}}, "a"}),
    [](const auto& info) { return std::string(info.param.name); });

// Shows how a caller collects every missing id with a function that returns one at a time. "a" is
// found at index 0, leaving b, c, d; "b" is covered by "B", so "c" is found at index 1, leaving d,
// which is kept, and the null result ends the loop.
TEST(FirstEntryNotIn, WalksOnFromTheLastFind) {
  const json old = {{{"id", "a"}}, {{"id", "b"}}, {{"id", "c"}}, {{"id", "d"}}};
  const json kept = {{{"id", "B"}}, {{"id", "d"}}};
  std::vector<std::string> missing;
  Entries rest = entries_of(old);
  while (const json* entry = first_entry_not_in(rest, entries_of(kept))) {
    missing.emplace_back(entry_id(*entry));
    // The index is relative to the current rest, not to old, because rest.data() moves with each
    // step. The + 1 steps past the entry just found; without it the same entry would be found
    // forever.
    rest = rest.subspan(static_cast<std::size_t>(entry - rest.data()) + 1);
  }
  EXPECT_EQ(missing, (std::vector<std::string>{"a", "c"}));
}

// The lookup reads the id through a pointer to member, so it works with a record type it knows
// nothing about.
struct Record {
  std::string key;
};

// Takes the entry by value and adds the two texts that make it count as one with an administrator.
// An id is left as given, or left out.
json with_admin(json entry) {
  entry["infobase_admin_user"] = "admin";
  entry["infobase_password_alias"] = "com.qel.t.base-x-ib::admin";
  return entry;
}

struct AdminCase {
  const char* name;
  json entries;
  std::vector<Record> records;
  std::optional<std::string> tag;
};

class FirstAdminInfobaseNotIn : public ::testing::TestWithParam<AdminCase> {};

TEST_P(FirstAdminInfobaseNotIn, FindsTheFirstAdminWithoutARecord) {
  const AdminCase& c = GetParam();
  EXPECT_EQ(tag_of(first_admin_infobase_not_in(entries_of(c.entries), c.records, &Record::key)), c.tag);
}

// An infobase counts only with both admin texts filled: "ib1" has neither and "ib2" has a blank
// user, so "ib3" is the first reported. Entry ids are trimmed but record ids are not, so the
// record " ib1" does not cover "ib1". An entry without a text id is not skipped here; it compares
// as "", so the record "" covers it and the record "5" does not cover the number 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, FirstAdminInfobaseNotIn,
    ::testing::Values(
        AdminCase{"EntriesWithoutAdminSkipped",
                  {{{"id", "ib1"}}, {{"id", "ib2"}, {"infobase_admin_user", " "}, {"infobase_password_alias", "s::a"}},
                   with_admin({{"id", "ib3"}, {"tag", "c"}})},
                  {},
                  "c"},
        AdminCase{"RecordIdsCaseFree", {with_admin({{"id", " ib1 "}}), with_admin({{"id", "ib2"}, {"tag", "b"}})}, {{"IB1"}}, "b"},
        AdminCase{"RecordIdsNotTrimmed", {with_admin({{"id", "ib1"}, {"tag", "a"}})}, {{" ib1"}}, "a"},
        AdminCase{"EmptyIdMatchesEmptyRecord", {with_admin({{"tag", "a"}})}, {{""}}, std::nullopt},
        AdminCase{"EmptyIdWithoutEmptyRecord", {with_admin({{"id", 5}, {"tag", "a"}})}, {{"5"}}, "a"},
        AdminCase{"NonObjectsSkipped", {"ib1", with_admin({{"id", "ib1"}})}, {{"ib1"}}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

struct AliasCase {
  const char* name;
  std::string target;
  std::string alias;
  bool check_answer;
  bool expected;
  std::optional<std::pair<std::string, std::string>> asked;  // none: the check is not consulted
};

class AliasMayMatch : public ::testing::TestWithParam<AliasCase> {};

TEST_P(AliasMayMatch, PreFiltersByPurposeThenAsksTheCheck) {
  const AliasCase& c = GetParam();
  // Stays empty unless the callback runs, which tells a refusal by the pre-filter from a "no"
  // given by the check.
  std::optional<std::pair<std::string, std::string>> asked;
  const bool matched = alias_may_match(c.target, c.alias, [&](std::string_view service, std::string_view account) {
    asked.emplace(service, account);
    return c.check_answer;
  });
  EXPECT_EQ(matched, c.expected);
  EXPECT_EQ(asked, c.asked);
}

// The alias splits at its first "::", so "db::sa::x" asks about service "db" and account "sa::x".
// The purpose is the end of the service, such as db in com.qel.t.db; cluster or db2 is refused
// without asking. The part before it is not compared, so com.qel.other.DB still reaches the check.
// When either purpose has non-ASCII letters the pre-filter does not decide and the check's answer
// stands.
INSTANTIATE_TEST_SUITE_P(
    Cases, AliasMayMatch,
    ::testing::Values(
        AliasCase{"NoSeparator", "com.qel.t.db", "com.qel.t.db", true, false, std::nullopt},
        AliasCase{"OtherAsciiPurpose", "com.qel.t.db", "com.qel.t.cluster::sa", true, false, std::nullopt},
        AliasCase{"PurposeDiffersInCaseOnly", "com.qel.t.db", "com.qel.other.DB::sa", true, true,
                  std::pair<std::string, std::string>{"com.qel.other.DB", "sa"}},
        AliasCase{"CheckSaysNo", "com.qel.t.db", "com.qel.t.db::sa", false, false,
                  std::pair<std::string, std::string>{"com.qel.t.db", "sa"}},
        AliasCase{"NonAsciiPurposeLeftToCheck", "com.qel.t.db", "com.qel.t.база::sa", true, true,
                  std::pair<std::string, std::string>{"com.qel.t.база", "sa"}},
        AliasCase{"NonAsciiTargetLeftToCheck", "com.qel.t.база", "com.qel.t.db::sa", false, false,
                  std::pair<std::string, std::string>{"com.qel.t.db", "sa"}},
        AliasCase{"WholeServiceWithoutDot", "db", "db::sa::x", true, true, std::pair<std::string, std::string>{"db", "sa::x"}},
        AliasCase{"LongerPurpose", "com.qel.t.db", "com.qel.t.db2::sa", true, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IsOwnInfobaseService, ComparesTheIdAsTheEntriesDoAndTheRestExactly) {
  struct Case {
    const char* service;
    const char* id;
    bool admin;
    bool expected;
  };
  // The admin flag picks the ending, -ib when true and -db when false. Only the id part ignores
  // ASCII case, and the given id is trimmed; a tenant T1 or an ending -DB does not match. An empty
  // id matches no service here, not even "base--db", where the text between the hyphens is empty
  // too.
  const Case cases[] = {
      {"com.qel.t1.base-0a6e2c1e-db", "0a6e2c1e", false, true},
      {"com.qel.t1.base-0a6e2c1e-db", " 0A6E2C1E ", false, true},
      {"com.qel.t1.base-0A6E2C1E-ib", "0a6e2c1e", true, true},
      {"com.qel.t1.base-0a6e2c1e-db", "0a6e2c1e", true, false},
      {"com.qel.t1.base-0a6e2c1e-DB", "0a6e2c1e", false, false},
      {"com.qel.T1.base-0a6e2c1e-db", "0a6e2c1e", false, false},
      {"com.qel.t1.base-0a6e2c1f-db", "0a6e2c1e", false, false},
      {"com.qel.t1.base--db", "", false, false},
      {"com.qel.t1.base-db", "", false, false},
      {"com.qel.t1.base-Ё-db", "ё", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_own_infobase_service(c.service, "t1", c.id, c.admin), c.expected) << c.service << " / " << c.id;
}

}  // namespace
}  // namespace qel_exec_core::profile_mcp
