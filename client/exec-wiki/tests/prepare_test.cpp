// A queued page turned into the texts that are sent: the size limits, the
// secrets hidden, and the shape checks after masking.
#include <gtest/gtest.h>

#include <qel_exec_proto/testing/run_to_end.hpp>

#include <set>

#include "fixture.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_wiki/wiki/restored_spans.hpp"
#include "qel_exec_wiki/wiki_sync.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace sync = wiki_sync;

// The count is of pieces, not bytes: 32'769 times the two-byte "я" makes 65'538 bytes.
std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class PreparePage : public WikiDb {
 protected:
  // The prepared texts, or the reason the page is not sent.
  std::expected<sync::PreparedPage, std::string> prepare(std::string title, std::string body,
                                                         std::string_view key = "") {
    release_lock();
    sync::SyncQueueItem item;
    item.title = std::move(title);
    item.body = std::move(body);
    // Preparing has two stages: a coroutine run to its end on io_, then finish_page, which takes
    // over the first stage's result. Either may refuse, and both errors come back as plain text,
    // so a test using this helper sees the reason but not the stage.
    auto premasked = qel_exec_proto::testing::run_to_end(io_, sync::premask_page(deps_, item, key));
    if (!premasked) return std::unexpected(premasked.error().text);
    auto page = sync::finish_page(std::move(*premasked), nullptr);
    if (!page) return std::unexpected(page.error().text);
    return std::move(*page);
  }

  boost::asio::io_context io_;
  outbound_mask::OutboundDeps deps_{shared_, std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(20),
                                    clock_, random_};
};

