/*
 * Pins the fixed contracts of the anonymizer: category names, the mask texts that select a
 * category, keyed pseudonyms and the display texts of errors. The category tests cast plain
 * integers to the enum, so the numeric order of the enumerators is part of what they check.
 * Pseudonyms depend on a key that install_key leaves in force for later assign calls. The digest
 * test therefore installs its own key first, while the attempt test compares results only with one
 * another and holds under whichever key is in force.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
namespace db = qel_exec_core::db;

TEST(MaskCategory, ShortNamesRoundTripThroughTheAliasParser) {
  // The position in this list is the enumerator's numeric value: "host" at index 9 must be the
  // category with code 9. Inserting or reordering enumerators means changing this list in step.
  const std::vector<std::string> names = {"user",     "counterparty", "email",   "phone", "inn", "snils",
                                          "passport", "ws",           "os_user", "host",  "ip",  "path",
                                          "sess",     "job",          "args",    "secret"};
  for (std::size_t code = 0; code < names.size(); ++code) {
    const auto category = static_cast<MaskCategory>(code);
    EXPECT_EQ(short_name(category), names[code]);
    const auto parsed = parse_alias_category(names[code]);
    // Stops the test here on failure, because the next line dereferences the result.
    ASSERT_TRUE(parsed.has_value()) << names[code];
    EXPECT_EQ(*parsed, category);
  }
}

TEST(MaskCategory, AliasParserRefusesOtherTexts) {
  // Matching is exact: no case folding, no trimming, no hyphen for an underscore. "pii.fio" is
  // refused too, since mask texts belong to apply_masks::parse_category.
  for (const std::string text : {"User", "HOST", "", " host", "pii.fio", "os-user"}) {
    const auto parsed = parse_alias_category(text);
    ASSERT_FALSE(parsed.has_value()) << text;
    EXPECT_EQ(parsed.error().kind(), db::ClientDbError::Kind::Validation);
    EXPECT_EQ(parsed.error().text(), "unknown pseudonym category: " + text);
  }
}

TEST(MaskCategory, OnlySecretIsNotAPseudonymCategory) {
  // Runs to kCategoryCount, so a category added to that count must be a pseudonym category or this
  // test has to change.
  for (std::size_t code = 0; code < kCategoryCount; ++code) {
    const auto category = static_cast<MaskCategory>(code);
    EXPECT_EQ(is_pseudonym_category(category), category != MaskCategory::Secret);
  }
}

// An empty expected means that the text must select no category at all.
struct MaskTextCase {
  std::string text;
  std::optional<MaskCategory> expected;
};

TEST(MaskCategory, MaskTextsSelectTheirCategoryExactly) {
  const std::vector<MaskTextCase> cases = {
      {"pii.fio", MaskCategory::User},
      {"pii.user_login", MaskCategory::User},
      {"counterparty", MaskCategory::Counterparty},
      {"pii.email", MaskCategory::Email},
      {"pii.phone", MaskCategory::Phone},
      {"pii.inn", MaskCategory::Inn},
      {"pii.snils", MaskCategory::Snils},
      {"pii.passport", MaskCategory::Passport},
      {"pii.workstation", MaskCategory::Ws},
      {"pii.os_user", MaskCategory::OsUser},
      {"pii.hostname", MaskCategory::Host},
      {"pii.ip_addr", MaskCategory::Ip},
      {"infra.file_path", MaskCategory::Path},
      {"infra.session_uuid", MaskCategory::Sess},
      {"infra.jobid", MaskCategory::Job},
      {"infra.process_args", MaskCategory::Args},
      {"pii.secret", MaskCategory::Secret},
      // Instructions and near misses are no categories.
      {"freetext", std::nullopt},
      {"none", std::nullopt},
      {"infrastructure", std::nullopt},
      {"PII.FIO", std::nullopt},
      {"pii.Hostname", std::nullopt},
      {"host", std::nullopt},
      {"pii.hostname ", std::nullopt},
  };
  for (const MaskTextCase& c : cases) EXPECT_EQ(apply_masks::parse_category(c.text), c.expected) << c.text;
  // There are 17 texts for 16 categories because "pii.fio" and "pii.user_login" both select User.
  // A text added to the table fails here until this count, and ideally the cases above, are
  // extended.
  EXPECT_EQ(mask_texts().size(), 17u);
}

// The key 00 01 … 1f.
pseudonym::InstallationKey counting_key() {
  pseudonym::InstallationKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  return key;
}

TEST(Pseudonym, IsShortNameAndEightHexDigitsOfTheKeyedValueDigest) {
  pseudonym::install_key(counting_key());
  // HMAC-SHA-256 under the key, never the plain digest anyone can compute
  // ("abc" ba7816bf…, the empty input e3b0c442…, "Смирнова Мария" 792d8253…).
  EXPECT_EQ(pseudonym::assign(MaskCategory::User, "abc"), "user_f0133729");
  // An empty value is still hashed and gets a full pseudonym.
  EXPECT_EQ(pseudonym::assign(MaskCategory::Host, ""), "host_d38b4209");
  EXPECT_EQ(pseudonym::assign(MaskCategory::User, "Смирнова Мария"), "user_cd75fef7");
  pseudonym::InstallationKey other = counting_key();
  // Changing a single key byte is enough to change the pseudonym of the same value.
  other[0] = 0xff;
  pseudonym::install_key(other);
  EXPECT_NE(pseudonym::assign(MaskCategory::User, "abc"), "user_f0133729");
  // Puts the counting key back, so that calls after this point do not run under the altered key.
  pseudonym::install_key(counting_key());
  // Only the value is hashed: the category shows only in the prefix.
  const std::string host = pseudonym::assign(MaskCategory::Host, "srv-1c-01");
  const std::string ws = pseudonym::assign(MaskCategory::Ws, "srv-1c-01");
  EXPECT_EQ(host.substr(0, 5), "host_");
  EXPECT_EQ(ws.substr(0, 3), "ws_");
  // The digits start after the prefix, at index 5 for "host_" and 3 for "ws_".
  EXPECT_EQ(host.substr(5), ws.substr(3));
  EXPECT_EQ(pseudonym::assign(MaskCategory::Ws, "srv-1c-01"), ws);
}

TEST(Pseudonym, AnotherAttemptKeepsTheFormatAndDiffers) {
  // Seeded with the first pseudonym, so each of the 20 attempts must differ from it as well as
  // from the others.
  std::set<std::string> seen{pseudonym::assign(MaskCategory::Sess, "value")};
  for (std::uint32_t attempt = 1; attempt <= 20; ++attempt) {
    const std::string again = pseudonym::assign_again(MaskCategory::Sess, "value", attempt);
    // 13 is the five characters of "sess_" plus eight hex digits.
    ASSERT_EQ(again.size(), 13u);
    EXPECT_EQ(again.substr(0, 5), "sess_");
    EXPECT_EQ(again.find_first_not_of("0123456789abcdef", 5), std::string::npos) << again;
    EXPECT_TRUE(seen.insert(again).second) << again;
    // The same attempt number gives the same text again, so a retry is repeatable.
    EXPECT_EQ(pseudonym::assign_again(MaskCategory::Sess, "value", attempt), again);
  }
  // The value and its attempt are not confused with a longer value.
  EXPECT_NE(pseudonym::assign_again(MaskCategory::Sess, "a\n1", 2),
            pseudonym::assign_again(MaskCategory::Sess, "a", 12));
}

TEST(AnonymizerError, DisplayTexts) {
  EXPECT_EQ(to_string(AnonymizerError::schema("x")), "anonymizer schema error: x");
  EXPECT_EQ(to_string(AnonymizerError::unknown_mask_category("pii.x")), "anonymizer unknown mask category: pii.x");
  EXPECT_EQ(to_string(AnonymizerError::internal("y")), "anonymizer internal error: y");
  EXPECT_EQ(to_string(AnonymizerError::remask("remask expression did not compile")),
            "anonymizer remask failed: remask expression did not compile");
  const AnonymizerError inner = AnonymizerError::db(db::ClientDbError::validation("bad"));
  EXPECT_EQ(inner.kind(), AnonymizerError::Kind::Db);
  // Must hold before the pointer is dereferenced below; the outer text is a prefix followed by the
  // inner error's own text.
  ASSERT_NE(inner.db_error(), nullptr);
  EXPECT_EQ(to_string(inner), "anonymizer db error: " + db::to_string(*inner.db_error()));
}

}  // namespace
