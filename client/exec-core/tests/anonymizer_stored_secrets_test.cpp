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
#include "qel_platform/process.hpp"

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
  const qel_keyring::SecretStoreHandle masked = stored_secrets::masked_store(store());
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

}  // namespace
}  // namespace qel_exec_core::anonymizer
