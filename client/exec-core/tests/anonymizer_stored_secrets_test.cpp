// The secrets of the program's store in the mask: all of them from the
// start, each new one as it is stored, none pushed out by a long session.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_keyring/testing/no_secrets.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/data_protection.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_exec_core::anonymizer {
namespace {

namespace fs = std::filesystem;
using adapter_log_mask::AdapterLogMaskRegistry;

const std::string kHidden(kSecretReplacement);

// What one call that restored `count` host pseudonyms registers.
std::vector<RemaskPair> restored_hosts(std::size_t count) {
  std::vector<RemaskPair> pairs;
  for (std::size_t i = 0; i < count; ++i) {
    pairs.push_back({fmt::format("host_{:08x}", i), fmt::format("app{:06}.example.ru", i)});
  }
  return pairs;
}

TEST(StoredSecrets, NoNumberOfRestoredValuesPushesAStoredSecretOut) {
  AdapterLogMaskRegistry registry;
  registry.register_stored_secrets({"St0red-Db-Pass"});
  for (const std::size_t count : {std::size_t{4'096}, std::size_t{4'200}}) {
    registry.register_unmasked_pairs(restored_hosts(count));
    EXPECT_EQ(registry.mask_line("pw=St0red-Db-Pass"), "pw=" + kHidden) << count;
    EXPECT_EQ(registry.mask_line_with("pw=St0red-Db-Pass", {{"host_x", "srv"}}), "pw=" + kHidden) << count;
    const std::vector<RemaskPair> secrets = registry.secret_pairs();
    ASSERT_FALSE(secrets.empty());
    EXPECT_EQ(secrets.front().real_value, "St0red-Db-Pass");
  }
  // A secret learnt again changes nothing.
  const std::uint64_t generation = registry.generation();
  registry.register_stored_secrets({"St0red-Db-Pass", ""});
  EXPECT_EQ(registry.generation(), generation);
}

class MaskedStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / fmt::format("qel-stored-secrets-{}-{}", qel_platform::process::current_process_id(),
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  std::shared_ptr<qel_keyring::MachineKeyringStore> store() const {
    qel_keyring::MachineStoreOptions options;
    options.key_dir = root_ / "key";
    return std::make_shared<qel_keyring::MachineKeyringStore>(root_ / "secrets.dat", options);
  }

  fs::path root_;
};

// Stored before the program started, stored through it, changed through
// it, and stored by another program and read: each hidden in every line
// from then on, before any server was handed it.
TEST_F(MaskedStoreTest, EveryStoredSecretIsHiddenFromTheStart) {
  ASSERT_TRUE(store()->set("db", "qel_road", "Before-Start-7x").has_value());
  const qel_keyring::SecretStoreHandle masked = stored_secrets::masked_store(store(), qel_platform::system_clock());
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Before-Start-7x"), "pw=" + kHidden);

  ASSERT_TRUE(masked->set("cluster", "adm", "Stored-Later-7x").has_value());
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Stored-Later-7x"), "pw=" + kHidden);
  ASSERT_TRUE(masked->set("cluster", "adm", "Changed-Later-7x").has_value());
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Changed-Later-7x or Stored-Later-7x"), "pw=" + kHidden + " or " + kHidden);

  ASSERT_TRUE(store()->set("service", "svc", "Other-Program-7x").has_value());
  ASSERT_TRUE(masked->get("service", "svc").has_value());
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Other-Program-7x"), "pw=" + kHidden);
  // Removed, it stays hidden: a server handed it may still quote it.
  ASSERT_TRUE(masked->remove("db", "qel_road").has_value());
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Before-Start-7x"), "pw=" + kHidden);
}

std::vector<qel_observability::testing::CapturedEvent> warnings_of(const qel_observability::testing::CaptureLayer& capture) {
  std::vector<qel_observability::testing::CapturedEvent> warnings = capture.events();
  std::erase_if(warnings, [](const auto& event) { return event.level < qel_observability::Level::Warn; });
  return warnings;
}

// The machine key away for two minutes while the mask is used every second
// behind a secret stored just before: the store is tried at every use, and
// the program warns once; the key back, the secret is hidden, and the next
// outage is warned once again.
TEST_F(MaskedStoreTest, AStoreUnreadableForTwoMinutesIsWarnedOnceAStreak) {
  qel_observability::testing::ScopedCapture capture;
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  ASSERT_TRUE(store()->set("db", "qel_road", "Before-Outage-7x").has_value());
  const qel_keyring::SecretStoreHandle masked = stored_secrets::masked_store(store(), clock);
  ASSERT_TRUE(store()->set("db", "seeded", "Seeded-Outage-7x").has_value());
  const fs::path key = qel_platform::data_protection::key_path(root_ / "key");
  const fs::path away = root_ / "machine.key.away";
  const auto outage = [&] {
    fs::rename(key, away);
    for (int second = 0; second < 120; ++second) {
      clock->advance(std::chrono::seconds(1));
      EXPECT_EQ(adapter_log_mask::mask_line("pw=Before-Outage-7x"), "pw=" + kHidden) << second;
    }
    fs::rename(away, key);
    clock->advance(std::chrono::seconds(1));
  };

  outage();
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Seeded-Outage-7x"), "pw=" + kHidden);
  auto warnings = warnings_of(capture.layer());
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].target, "qel::keyring");
  EXPECT_EQ(warnings[0].message, "machine secret store is unreadable");
  const auto tries = std::ranges::count(capture->with_target("qel::keyring"), std::string("machine secret store is unreadable"),
                                        &qel_observability::testing::CapturedEvent::message);
  EXPECT_EQ(tries, 120);

  outage();
  EXPECT_EQ(warnings_of(capture.layer()).size(), 2u);
}

