/*
 * Plants sensitive values in the text that users put around them, passes the result through `mask`
 * of the fixture, and checks both directions of the masking. The first test joins every planted
 * line into one message and searches the masked text for the raw values. The second masks each
 * line alone and follows its pseudonyms back through the `mapping_aliases` table. Both read the
 * same static table, so a new row there is covered by both.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "anonymizer_user_fixture.hpp"
#include "qel_exec_core/db/mapping.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using qel_exec_core::anonymizer::testing::UserMessageTest;

// Values a user might paste into a question, each with the text around it.
struct Planted {
  std::string around;  // "{}" stands for the value
  std::string value;
};

// Some rows need their surrounding words: 1234567890 fails the INN check digit (the last digit
// would have to be 4), yet it must be hidden after "ИНН".
const std::vector<Planted>& corpus() {
  static const std::vector<Planted> planted = {
      {"Пишите на {} или", "ivan.petrov@corp.example.ru"},
      {"копию {}.", "Support@Example.COM"},
      {"звоните {} днём", "+7 (912) 345-67-89"},
      {"или {},", "8 800 555 35 35"},
      {"мобильный {}", "89161234567"},
      {"ИНН организации {}", "7707083893"},
      {"ИП {} ", "500100732259"},
      {"ИНН {} (старый)", "1234567890"},
      {"СНИЛС {}", "112-233-445 95"},
      {"паспорт {} выдан", "4510 123456"},
      {"серия и номер {}", "4509-654321"},
      {"Server=srv-sql01;Database=trade;User Id=sa;Password={};", "Qwerty!23"},
      {"Host=pg01;Port=5432;Username=postgres;Password={};Pooling=true", "my secret pass"},
      {"postgres://admin:{}@pg01.corp.local:5432/trade", "S3cr3tPw"},
      {"1cv8.exe ENTERPRISE /S srv01\\trade /N Администратор /P {} /DisableStartupMessages", "AdminPass1"},
      {"1cv8.exe DESIGNER /P\"{}\"", "pass with blanks"},
      {"пароль: {}", "Парол1Ь"},
      {"ПарольПользователя={}", "hunter2"},
      {"api_key={}", "AbCdEf123456"},
      {"Authorization: Bearer {}", "eyJhbGciOiJIUzI1NiJ9.payload.sig"},
      {"token={}", "0123456789abcdef0123"},
      {R"(тело {"user":"x","password":"{}"})", "json-secret"},
      {R"(лог {\"password\":\"{}\"})", "escaped-secret"},
  };
  return planted;
}

// Fills only the first "{}", and `around` must contain one: without it `find` gives npos and
// `replace` throws std::out_of_range.
std::string placed(const Planted& p) {
  std::string text = p.around;
  return text.replace(text.find("{}"), 2, p.value);
}

TEST_F(UserMessageTest, LetsNoPlantedValueThrough) {
  std::string message = "[[qel-screen from=1714000000 to=1714600000 infobase=trade]]\nВопрос по серверу.\n";
  for (const Planted& p : corpus()) message += placed(p) + "\n";

  const auto result = mask(message);
  ASSERT_TRUE(result.has_value()) << to_string(result.error());
  for (const Planted& p : corpus()) {
    EXPECT_EQ(result->masked_text.find(p.value), std::string::npos) << p.value << " survived in:\n"
                                                                     << result->masked_text;
  }
  // The marker's own numbers must come through unmasked even when the body is full of finds.
  EXPECT_TRUE(result->masked_text.starts_with("[[qel-screen from=1714000000 to=1714600000 infobase=trade]]\n"));
}

TEST_F(UserMessageTest, CanTurnEveryPseudonymBackIntoItsValue) {
  for (const Planted& p : corpus()) {
    const auto result = mask(placed(p));
    ASSERT_TRUE(result.has_value());
    for (const std::string& replacement : result->replacements_used) {
      // The secret replacement is one text shared by all secrets, so it can't lead back to a
      // single value.
      if (replacement == kSecretReplacement) continue;
      const std::string sql = "SELECT real_value FROM mapping_aliases WHERE pseudonym = '" + replacement + "'";
      EXPECT_NE(placed(p).find(scalar(sql)), std::string::npos) << replacement << " for " << p.value;
    }
  }
}

}  // namespace
