#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <qel_observability/testing/capture.hpp>
#include <qel_platform/testing/fake_random.hpp>

#include "qel_exec_core/anonymizer/contributor.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"

namespace {

using namespace qel_exec_core::anonymizer::pseudonym_l3;
using qel_keyring::KeyringError;
using qel_observability::Level;

// An in-memory store whose reads and writes can be made to fail.
class MemoryStore final : public qel_keyring::SecretStore {
 public:
  std::map<std::pair<std::string, std::string>, std::string> entries;
  bool fail_reads = false;
  bool fail_writes = false;
  // Stored by another process between our read and our write.
  std::optional<std::string> rival;

  std::string debug_text() const override { return "MemoryStore"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view s1, std::string_view a1, std::string_view s2, std::string_view a2) const override {
    return s1 == s2 && a1 == a2;
  }
  std::expected<void, KeyringError> set(std::string_view service, std::string_view account,
                                        std::string_view secret) override {
    if (fail_writes) return std::unexpected(KeyringError{KeyringError::Backend{"disk full"}});
    entries[{std::string(service), std::string(account)}] = secret;
    return {};
  }
  std::expected<std::string, KeyringError> get(std::string_view service, std::string_view account) override {
    if (fail_reads) return std::unexpected(KeyringError{KeyringError::StoreUnreadable{"secrets.dat", "bad"}});
    const auto it = entries.find({std::string(service), std::string(account)});
    if (it == entries.end()) {
      return std::unexpected(KeyringError{KeyringError::NotFound{std::string(service), std::string(account)}});
    }
    return it->second;
  }
  std::expected<std::string, KeyringError> create_if_absent(std::string_view service, std::string_view account,
                                                            std::string_view secret) override {
    if (rival) entries.emplace(std::pair{std::string(service), std::string(account)}, *rival);
    return SecretStore::create_if_absent(service, account, secret);
  }
  std::expected<void, KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, KeyringError> has(std::string_view, std::string_view) override { return false; }
};

constexpr std::string_view kService = "com.qel.wiki.l3.contributor_pseudonym";

TEST(ContributorPseudonym, IsCreatedOnceAndThenLoaded) {
  qel_observability::testing::ScopedCapture capture;
  MemoryStore store;
  qel_platform::testing::FakeRandom random;
  random.queue(std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12});
  const auto created = load_or_create_pseudonym(store, "wiki", random);
  ASSERT_TRUE(created.has_value());
  EXPECT_EQ(*created, ContributorPseudonym{"pseudonym_78563412"});
  EXPECT_EQ(store.entries.at({std::string(kService), "primary"}), "pseudonym_78563412");
  EXPECT_TRUE(capture->contains(Level::Info, "qel::l3", "contributor_pseudonym generated and stored in keychain"));

  const auto loaded = load_or_create_pseudonym(store, "wiki", random);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, *created);
  const auto event = capture->find(Level::Info, "qel::l3", "contributor_pseudonym loaded from keychain");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("service"), std::string(kService));
}

TEST(ContributorPseudonym, TheFirstStoredOfTwoMakersIsTheOneBothAnswer) {
  MemoryStore store;
  store.rival = "pseudonym_0badcafe";
  qel_platform::testing::FakeRandom random;
  random.queue(std::vector<std::uint8_t>{0x78, 0x56, 0x34, 0x12});
  const auto outcome = load_or_create_pseudonym(store, "wiki", random);
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(outcome->value, "pseudonym_0badcafe");
  EXPECT_EQ(store.entries.at({std::string(kService), "primary"}), "pseudonym_0badcafe");
}

TEST(ContributorPseudonym, EachAreaHasItsOwn) {
  MemoryStore store;
  qel_platform::testing::FakeRandom random(42);
  const auto first = load_or_create_pseudonym(store, "wiki", random);
  const auto second = load_or_create_pseudonym(store, "reports", random);
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(*first, *second);
  EXPECT_EQ(store.entries.size(), 2u);
  EXPECT_TRUE(store.entries.contains({"com.qel.reports.l3.contributor_pseudonym", "primary"}));
}

