/*
 * Checks the lookup and replacement layer beneath the payload operations: unmask_text returns a
 * new text with the pseudonyms it used, unmask_value rewrites a JSON value in place, and
 * find_by_pseudonym reads a single row. The fixture seeds four rows and runs each call on the
 * locked store connection. The tests fix the matching rules first, then what happens when the
 * store fails, and finally that a lookup changes nothing in the store.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using namespace qel_exec_core::anonymizer::contour_reverse;
using nlohmann::json;
using Strings = std::vector<std::string>;

// The sample pseudonyms of the store the service's texts are read against.
class ReverseTextTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  // The User and OsUser rows share the same digits on purpose: "user_0a1b2c3d" is a suffix of
  // "os_user_0a1b2c3d", so a wrong matching order would show up.
  ReverseTextTest() {
    seed(MaskCategory::Host, "host_1a2b3c4d", "srv-1c-01");
    seed(MaskCategory::User, "user_0a1b2c3d", "Иванов И.И.");
    seed(MaskCategory::OsUser, "os_user_0a1b2c3d", "CORP\\svc_1c");
    seed(MaskCategory::Path, "path_00ff00ff", "C:\\1C\\logs");
  }

  std::expected<UnmaskedText, AnonymizerError> unmask(std::string text) {
    return locked([text](sqlite3* connection) { return unmask_text(text, connection); });
  }

  // A json lvalue binds here exactly, while string literals and std::string go to the overload
  // above. On success the caller's value has been changed and the result lists the pseudonyms
  // used.
  std::expected<Strings, AnonymizerError> unmask(json& value) {
    return locked([&value](sqlite3* connection) { return unmask_value(value, connection); });
  }
};

TEST_F(ReverseTextTest, KnownPseudonymsBecomeTheirRealValues) {
  struct Case {
    std::string text;
    std::string expected;
    Strings used;
  };
  // The used list has no repeats and is sorted, not in order of appearance: the path comes first
  // in its text, yet host_1a2b3c4d is listed first. A match takes exactly eight lowercase hex
  // digits, so in "user_0a1b2c3d9" the final 9 is left behind the value.
  const std::vector<Case> cases = {
      {"кластер host_1a2b3c4d", "кластер srv-1c-01", {"host_1a2b3c4d"}},
      {"host_1a2b3c4d и снова host_1a2b3c4d", "srv-1c-01 и снова srv-1c-01", {"host_1a2b3c4d"}},
      // The longer pseudonym is one match, replaced before the shorter one of the same digits.
      {"os_user_0a1b2c3d", "CORP\\svc_1c", {"os_user_0a1b2c3d"}},
      {"user_0a1b2c3d и os_user_0a1b2c3d", "Иванов И.И. и CORP\\svc_1c", {"os_user_0a1b2c3d", "user_0a1b2c3d"}},
      // Inside longer words the pseudonym is still replaced in place.
      {"user_0a1b2c3d9", "Иванов И.И.9", {"user_0a1b2c3d"}},
      {"xuser_0a1b2c3d", "xИванов И.И.", {"user_0a1b2c3d"}},
      {"path_00ff00ff\\1Cv8.log,host_1a2b3c4d", "C:\\1C\\logs\\1Cv8.log,srv-1c-01", {"host_1a2b3c4d", "path_00ff00ff"}},
      // Not pseudonyms, or not known: left as the service wrote them.
      {"user_0A1B2C3D", "user_0A1B2C3D", {}},
      {"host_1a2b3c4", "host_1a2b3c4", {}},
      {"secret_0a1b2c3d", "secret_0a1b2c3d", {}},
      {"host_deadbeef на host_1a2b3c4d", "host_deadbeef на srv-1c-01", {"host_1a2b3c4d"}},
      {"[скрыто: секрет]", "[скрыто: секрет]", {}},
      {"", "", {}},
  };
  for (const Case& c : cases) {
    const auto unmasked = unmask(c.text);
    // The result is dereferenced below, so a failed call has to end the test here.
    ASSERT_TRUE(unmasked.has_value()) << c.text << ": " << to_string(unmasked.error());
    EXPECT_EQ(unmasked->text, c.expected) << c.text;
    EXPECT_EQ(unmasked->pseudonyms, c.used) << c.text;
  }
}

TEST_F(ReverseTextTest, AStoreFailureFailsTheTextButATextWithoutPseudonymsNeverReadsTheStore) {
  // With the table renamed, any query against it fails. The first text can then succeed only if no
  // lookup is made.
  exec("ALTER TABLE mapping_aliases RENAME TO mapping_aliases_gone");
  // Both candidates miss the pattern, one by its hyphen and the other by its uppercase digits.
  const auto plain = unmask("нет псевдонимов: host-1a2b3c4d, user_0A1B2C3D");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->text, "нет псевдонимов: host-1a2b3c4d, user_0A1B2C3D");

  const auto failed = unmask("кластер host_1a2b3c4d");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), AnonymizerError::Kind::Db);
}

TEST_F(ReverseTextTest, ARowThatCannotBeReadIsAStoreFailureNotAnUnknownPseudonym) {
  seed_broken_row("host_0badc0de");
  // The first pseudonym is readable, but the call returns an error and no partly restored text.
  const auto failed = unmask("host_1a2b3c4d host_0badc0de");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), AnonymizerError::Kind::Db);
}

// Keys are left alone even when they equal a known pseudonym, and such a key is not counted as
// used. Numbers, null and booleans pass through unchanged.
TEST_F(ReverseTextTest, EveryStringOfAValueIsUnmaskedButNoKey) {
  json value = {
      {"host_1a2b3c4d", "ключ не трогаем"},
      {"list", {"host_1a2b3c4d", 7, nullptr, true, {{"deep", {"user_0a1b2c3d"}}}}},
      {"n", 1.5},
      {"unknown", "host_deadbeef"},
  };
  const auto used = unmask(value);
  ASSERT_TRUE(used.has_value());
  EXPECT_EQ(*used, (Strings{"host_1a2b3c4d", "user_0a1b2c3d"}));
  EXPECT_EQ(value, (json{
                       {"host_1a2b3c4d", "ключ не трогаем"},
                       {"list", {"srv-1c-01", 7, nullptr, true, {{"deep", {"Иванов И.И."}}}}},
                       {"n", 1.5},
                       {"unknown", "host_deadbeef"},
                   }));
}

TEST_F(ReverseTextTest, OnePassReplacesWhatTheServiceWroteAndNeverWhatARealValueBrings) {
  // This real value contains another known pseudonym. Replacing row by row over the whole text
  // could turn it into "Иванов И.И.-box"; a single pass over the original text leaves it as
  // stored.
  seed(MaskCategory::Host, "host_0e0e0e0e", "user_0a1b2c3d-box");
  seed(MaskCategory::User, "user_0b0b0b0b", "Петров П.П.");
  struct Case {
    std::string text;
    std::string expected;
  };
  // For "os_user_0b0b0b0b" the longer form has no row, so the match falls back to "user_0b0b0b0b"
  // inside it and the prefix "os_" remains.
  const std::vector<Case> cases = {
      // A real value that reads like a pseudonym stays as stored.
      {"host_0e0e0e0e и user_0a1b2c3d", "user_0a1b2c3d-box и Иванов И.И."},
      // Inside an unknown longer pseudonym a known shorter one is still replaced in place.
      {"os_user_0b0b0b0b", "os_Петров П.П."},
      {"os_user_0a1b2c3d user_0a1b2c3d", "CORP\\svc_1c Иванов И.И."},
  };
  for (const Case& c : cases) {
    const auto unmasked = unmask(c.text);
    ASSERT_TRUE(unmasked.has_value()) << c.text;
    EXPECT_EQ(unmasked->text, c.expected) << c.text;
  }
}

// The string under "a" can be resolved and the failure lies under "b". The caller's value must
// still be untouched, so no replacement may show before every lookup has succeeded.
TEST_F(ReverseTextTest, AFailedLookupLeavesTheWholeValueAsItCame) {
  seed_broken_row("host_0badc0de");
  json value = {{"a", "host_1a2b3c4d"}, {"b", {"user_0a1b2c3d", "host_0badc0de"}}};
  const json before = value;
  const auto used = unmask(value);
  ASSERT_FALSE(used.has_value());
  EXPECT_EQ(used.error().kind(), AnonymizerError::Kind::Db);
  EXPECT_EQ(value, before);
}

TEST_F(ReverseTextTest, TheLookupIsExactAndLeavesTheRowAsItIs) {
  const std::string before = scalar("SELECT last_used_at FROM mapping_aliases WHERE pseudonym = 'host_1a2b3c4d'");
  // Time is moved on so that a lookup which refreshed last_used_at would store a different value
  // and fail the comparison below.
  clock_.advance(std::chrono::hours(1));
  const auto found = locked([](sqlite3* c) { return find_by_pseudonym(c, "host_1a2b3c4d"); });
  ASSERT_TRUE(found.has_value());
  // There are two layers: the outer result says the query worked, the inner one whether a row was
  // found. An unknown pseudonym is therefore a success without a row.
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->real_value, "srv-1c-01");
  EXPECT_EQ((*found)->category, MaskCategory::Host);
  EXPECT_EQ(scalar("SELECT last_used_at FROM mapping_aliases WHERE pseudonym = 'host_1a2b3c4d'"), before);

  // Near misses in case, length and trailing space find nothing, and "%" shows that the argument
  // is not treated as an SQL LIKE pattern.
  for (const char* other : {"HOST_1A2B3C4D", "host_1a2b3c4", "host_1a2b3c4d ", "%"}) {
    const auto missing = locked([other](sqlite3* c) { return find_by_pseudonym(c, other); });
    ASSERT_TRUE(missing.has_value()) << other;
    EXPECT_FALSE(missing->has_value()) << other;
  }
}

}  // namespace