// A store whose reads fail while `failing`, its stamp what the test sets.
class FlakyStore final : public qel_keyring::testing::NoSecrets {
 public:
  using KeyringError = qel_keyring::KeyringError;
  std::expected<std::vector<std::string>, KeyringError> all_secrets() override {
    ++reads;
    if (failing) return std::unexpected(KeyringError{KeyringError::StoreUnreadable{"secrets.dat", "machine key gone"}});
    return secrets;
  }
  std::string change_stamp() override { return stamp; }

  std::vector<std::string> secrets;
  std::string stamp = "1";
  bool failing = false;
  int reads = 0;
};

// A read that failed leaves the mask behind the store: it is read again at
// most once a second by the caller's clock, or at once when the store
// changes, until a read succeeds; what the mask held stays; one warning
// tells of the whole streak.
TEST(StoreFollowing, AFailedReadIsReadAgainUntilOneSucceeds) {
  qel_observability::testing::ScopedCapture capture;
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  auto flaky = std::make_shared<FlakyStore>();
  flaky->secrets = {"Flaky-Before-7x"};
  const qel_keyring::SecretStoreHandle masked = stored_secrets::masked_store(flaky, clock);
  const auto line = [] { return adapter_log_mask::mask_line("pw=Flaky-Before-7x pw=Flaky-Seeded-7x"); };
  const std::string behind = "pw=" + kHidden + " pw=Flaky-Seeded-7x";
  EXPECT_EQ(line(), behind);

  flaky->secrets.push_back("Flaky-Seeded-7x");
  flaky->stamp = "2";
  flaky->failing = true;
  for (int use = 0; use < 3; ++use) EXPECT_EQ(line(), behind) << use;
  EXPECT_EQ(flaky->reads, 2);
  clock->advance(std::chrono::milliseconds(999));
  line();
  EXPECT_EQ(flaky->reads, 2);
  clock->advance(std::chrono::milliseconds(1));
  line();
  EXPECT_EQ(flaky->reads, 3);
  const auto warnings = capture->with_target("qel::anonymizer");
  EXPECT_EQ(std::ranges::count(warnings, qel_observability::Level::Warn, &qel_observability::testing::CapturedEvent::level), 1);

  // Readable again, unchanged: read at the next second.
  flaky->failing = false;
  EXPECT_EQ(line(), behind);
  clock->advance(std::chrono::seconds(1));
  EXPECT_EQ(line(), "pw=" + kHidden + " pw=" + kHidden);
  EXPECT_EQ(flaky->reads, 4);

  // A store that changes while it cannot be read is read at the change.
  flaky->secrets.push_back("Flaky-Changed-7x");
  flaky->stamp = "3";
  flaky->failing = true;
  line();
  flaky->failing = false;
  flaky->stamp = "4";
  EXPECT_EQ(adapter_log_mask::mask_line("pw=Flaky-Changed-7x"), "pw=" + kHidden);
  EXPECT_EQ(flaky->reads, 6);
}

}  // namespace
}  // namespace qel_exec_core::anonymizer
