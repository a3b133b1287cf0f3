/*
 * Checks the masking of tool results against their output schema, with a real mapping table behind
 * it. A call walks the JSON value along the schema, replaces the marked strings in place, stores
 * their pseudonyms and returns the findings; a string that the schema does not account for makes
 * the whole result an error. Free text goes through pattern rules instead, and several tests run
 * the same text through the log mask to see that both agree. The fixture supplies the database and
 * the clock, and helpers build schemas and generated texts.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <qel_observability/testing/capture.hpp>
#include <qel_observability/testing/email_like_texts.hpp>
#include <random>
#include <string>
#include <vector>

#include "db_store_fixture.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/mapping.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
namespace mapping = qel_exec_core::db::mapping;
using nlohmann::json;
using adapter_log_mask::AdapterLogMaskRegistry;
using qel_observability::Level;

// The text a refusal carries unless a test expects a more specific one; it does not contain the
// refused string.
constexpr std::string_view kRefusal = "output schema would let a string through without x-qel-mask";
constexpr std::string_view kWalkTarget = "qel_exec_core::anonymizer::apply_masks";

json masked_as(std::string_view category) { return {{"x-qel-mask", category}}; }

json object_of(json properties) { return {{"type", "object"}, {"properties", std::move(properties)}}; }

class ApplyMasksTest : public qel_exec_core::db::testing::StoreTest {
 protected:
  // Masking and row lookups in a test share this one database, so a row written by a walk is
  // visible to the checks after it.
  apply_masks::MappingDb mapping_db() { return {db(), clock_}; }

  // The value is changed in place; the result carries just the findings or the error.
  std::expected<std::vector<MaskFinding>, AnonymizerError> apply(json& value, const json& schema) {
    return apply_masks::apply(value, schema, mapping_db());
  }

  // Comes back as text, so tests compare it with "0" or "1" in quotes.
  std::string rows() { return scalar("SELECT COUNT(*) FROM mapping_aliases"); }

  // The free text as the result masker gives it back.
  std::string masked(std::string_view text) {
    auto found = apply_masks::mask_freetext(text, mapping_db());
    EXPECT_TRUE(found.has_value()) << text;
    // A failed call yields an empty string after the recorded failure, so a comparison by the
    // caller fails as well instead of reading a missing result.
    return found ? found->text : std::string();
  }

  std::optional<mapping::AliasRow> row_of(std::string_view value, MaskCategory category) {
    auto row = mapping::find_by_value(db(), value);
    EXPECT_TRUE(row.has_value());
    // A value has one row whatever its category, so a row of another category is reported as no
    // row.
    if (!row || !*row || (*row)->category != category) return std::nullopt;
    return *row;
  }

  // Takes the value by copy, since a walk writes into what it is given; the caller can go on using
  // its own.
  void expect_refused(json value, const json& schema, std::string_view text = kRefusal) {
    const auto result = apply(value, schema);
    ASSERT_FALSE(result.has_value()) << value.dump();
    EXPECT_EQ(result.error().kind(), AnonymizerError::Kind::Schema) << value.dump();
    EXPECT_EQ(result.error().text(), text) << value.dump();
  }

  // Stricter than comparing the values: there must be no findings either, so a replacement by an
  // equal text would be noticed.
  void expect_unchanged(const json& value, const json& schema) {
    json copy = value;
    const auto result = apply(copy, schema);
    ASSERT_TRUE(result.has_value()) << value.dump() << ": " << to_string(result.error());
    EXPECT_EQ(copy, value);
    EXPECT_TRUE(result->empty());
  }
};

TEST_F(ApplyMasksTest, BothUserTextsGiveOneRowAndOnePseudonym) {
  // The first call masks the text directly as a user and the walk below meets it as a login. Both
  // belong to one category, so the second finds the row of the first.
  const auto fio = apply_masks::mask_value(mapping_db(), "Иванов Иван", MaskCategory::User, FindingSource::Schema);
  ASSERT_TRUE(fio.has_value());
  json value = {{"login", "Иванов Иван"}};
  const auto found = apply(value, object_of({{"login", masked_as("pii.user_login")}}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(value["login"], fio->replacement);
  EXPECT_TRUE(fio->replacement.starts_with("user_"));
  EXPECT_EQ(rows(), "1");
}

// One value, one pseudonym: the same text in a second category takes the
// first one's row.
TEST_F(ApplyMasksTest, TheSameTextInTwoCategoriesGivesTheFirstOnesRow) {
  json value = {{"h", "srv-1c"}, {"w", "srv-1c"}};
  const auto found = apply(value, object_of({{"h", masked_as("pii.hostname")}, {"w", masked_as("pii.workstation")}}));
  ASSERT_TRUE(found.has_value());
  // Object members are visited in sorted order, so "h" comes first and decides the category; the
  // workstation field takes over the host pseudonym.
  EXPECT_EQ(value, (json{{"h", pseudonym::assign(MaskCategory::Host, "srv-1c")},
                         {"w", pseudonym::assign(MaskCategory::Host, "srv-1c")}}));
  EXPECT_EQ(rows(), "1");
  ASSERT_TRUE(row_of("srv-1c", MaskCategory::Host).has_value());
  // Rows created through a schema category have this source, while those found in free text are
  // stored as "regex".
  EXPECT_EQ(row_of("srv-1c", MaskCategory::Host)->source, "structural");
}

TEST_F(ApplyMasksTest, ASecretLeavesNoRow) {
  json value = {{"password", "hunter22"}};
  // The mask may be an object with a category and a reason instead of a plain string; the category
  // is honoured in the same way.
  const auto found =
      apply(value, object_of({{"password", {{"x-qel-mask", {{"category", "pii.secret"}, {"reason", "пароль"}}}}}}));
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(value["password"], "[скрыто: секрет]");
  // The finding still carries the real secret, although the table gets no row for it. Whoever
  // handles findings holds the plain value.
  EXPECT_EQ(*found,
            (std::vector<MaskFinding>{{"hunter22", "[скрыто: секрет]", FindingSource::Schema, MaskCategory::Secret}}));
  EXPECT_EQ(rows(), "0");
}

TEST_F(ApplyMasksTest, AKnownValueKeepsItsRowAndTimes) {
  const auto first = apply_masks::assign_pseudonym(mapping_db(), "srv01", MaskCategory::Host, FindingSource::Schema);
  ASSERT_TRUE(first.has_value());
  clock_.advance(std::chrono::hours(5));
  // A later time and another finding source make no difference: the value is looked up first, and
  // no second row is written.
  const auto again = apply_masks::assign_pseudonym(mapping_db(), "srv01", MaskCategory::Host, FindingSource::Freetext);
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(rows(), "1");
}

TEST_F(ApplyMasksTest, AnEmptyValueHasAPseudonymButTheWalkLeavesEmptyStrings) {
  const auto empty = apply_masks::mask_value(mapping_db(), "", MaskCategory::Host, FindingSource::Schema);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->replacement, pseudonym::assign(MaskCategory::Host, ""));
  EXPECT_EQ(rows(), "1");
  // The walk skips an empty string before any pseudonym is assigned, even under a category,
  // although a direct call with the same text stores a row.
  expect_unchanged(json{{"h", ""}}, object_of({{"h", masked_as("pii.hostname")}}));
}

TEST_F(ApplyMasksTest, ACollidingPseudonymGivesTheValueAnotherOne) {
  // Occupies the pseudonym that srv-b would get with a row for a different value. Using it for
  // both would make the way back from pseudonym to value ambiguous.
  exec(
      "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, related_keys, source, "
      "first_seen_at, last_used_at) VALUES ('" +
      pseudonym::assign(MaskCategory::Host, "srv-b") +
      "', 'other', 'not-a-digest', 'host', '[]', 'structural', '2024-01-01 00:00:00+00:00', "
      "'2024-01-01 00:00:00+00:00')");
  json value = {{"h", "srv-b"}};
  ASSERT_TRUE(apply(value, object_of({{"h", masked_as("pii.hostname")}})).has_value());
  // The argument 1 selects the next candidate after the plain one, so the result is still
  // predictable from the value.
  EXPECT_EQ(value["h"], pseudonym::assign_again(MaskCategory::Host, "srv-b", 1));
}

TEST_F(ApplyMasksTest, ATopLevelStringNeedsACategory) {
  qel_observability::testing::ScopedCapture capture;
  expect_refused("srv01", object_of(json::object()));
  // A schema may also be a bare boolean; true describes no category and does not let the string
  // pass.
  expect_refused("srv01", true);
  const auto refusal =
      capture->find(Level::Warn, kWalkTarget, "anonymizer: refusing a string the output schema does not mask");
  ASSERT_TRUE(refusal.has_value());
  // The warning has no fields, so the refused string does not get into the log through them.
  EXPECT_TRUE(refusal->fields.empty());

  json top = "srv01";
  ASSERT_TRUE(apply(top, masked_as("pii.hostname")).has_value());
  EXPECT_EQ(top, pseudonym::assign(MaskCategory::Host, "srv01"));
}

// Shared by the tables of accepted and refused inputs; the name shows up in a failure's trace.
struct WalkCase {
  std::string name;
  json value;
  json schema;
};

// Strings pass when a declared property leaves out the category or says "none" or
// "infrastructure". Numbers need no permission, so they pass even where additional members are
// forbidden, and a phone given as a number is not masked. The broken pattern "(" does no harm here
// because the only member is declared and no pattern has to be tried.
TEST_F(ApplyMasksTest, WhatTheSchemaLetsThroughUnchanged) {
  const std::vector<WalkCase> cases = {
      {"declared property without a category", {{"note", "srv01"}}, object_of({{"note", {{"type", "string"}}}})},
      {"array of numbers without items", {{"n", {1, 2, 3}}}, object_of({{"n", {{"type", "array"}}}})},
      {"items true lets objects through", {{"rows", {{{"host", "srv01"}}}}}, object_of({{"rows", {{"items", true}}}})},
      {"none on a string", {{"s", "srv01"}}, object_of({{"s", masked_as("none")}})},
      {"infrastructure on an object",
       {{"o", {{"a", "srv01"}, {"b", {"x"}}}}},
       object_of({{"o", masked_as("infrastructure")}})},
      {"a phone given as a number", {{"p", 79161234567}}, object_of({{"p", masked_as("pii.phone")}})},
      {"x-qel-mask that is a number counts as none", {{"s", "srv01"}}, object_of({{"s", {{"x-qel-mask", 3}}}})},
      {"undeclared numbers under additionalProperties false",
       {{"extra", 5}},
       {{"properties", json::object()}, {"additionalProperties", false}}},
      {"undeclared numbers under additionalProperties true",
       {{"extra", {1, 2}}},
       {{"properties", json::object()}, {"additionalProperties", true}}},
      {"an invalid pattern without undeclared members",
       {{"a", 1}},
       {{"properties", {{"a", json::object()}}}, {"patternProperties", {{"(", json::object()}}}}},
      {"empty strings contain no text", {{"extra", ""}, {"list", {""}}}, json::object()},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_unchanged(c.value, c.schema);
  }
  EXPECT_EQ(rows(), "0");
}

// A string is refused when nothing in the schema speaks for it: an array without usable items, an
// undeclared member, or a category placed on a container that holds text. An undeclared member is
// judged more strictly than a declared one: with the schema {"type": "string"} a declared string
// passes, an undeclared one is refused.
TEST_F(ApplyMasksTest, WhatTheSchemaDoesNotDescribeIsRefused) {
  const std::vector<WalkCase> cases = {
      {"array without items", {{"list", {1, "srv01"}}}, object_of({{"list", {{"type", "array"}}}})},
      {"items that is not an object, string element", {{"list", {"srv01"}}}, object_of({{"list", {{"items", true}}}})},
      {"undeclared member without schema", {{"extra", "srv01"}}, object_of(json::object())},
      {"additionalProperties false",
       {{"extra", {{"deep", "srv01"}}}},
       {{"properties", json::object()}, {"additionalProperties", false}}},
      {"additionalProperties true", {{"extra", "srv01"}}, {{"additionalProperties", true}}},
      {"undeclared string whose schema has no category",
       {{"extra", "srv01"}},
       {{"additionalProperties", {{"type", "string"}}}}},
      {"undeclared object with a closed schema and an unknown member",
       {{"extra", {{"known", "srv01"}, {"other", "x"}}}},
       {{"additionalProperties", {{"properties", {{"known", masked_as("pii.hostname")}}}}}}},
      {"undeclared array whose schema has no object items",
       {{"extra", {"srv01"}}},
       {{"additionalProperties", {{"items", true}}}}},
      {"freetext on a container with text", {{"f", {"srv01"}}}, object_of({{"f", masked_as("freetext")}})},
      {"category on an object with text", {{"h", {{"x", "srv01"}}}}, object_of({{"h", masked_as("pii.hostname")}})},
      {"node that is not an object", {{"h", "srv01"}}, object_of({{"h", true}})},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    expect_refused(c.value, c.schema);
  }
}

TEST_F(ApplyMasksTest, TheCheckOfAnUndeclaredMemberComesBeforeItIsMasked) {
  json value = {{"extra", {{"known", "srv01"}, {"other", "x"}}}};
  expect_refused(value, {{"additionalProperties", {{"properties", {{"known", masked_as("pii.hostname")}}}}}});
  // "known" sorts before "other" and has a category, so masking while checking would already have
  // stored srv01. No row means the whole member was checked first.
  EXPECT_EQ(rows(), "0");
}

TEST_F(ApplyMasksTest, MemberNamesAreNeverMasked) {
  json value = {{"users", {{"ivanov", {{"host", "srv01"}}}, {"petrov", {{"host", "srv02"}}}}}};
  // The user names are keys here, matched through additionalProperties, and keys stay as they are.
  // Inside each user the schema is closed except for the host.
  const json schema =
      object_of({{"users",
                  {{"additionalProperties",
                    {{"properties", {{"host", masked_as("pii.hostname")}}}, {"additionalProperties", false}}}}}});
  const auto found = apply(value, schema);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(value, (json{{"users",
                          {{"ivanov", {{"host", pseudonym::assign(MaskCategory::Host, "srv01")}}},
                           {"petrov", {{"host", pseudonym::assign(MaskCategory::Host, "srv02")}}}}}}));
  EXPECT_EQ(found->size(), 2u);
}

TEST_F(ApplyMasksTest, NoneWalksAnObjectWithTheSameNode) {
  json value = {{"o", {{"h", "srv01"}, {"n", "note"}}}};
  // On an object, "none" does not end the walk: the properties of the same node still apply, so
  // "h" is masked and "n" passes.
  const json schema = object_of(
      {{"o", {{"x-qel-mask", "none"}, {"properties", {{"h", masked_as("pii.hostname")}, {"n", json::object()}}}}}});
  ASSERT_TRUE(apply(value, schema).has_value());
  EXPECT_EQ(value, (json{{"o", {{"h", pseudonym::assign(MaskCategory::Host, "srv01")}, {"n", "note"}}}}));
}

TEST_F(ApplyMasksTest, ArraysAreMaskedElementByElement) {
  json value = {{"hosts", {"srv01", "", 7, "srv02"}}};
  const auto found = apply(value, object_of({{"hosts", {{"items", masked_as("pii.hostname")}}}}));
  ASSERT_TRUE(found.has_value());
  // The empty string and the number keep their places, so positions in the array do not shift.
  EXPECT_EQ(value["hosts"], (json{pseudonym::assign(MaskCategory::Host, "srv01"), "", 7,
                                  pseudonym::assign(MaskCategory::Host, "srv02")}));
  ASSERT_EQ(found->size(), 2u);
  // Findings follow the order of the elements, with nothing recorded for those that were skipped.
  EXPECT_EQ((*found)[0].real_value, "srv01");
  EXPECT_EQ((*found)[1].real_value, "srv02");
}

TEST_F(ApplyMasksTest, AnUnknownCategoryRefusesTheResult) {
  qel_observability::testing::ScopedCapture capture;
  // The second value is a number, which a valid category would let through. It is refused as well,
  // so a misspelt category is noticed whatever data arrives.
  for (const json& value : {json{{"h", "srv01"}}, json{{"h", 5}}}) {
    json copy = value;
    const auto result = apply(copy, object_of({{"h", masked_as("pii.hostnme")}}));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind(), AnonymizerError::Kind::UnknownMaskCategory);
    EXPECT_EQ(to_string(result.error()), "anonymizer unknown mask category: pii.hostnme");
  }
  const auto warning =
      capture->find(Level::Warn, kWalkTarget, "anonymizer: unknown x-qel-mask category — refusing the result");
  ASSERT_TRUE(warning.has_value());
  // The warning names the category as the schema spells it, which is what a schema's author needs
  // to find the mistake.
  EXPECT_EQ(warning->field_text("category"), "pii.hostnme");
}

TEST_F(ApplyMasksTest, APersonsFieldsShareOnePseudonym) {
  const json schema = object_of(
      {{"fio", masked_as("pii.fio")}, {"login", masked_as("pii.user_login")}, {"host", masked_as("pii.hostname")}});
  json value = {{"fio", "Иванов Иван"}, {"login", "ivanov"}, {"host", "srv01"}};
  const auto found = apply(value, schema);
  ASSERT_TRUE(found.has_value());
  // The joined key holds the distinct texts in byte order with a control character between them,
  // so it does not depend on which field holds which text. The Latin name sorts first here, since
  // the Cyrillic letters begin with a higher byte.
  const std::string joined = std::string("Иванов Иван") < "ivanov" ? "Иванов Иван\x1fivanov" : "ivanov\x1fИванов Иван";
  const auto row = row_of(joined, MaskCategory::User);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->pseudonym, pseudonym::assign(MaskCategory::User, joined));
  EXPECT_EQ(value["fio"], row->pseudonym);
  EXPECT_EQ(value["login"], row->pseudonym);
  // Each field keeps a finding of its own with its own real text; the two differ in that text and
  // share the pseudonym. The host beside them is not drawn into the person.
  EXPECT_EQ(*found,
            (std::vector<MaskFinding>{
                {"Иванов Иван", row->pseudonym, FindingSource::Schema, MaskCategory::User},
                {"ivanov", row->pseudonym, FindingSource::Schema, MaskCategory::User},
                {"srv01", pseudonym::assign(MaskCategory::Host, "srv01"), FindingSource::Schema, MaskCategory::Host},
            }));

  // Both fields hold one text, so there is nothing to join, and the pseudonym is the plain one of
  // "ivanov" rather than that of a doubled key.
  json same = {{"fio", "ivanov"}, {"login", "ivanov"}};
  ASSERT_TRUE(apply(same, schema).has_value());
  EXPECT_EQ(same["fio"], pseudonym::assign(MaskCategory::User, "ivanov"));
  EXPECT_EQ(same["login"], same["fio"]);
}

TEST_F(ApplyMasksTest, PatternPropertiesChooseOneSchemaPerMember) {
  const json host = masked_as("pii.hostname");
  json value = {{"host_1", "srv01"}, {"user_1", "ivanov"}};
  ASSERT_TRUE(
      apply(value, {{"patternProperties", {{"^host_", host}, {"^user_", masked_as("pii.user_login")}}}}).has_value());
  EXPECT_EQ(value, (json{{"host_1", pseudonym::assign(MaskCategory::Host, "srv01")},
                         {"user_1", pseudonym::assign(MaskCategory::User, "ivanov")}}));

  // Both patterns lead to the same schema, and the result is still refused: the number of matching
  // patterns decides, not whether they disagree.
  expect_refused(json{{"host_1", "srv01"}}, {{"patternProperties", {{"^host", host}, {"_1$", host}}}},
                 "patternProperties matched one key more than once");
  // The member is undeclared, so the patterns have to be tried and the broken one counts, even
  // though the value is a number.
  expect_refused(json{{"x", 1}}, {{"patternProperties", {{"(", host}}}}, "patternProperties regex is invalid: (");
}

TEST_F(ApplyMasksTest, APatternSearchTheEngineGivesUpOnRefusesTheResult) {
  // Forty letters that fit the nested repetition and a last one that does not force the engine
  // into exponential backtracking. An abandoned search must not count as a match, because the
  // schema behind this pattern would let the string through.
  const std::string name = std::string(40, 'a') + "b";
  expect_refused(json{{name, "srv01"}}, {{"patternProperties", {{"^(a+)+$", masked_as("none")}}}});
}

TEST_F(ApplyMasksTest, FreeTextFindsPatternsInOrder) {
  json value = {{"msg", "write ivan@example.com, ИНН 7707083893"}};
  const auto found = apply(value, object_of({{"msg", masked_as("freetext")}}));
  ASSERT_TRUE(found.has_value());
  const std::string email = pseudonym::assign(MaskCategory::Email, "ivan@example.com");
  const std::string inn = pseudonym::assign(MaskCategory::Inn, "7707083893");
  EXPECT_EQ(value["msg"], "write " + email + ", ИНН " + inn);
  // Findings come in the order of the text, and each names the value without the words around it;
  // the label before the number is not part of it.
  EXPECT_EQ(*found, (std::vector<MaskFinding>{{"ivan@example.com", email, FindingSource::Freetext, MaskCategory::Email},
                                              {"7707083893", inn, FindingSource::Freetext, MaskCategory::Inn}}));
  EXPECT_EQ(row_of("ivan@example.com", MaskCategory::Email)->source, "regex");
}

// 1798645465 is a Unix time whose last digit is also a valid INN check digit.
TEST_F(ApplyMasksTest, FreeTextKeepsReferencesAndTheirTimesButMasksInns) {
  // The same digits are used in each case, so the surroundings alone decide. Within a metrics
  // reference they stay, and also elsewhere in a text that holds such a reference. The label "ИНН"
  // before the number outweighs that, and a number with neither is masked.
  const std::string inn = pseudonym::assign(MaskCategory::Inn, "1798645465");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Ссылка на ряд: qel-metrics:8:1798645465:1798649065:60.", "Ссылка на ряд: qel-metrics:8:1798645465:1798649065:60."},
      {"с 1798645465 по 1798649065 (qel-metrics:8:1798645465:1798649065:60)",
       "с 1798645465 по 1798649065 (qel-metrics:8:1798645465:1798649065:60)"},
      {"время 1798645465", "время " + inn},
      {"ИНН 1798645465, qel-metrics:8:1798645465:1798649065:60", "ИНН " + inn + ", qel-metrics:8:1798645465:1798649065:60"},
      {"ИНН:1798645465", "ИНН:" + inn},
  };
  for (const auto& [text, masked] : cases) {
    const auto found = apply_masks::mask_freetext(text, mapping_db());
    ASSERT_TRUE(found.has_value()) << text;
    EXPECT_EQ(found->text, masked) << text;
  }
}

// Of both lengths, their check digits holding.
constexpr std::array<std::string_view, 3> kInns = {"7707083893", "500100732259", "1798645465"};

// The log mask once an answer has hidden them: the mapping knows them.
void know_the_inns(AdapterLogMaskRegistry& log_mask) {
  // Registered as known pairs, these numbers would be replaced by plain lookup, so keeping one in
  // a log line takes an explicit exception.
  std::vector<RemaskPair> pairs;
  for (const std::string_view inn : kInns) pairs.push_back({pseudonym::assign(MaskCategory::Inn, inn), std::string(inn)});
  log_mask.register_unmasked_pairs(pairs);
}

// A time's unit after a number is a unit whole («сек», «мин», «ч») or in
// its word's forms («секунды», «минут»); a bare «с» and a word that only
// begins as a unit («человек») are none.
TEST_F(ApplyMasksTest, ATimesUnitAfterANumberKeepsItWholeOnBothRoads) {
  // The label "ИНН" wins over a unit after the number, as the last case shows. The unit may also
  // follow a no-break space or end with a full stop.
  const std::string inn = pseudonym::assign(MaskCategory::Inn, "7707083893");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"прошло 7707083893 сек", "прошло 7707083893 сек"},
      {"прошло 7707083893 сек.", "прошло 7707083893 сек."},
      {"ждали 7707083893 секунд, 7707083893 секунды", "ждали 7707083893 секунд, 7707083893 секунды"},
      {"7707083893 мин, 7707083893 минуты, 7707083893\u00a0ч", "7707083893 мин, 7707083893 минуты, 7707083893\u00a0ч"},
      {"Контрагент 7707083893 с 2020 года", "Контрагент " + inn + " с 2020 года"},
      {"7707083893 человек, 7707083893 минск", inn + " человек, " + inn + " минск"},
      {"ИНН 7707083893 сек", "ИНН " + inn + " сек"},
  };
  AdapterLogMaskRegistry log_mask;
  know_the_inns(log_mask);
  // Both roads must give the same text; otherwise a number kept in an answer would be hidden in
  // the log about it, or the other way round.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(masked(text), expected) << text;
    EXPECT_EQ(log_mask.mask_line(text), expected) << text;
  }
}

// The generator casts a number from 0 to 5 to this type, so a spelling added here also needs the
// modulo there changed and a case in spelt.
enum class Spelling { Snake, UpperSnake, Kebab, Dotted, Camel, Pascal };

// Expects a non-empty word that begins with a lower-case ASCII letter; the shift would turn other
// characters into something else.
std::string capitalized(std::string_view word) {
  std::string out(word);
  out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

// Shifts each character without a check, so the words must consist of lower-case ASCII letters, as
// both word lists do.
std::string upper(std::string_view word) {
  std::string out(word);
  for (char& c : out) c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The words "last" and "ts" become last_ts, LAST_TS, last-ts, last.ts, lastTs or LastTs.
std::string spelt(const std::vector<std::string_view>& words, Spelling spelling) {
  std::string key;
  for (std::size_t i = 0; i < words.size(); ++i) {
    switch (spelling) {
      case Spelling::Snake: key += (i > 0 ? "_" : "") + std::string(words[i]); break;
      case Spelling::UpperSnake: key += (i > 0 ? "_" : "") + upper(words[i]); break;
      case Spelling::Kebab: key += (i > 0 ? "-" : "") + std::string(words[i]); break;
      case Spelling::Dotted: key += (i > 0 ? "." : "") + std::string(words[i]); break;
      case Spelling::Camel: key += i > 0 ? capitalized(words[i]) : std::string(words[i]); break;
      case Spelling::Pascal: key += capitalized(words[i]); break;
    }
  }
  return key;
}

struct Generated {
  std::string text;
  // A view into the constant array of numbers, so it stays valid when the struct is returned or
  // copied.
  std::string_view inn;
  bool names_a_time = false;
};

// One to three words, a time's among them or none; words that hold a
// time's word only inside them («format», «data», «updated», «msgs»).
Generated generate(std::mt19937& random) {
  static constexpr std::array<std::string_view, 8> kTimeWords = {"ts", "time", "timestamp", "epoch",
                                                                 "at", "ms",   "sec",       "date"};
  static constexpr std::array<std::string_view, 10> kOtherWords = {"format", "data",  "status", "updated", "latest",
                                                                   "items",  "msgs",  "attach", "last",    "event"};
  static constexpr std::array<std::string_view, 5> kForms = {"{}={}", "{}: {}", "\"{}\": {}", "{}='{}'", "{} = {}"};
  // Taking the remainder directly, without a library distribution, gives the same picks on every
  // standard library, so a printed seed reproduces its case anywhere.
  const auto pick = [&random](const auto& from) { return from[random() % from.size()]; };
  std::vector<std::string_view> words(1 + random() % 3);
  for (std::string_view& word : words) word = pick(kOtherWords);
  Generated out{.inn = pick(kInns), .names_a_time = random() % 2 == 0};
  // The time's word replaces one that was already picked, so it can stand at any place in the key
  // and the number of words stays between one and three.
  if (out.names_a_time) words[random() % words.size()] = pick(kTimeWords);
  const std::string key = spelt(words, static_cast<Spelling>(random() % 6));
  // The inner format is picked at run time and so needs fmt::runtime; the fixed words around it
  // put the pair in the middle of a line.
  out.text = fmt::format("запись {}; конец", fmt::format(fmt::runtime(pick(kForms)), key, out.inn));
  return out;
}

// Generated keys (fixed seed; each case replays from the seed it prints):
// a key with a time's word keeps its number whole in the result masker and
// in the log mask that knows the number as a taxpayer's; a key without one
// leaves the number a taxpayer number on both roads.
TEST_F(ApplyMasksTest, AKeyNamesATimeByItsWordsInAnySpelling) {
  // Each round seeds a generator of its own from this base, so a failing case can be repeated
  // without running those before it.
  constexpr std::uint32_t kSeed = 20261231;
  AdapterLogMaskRegistry log_mask;
  know_the_inns(log_mask);
  for (std::uint32_t n = 0; n < 400; ++n) {
    std::mt19937 random(kSeed + n);
    const Generated c = generate(random);
    const std::string inn = pseudonym::assign(MaskCategory::Inn, c.inn);
    std::string hidden = c.text;
    // The first occurrence is the right one, since neither the keys nor the words around them
    // contain digits.
    hidden.replace(hidden.find(c.inn), c.inn.size(), inn);
    const std::string expected = c.names_a_time ? c.text : hidden;
    const std::string by_masker = masked(c.text);
    const std::string by_log_mask = log_mask.mask_line(c.text);
    // Stops at the first mismatch instead of reporting hundreds of similar ones; the message holds
    // the seed and the text.
    ASSERT_EQ(by_masker, expected) << "seed " << kSeed + n << ": " << c.text;
    ASSERT_EQ(by_log_mask, expected) << "seed " << kSeed + n << ": " << c.text;
  }
}

// A text the schema names the program's own figures keeps its numbers
// whole, whatever their unit or none, and is masked of everything else; an
// outside text beside it is judged by the INN rule.
TEST_F(ApplyMasksTest, TheProgramsOwnFiguresAreNoTaxpayerNumbers) {
  // The object form of the mask is needed here, because the plain string "freetext" has no place
  // for the figures setting.
  const json own = {{"x-qel-mask", {{"category", "freetext"}, {"figures", "own"}}}};
  json value = {{"digest", "Минимум 7707083893 с, максимум 500100732259; ivan@example.ru"},
                {"note", "Контрагент 7707083893 с 2020 года"}};
  const auto found = apply(value, object_of({{"digest", own}, {"note", masked_as("freetext")}}));
  ASSERT_TRUE(found.has_value());
  const std::string email = pseudonym::assign(MaskCategory::Email, "ivan@example.ru");
  // The bare "с" is no unit and the second number has none at all, so it is the setting alone that
  // keeps them. The address in the same text is masked as usual.
  EXPECT_EQ(value["digest"], "Минимум 7707083893 с, максимум 500100732259; " + email);
  // The setting belongs to one property: the same number in the neighbouring text is still treated
  // as a taxpayer number.
  EXPECT_EQ(value["note"], "Контрагент " + pseudonym::assign(MaskCategory::Inn, "7707083893") + " с 2020 года");
  EXPECT_EQ(apply_masks::figures_of(&own), apply_masks::Figures::Own);
  // A missing mask node counts as outside text, which is the stricter reading.
  EXPECT_EQ(apply_masks::figures_of(nullptr), apply_masks::Figures::Outside);
}

TEST_F(ApplyMasksTest, FreeTextKeepsUnitNamesAndMasksAddresses) {
  for (const auto& row : qel_observability::testing::kEmailLikeTexts) {
    json value = {{"msg", row.text}};
    const auto found = apply(value, object_of({{"msg", masked_as("freetext")}}));
    ASSERT_TRUE(found.has_value()) << row.text;
    std::vector<std::string> emails;
    for (const auto& f : *found) {
      // Findings of other categories are left out, so a row of the table speaks for addresses
      // alone.
      if (f.category == MaskCategory::Email) emails.push_back(f.real_value);
    }
    // An empty address in the table means that nothing in the text may be taken for one, as with
    // unit names that contain an "@".
    EXPECT_EQ(emails, row.address.empty() ? std::vector<std::string>{} : std::vector<std::string>{std::string(row.address)})
        << row.text;
  }
}

TEST_F(ApplyMasksTest, FreeTextHidesSecretsWithoutARow) {
  const auto masked = apply_masks::mask_freetext("login with password=hunter22", mapping_db());
  ASSERT_TRUE(masked.has_value());
  // The key before the equals sign stays readable; just the value after it is replaced.
  EXPECT_EQ(masked->text, "login with password=[скрыто: секрет]");
  EXPECT_EQ(rows(), "0");
}

TEST_F(ApplyMasksTest, AStoreFailureEndsTheWalk) {
  // With the table gone, the lookup of the first marked string fails. The walk must report that as
  // a database error and not return the value unmasked.
  exec("DROP TABLE mapping_aliases");
  json value = {{"h", "srv01"}};
  const auto result = apply(value, object_of({{"h", masked_as("pii.hostname")}}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind(), AnonymizerError::Kind::Db);
}

// A mask is judged on the text that leaves: where a hidden span leaves a
// known value standing whole beside its placeholder in some reading of the
// text, that value is hidden too; a value a letter still continues stays.
TEST(MaskBesideSpan, AKnownValueAHiddenSpanLeavesStandingWholeIsHiddenToo) {
  const std::vector<RemaskPair> hosts = {{"host_1a2b3c4d", "srv-1c-01"}};
  const auto built = remasker::build(hosts, {}, remasker::kWholeWordBelow);
  // Built straight from a pair without a database, which is why this case does not use the
  // fixture.
  ASSERT_TRUE(built.has_value());
  const Remasker* mask = &*built;
  const std::string hidden(kSecretReplacement);
  for (const auto& [text, expected] : std::vector<std::pair<std::string, std::string>>{
           {"token:c'a\\u0073rv-1c-01", "token:" + hidden + "host_1a2b3c4d"},
           {"token:ca\\u0073rv-1c-01", "token:" + hidden},
           {"a\\u0073rv-1c-01 and srv-1c-01x", "a\\u0073rv-1c-01 and srv-1c-01x"},
           {"node srv-1c-01 up, token:c'a\\u0073rv-1c-01", "node host_1a2b3c4d up, token:" + hidden + "host_1a2b3c4d"}}) {
    // The masks are passed as a span of pointers, so the address of this one pointer serves as a
    // list of length 1.
    EXPECT_EQ(apply_masks::mask_known_and_secrets(std::span(&mask, 1), text), expected) << text;
  }
}

}  // namespace