TEST(ContributorPseudonym, AMalformedStoredValueIsReportedAndLeftAlone) {
  for (const std::string stored :
       {"pseudonym_ABCDEF12", "pseudonim_abcdef12", "pseudonym_abcdef1", "pseudonym_abcdef123"}) {
    qel_observability::testing::ScopedCapture capture;
    MemoryStore store;
    store.entries[{std::string(kService), "primary"}] = stored;
    qel_platform::testing::FakeRandom random;
    const auto outcome = load_or_create_pseudonym(store, "wiki", random);
    ASSERT_FALSE(outcome.has_value()) << stored;
    ASSERT_TRUE(outcome.error().is<PseudonymError::InvalidPseudonym>());
    EXPECT_EQ(outcome.error().text(), "invalid pseudonym in keychain: " + std::to_string(stored.size()) +
                                          " bytes (expected pattern `pseudonym_<8hex>`)");
    EXPECT_EQ(outcome.error().text().find(stored), std::string::npos);
    EXPECT_EQ(store.entries.at({std::string(kService), "primary"}), stored);
    const auto warning = capture->find(Level::Warn, "qel::l3", "contributor_pseudonym in keychain has invalid format");
    ASSERT_TRUE(warning.has_value());
    EXPECT_EQ(warning->field_text("len"), std::to_string(stored.size()));
  }
}

TEST(ContributorPseudonym, StoreErrorsArePassedOnAndAFailedWriteIsRetriedNextTime) {
  MemoryStore store;
  qel_platform::testing::FakeRandom random;
  store.fail_reads = true;
  const auto unreadable = load_or_create_pseudonym(store, "wiki", random);
  ASSERT_FALSE(unreadable.has_value());
  ASSERT_TRUE(unreadable.error().is<PseudonymError::Keyring>());
  const auto& keyring = std::get<PseudonymError::Keyring>(unreadable.error().value()).error;
  EXPECT_TRUE(keyring.is<KeyringError::StoreUnreadable>());
  EXPECT_EQ(unreadable.error().text(), qel_keyring::error_display(keyring));

  store.fail_reads = false;
  store.fail_writes = true;
  const auto unwritten = load_or_create_pseudonym(store, "wiki", random);
  ASSERT_FALSE(unwritten.has_value());
  ASSERT_TRUE(unwritten.error().is<PseudonymError::Keyring>());
  EXPECT_TRUE(std::get<PseudonymError::Keyring>(unwritten.error().value()).error.is<KeyringError::Backend>());
  EXPECT_TRUE(store.entries.empty());

  store.fail_writes = false;
  const auto created = load_or_create_pseudonym(store, "wiki", random);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(is_well_formed(created->value));
}

TEST(ContributorPseudonym, WellFormedMeansPrefixAndEightLowerCaseHexDigits) {
  EXPECT_TRUE(is_well_formed("pseudonym_0123abcd"));
  EXPECT_FALSE(is_well_formed("pseudonym_0123abcg"));
  EXPECT_FALSE(is_well_formed("pseudonym_0123ABCD"));
  EXPECT_FALSE(is_well_formed(""));
}

// The pseudonym key sits beside the contributor's in the same store: made
// once from the random source, then read back; a rival's key wins; a stored
// text that is no key fails and stays.
TEST(PseudonymKey, IsMadeOnceThenReadBack) {
  namespace pseudonym = qel_exec_core::anonymizer::pseudonym;
  const std::pair<std::string, std::string> entry{std::string(pseudonym::kKeyService), "primary"};
  MemoryStore store;
  qel_platform::testing::FakeRandom random;
  random.queue(std::vector<std::uint8_t>(32, 0xab));
  const auto filled = [](std::uint8_t byte) {
    pseudonym::InstallationKey key{};
    key.fill(byte);
    return key;
  };
  const auto made = pseudonym::load_or_create_key(store, random);
  ASSERT_TRUE(made);
  EXPECT_EQ(*made, filled(0xab));
  std::string hex;
  for (int i = 0; i < 32; ++i) hex += "ab";
  EXPECT_EQ(store.entries.at(entry), hex);
  const auto again = pseudonym::load_or_create_key(store, random);  // read back, not made again
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *made);

  MemoryStore raced;
  raced.rival = std::string(64, '1');
  random.queue(std::vector<std::uint8_t>(32, 0xab));
  const auto rival = pseudonym::load_or_create_key(raced, random);
  ASSERT_TRUE(rival);
  EXPECT_EQ(*rival, filled(0x11));

  MemoryStore broken;
  broken.entries[entry] = "not a key";
  EXPECT_FALSE(pseudonym::load_or_create_key(broken, random));
  EXPECT_EQ(broken.entries.at(entry), "not a key");
  broken.fail_reads = true;
  EXPECT_FALSE(pseudonym::load_or_create_key(broken, random));
}

}  // namespace