TEST_F(PreparePage, LimitsHoldBeforeAndAfterMasking) {
  struct Case {
    std::string what;
    std::string title;
    std::string body;
    std::optional<std::string> refusal;  // none: sent
  };
  // The size limits count bytes: 65'536 for the body and 2'048 for the title, so 1'025 two-byte
  // letters (2'050 bytes) are too large. The title also has a limit in characters: 512 letters
  // pass, while 513 take only 1'026 bytes and are still refused, with a different reason. Empty
  // texts share that second reason.
  const std::vector<Case> cases = {
      {"a body of exactly 64 KiB", "Заголовок", std::string(65'536, 'x'), std::nullopt},
      {"one byte more", "Заголовок", std::string(65'537, 'x'), "page_too_large"},
      {"two-byte characters past the limit", "Заголовок", repeat("я", 32'769), "page_too_large"},
      {"a title over 2 KiB", repeat("т", 1'025), "текст", "page_too_large"},
      {"a title of 512 characters", repeat("т", 512), "текст", std::nullopt},
      {"the trigger's cut of a longer title", repeat("т", 513), "текст", "invalid_page"},
      {"an empty title", "", "текст", "invalid_page"},
      {"an empty body", "Заголовок", "", "invalid_page"},
  };
  for (const auto& c : cases) {
    const auto page = prepare(c.title, c.body);
    if (c.refusal) {
      // Has to be an ASSERT: reading error() from a result that holds a page is undefined.
      ASSERT_FALSE(page.has_value()) << c.what;
      EXPECT_EQ(page.error(), *c.refusal) << c.what;
    } else {
      // The streamed message is evaluated only when the check fails, so error() is not touched for
      // a page that was prepared.
      EXPECT_TRUE(page.has_value()) << c.what << ": " << page.error();
    }
  }
}

TEST_F(PreparePage, TheKeyAndTenantTokensAreHidden) {
  const std::string key = "abcdefgh.0123456789abcdef0123456789abcdef";
  // The key stands once in the title and twice in a row in the body, so the replacement must cover
  // every occurrence and need no separator between two of them.
  const auto page = prepare("Ключ " + key, "токен qel_tk_Ab-9_z! и qel_tk_ и " + key + key, key);
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(page->title, "Ключ [секрет]");
  // The token ends before "!", after taking in letters, digits, the hyphen and the underscore. The
  // bare prefix with nothing behind it is not a token and stays.
  EXPECT_EQ(page->body, "токен [секрет]! и qel_tk_ и [секрет][секрет]");
  // Without a key only tokens are hidden.
  const auto without_key = prepare("Заголовок", "текст " + key);
  ASSERT_TRUE(without_key.has_value());
  // The key is found by the value passed in, not by its shape, so the same text stays when no key
  // is given.
  EXPECT_EQ(without_key->body, "текст " + key);
}

// A page the service wrote goes as written, its values in the clear too, but
// a secret the program holds is hidden in it all the same.
TEST_F(PreparePage, AServicePageKeepsItsClearTextAndHidesTheProgramsSecrets) {
  const std::string secret = "Pr0gram-Secret-7x";
  // The pair has the replacement first and the secret second, and it must be registered before
  // premask_page runs.
  qel_exec_core::anonymizer::adapter_log_mask::registry().register_unmasked_pairs(
      {{std::string(qel_exec_core::anonymizer::kSecretReplacement), secret}});
  release_lock();
  sync::SyncQueueItem item;
  item.title = "Пароль кластера";
  item.body = "srv-1c-01 принимает " + secret;
  // Empty span lists for both texts say that the origin is known and nothing was restored. This
  // differs from leaving restored_spans unset, as prepare() does.
  item.restored_spans = wiki::stored_spans(wiki::PageSpans{.texts = {{"title", {}}, {"body_compiled", {}}}});
  auto premasked = qel_exec_proto::testing::run_to_end(io_, sync::premask_page(deps_, item, ""));
  ASSERT_TRUE(premasked.has_value()) << premasked.error().text;
  const auto page = sync::finish_page(std::move(*premasked), nullptr);
  ASSERT_TRUE(page.has_value()) << page.error().text;
  EXPECT_EQ(page->body, "srv-1c-01 принимает " + std::string(qel_exec_core::anonymizer::kSecretReplacement));
}

// A page the service wrote is measured as written: a value restored from a
// pseudonym counts as the pseudonym, however long the value is.
TEST_F(PreparePage, AServicePageIsMeasuredAsWritten) {
  const std::string real(100, 'r');
  const std::string pseudonym = "user_1234abcd";
  const struct {
    std::size_t padding;
    std::optional<std::string> refusal;
  } cases[] = {{65'536 - pseudonym.size(), std::nullopt}, {65'537 - pseudonym.size(), "page_too_large"}};
  release_lock();
  for (const auto& c : cases) {
    sync::SyncQueueItem item;
    item.title = "Сбой обмена";
    item.body = real + std::string(c.padding, 'x');
    // The span covers bytes 0 to 100, end excluded, and names the pseudonym that stood there.
    item.restored_spans = wiki::stored_spans(
        wiki::PageSpans{.texts = {{"title", {}}, {"body_compiled", {{0, real.size(), pseudonym}}}}});
    auto premasked = qel_exec_proto::testing::run_to_end(io_, sync::premask_page(deps_, item, ""));
    if (c.refusal) {
      // The size is refused in the first stage already, so finish_page is not reached.
      ASSERT_FALSE(premasked.has_value()) << c.padding;
      EXPECT_EQ(premasked.error().text, *c.refusal);
      continue;
    }
    ASSERT_TRUE(premasked.has_value()) << premasked.error().text;
    const auto page = sync::finish_page(std::move(*premasked), nullptr);
    ASSERT_TRUE(page.has_value()) << page.error().text;
    // The padding has no "r", while both the real value and the pseudonym "user_1234abcd" do, so
    // this shows that neither is left in the text.
    EXPECT_EQ(page->body.find('r'), std::string::npos);
  }
}

struct Spelling {
  const char* text;
  // One text may fall into several categories; an empty set means that nothing may be found.
  std::set<std::string> categories;
};

// The spellings the structural pass misses, and near misses that stay.
TEST(ResidualSpellings, FindTheCategoryOnly) {
  // Digits alone do not decide; the check digits must fit. 7707083893 is found because its
  // weighted sum 267 leaves 3 modulo 11, its last digit, while 7707083894 is not. The first row
  // gives two categories because 9161234567 also fits: 216 leaves 7. The card ending in 5679 has a
  // Luhn sum of 70 and is found; with 5678 the sum is 69 and it stays.
  for (const auto& c : std::vector<Spelling>{
           {"звонить 916-123-45-67 вечером", {"phone", "inn"}},
           {"звонить (495) 123 45 67", {"phone"}},
           {"ИНН: 7707 083 893", {"inn"}},
           {"ИНН 7707-083-893.", {"inn"}},
           {"ИНН 500100732259", {"inn"}},
           {"СНИЛС 112 233 445 95", {"snils"}},
           {"СНИЛС 11223344595", {"snils"}},
           {"паспорт серия 4510 номер 123456", {"passport"}},
           {"Паспорт: 45 10 123456", {"passport"}},
           {"Серия 4510, № 123456", {"passport"}},
           {"карта 4276 3800 1234 5679", {"card"}},
           {"карта 4276380012345679", {"card"}},
           {"ИНН 7707\u00a0083\u00a0893", {"inn"}},
           {"ИНН 7707083893 1Cv8", {"inn"}},
           {"ИНН 7707 083 893 12,5 ГБ", {"inn"}},
           {"ИНН 5001\u202f0073\u202f2259", {"inn"}},
           {"карта 4276\u00a03800\u00a01234\u00a05679", {"card"}},
           {"карта 4276.3800.1234.5679", {"card"}},
           {"карта 4276  3800  1234\t5679", {"card"}},
           {"карта 4276 - 3800 - 1234 - 5679", {"card"}},
           {"СНИЛС 112/233/445/95", {"snils"}},
           {"СНИЛС 112-233-445/95", {"snils"}},
           {"ИНН 7707\u00a0083\u00a0894 с неверной контрольной цифрой", {}},
           {"карта 4276.3800.1234.5678 не проходит проверку", {}},
           {"СНИЛС 112/233/445/96 с неверной суммой", {}},
           {"сборка 8.3.24.1691, 28.12.2026 в 10:20, 12,5 ГБ", {}},
           {"пути /srv/1c/8.3.24 и C:/1cv8/srv1cv83", {}},
           {"ИНН 7707 083 894 с неверной контрольной цифрой", {}},
           {"карта 4276 3800 1234 5678 не проходит проверку", {}},
           {"версия 8.3.22.1923 от 2024-01-31, адрес 10.20.30.40", {}},
           {"номер 123-45-67 и код ab7707083893", {}},
           {"серия запусков без номеров", {}},
           // A number a key names as a time, or with a unit after it, as the masker reads it.
           {"updatedAt=7707083893, \"last_ts\": 7707 083 893, прошло 7707083893 сек", {}},
           {"объём 500100732259 байт, 7707083893 шт", {}},
           {"format=7707083893", {"inn"}},
           {"ИНН 7707083893 сек", {"inn"}},
       }) {
    // Context matters as well: a time key such as "updatedAt" or a unit after the number rules out
    // a match, but an explicit "ИНН" before it outweighs the unit. "format" also ends in "at" and
    // still does not count as a time key.
    EXPECT_EQ(outbound_mask::residual_spellings(c.text), c.categories) << c.text;
  }
}

}  // namespace
}  // namespace qel_exec_wiki::testing
