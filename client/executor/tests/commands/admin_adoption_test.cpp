// The start-up adoption of an administrator «как у кластера» over the
// machine store, and its wait for a busy store without the database lock.
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/detached.hpp>

#include "commands/admin_adoption.hpp"
#include "commands/secret_fixture.hpp"

namespace qel_executor::testing {
namespace {

// Runs adopt_cluster_admin against a store that really writes to disk and compares the profile,
// the store and the captured log before and after. The fixture plants a cluster secret and a
// profile of tenant t1 that points at it, so a test starts one step short of adoption. The tests
// then differ in the store they hand to adopt: the plain one, one that finds a lock file in its
// way, and one that changes the profile in the middle of the copy. A copy ends in kCopied and a
// changed profile; the two disturbed runs must end in kFailed with the profile as the other side
// left it.
constexpr std::string_view kSecret = "cluster-Pl4nted";
constexpr std::string_view kCopied = "администратор базы «как у кластера» перенесён в явную учётку по умолчанию";
constexpr std::string_view kFailed = "перенос «как у кластера» не удался; профиль не тронут";

class AdminAdoption : public SecretCommands {
 protected:
  void SetUp() override {
    SecretCommands::SetUp();
    // The alias in the profile is this service and this account joined by "::", so the secret has
    // to sit under exactly this pair for adoption to find it.
    ASSERT_TRUE(store->set("com.qel.t1.cluster-password", "admin", kSecret).has_value());
    // The user name carries spaces on both sides on purpose: the account in the store is "admin",
    // and the adopted name must come out trimmed.
    h->put_profile({{"cluster_admin_user", " admin "}, {"cluster_password_alias", "com.qel.t1.cluster-password::admin"}}, "t1");
  }
  // Runs one adoption to its end on the harness's loop. The handles are passed as parameters, by
  // value, so the coroutine frame owns them for as long as it is suspended.
  void adopt(qel_keyring::SecretStoreHandle secrets) {
    h->run([](auto db, auto s, auto clock) -> boost::asio::awaitable<bool> {
      co_await commands::admin_adoption::adopt_cluster_admin(std::move(db), std::move(s), std::move(clock));
      co_return true;
    }(h->db, std::move(secrets), h->clock));
  }
  // Whether another user of the client database gets its lock now.
  bool db_lock_free() {
    // Declared before the context, so the reference held by the coroutine stays valid until the
    // context is gone.
    bool taken = false;
    // A loop of its own makes the probe a separate user of the database, independent of the
    // harness's loop, which is busy with the adoption at that moment.
    boost::asio::io_context other;
    boost::asio::co_spawn(other, [](auto db, bool& flag) -> boost::asio::awaitable<void> {
      auto guard = co_await db->lock();
      flag = true;
    }(h->db, taken), boost::asio::detached);
    // poll runs what is ready and returns without blocking. With the lock held elsewhere the
    // coroutine stays suspended at co_await and taken stays false; with the lock free it is taken
    // and let go within this call.
    other.poll();
    return taken;
  }
};

TEST_F(AdminAdoption, CopiesTheClusterSecretUnderTheDefaultAdministrator) {
  adopt(store);
  EXPECT_EQ(extra()["infobase_admin_user"], "admin");
  EXPECT_EQ(extra()["infobase_password_alias"], "com.qel.t1.infobase-password::admin");
  EXPECT_EQ(stored("com.qel.t1.infobase-password", "admin"), std::string(kSecret));
  const auto event = h->logs->find(qel_observability::Level::Info, "qel::ipc", kCopied);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("adoption"), "Copied");
  // Adopted once: a later start finds nothing to do.
  h->logs->clear();
  adopt(store);
  // The log was emptied after the first run, so a kCopied event here could come from the second
  // run alone.
  EXPECT_FALSE(logged(kCopied));
  EXPECT_FALSE(leaked(kSecret));
}

TEST_F(AdminAdoption, BusyStoreIsWaitedForWithTheDatabaseFreeAndThenGivenUp) {
  const Value before = extra();
  // The store gets a clock of its own, moved by the sleep hook below. Its time limit is therefore
  // reached without real waiting.
  auto clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::vector<bool> free_while_waiting;
  qel_keyring::MachineStoreOptions options;
  options.clock = clock;
  options.sleep = [&](std::chrono::milliseconds pause) {
    // The lock is probed at the very moment the store would be sleeping, which is when a held
    // database lock would stall the other commands.
    free_while_waiting.push_back(db_lock_free());
    // Without this step the store's clock would stand still while it waits for the lock file.
    clock->advance(pause);
  };
  auto busy = std::make_shared<qel_keyring::MachineKeyringStore>(store->path(), options);
  // The temporary stream is closed at the end of the statement, so the lock file is on disk before
  // the adoption starts. Nobody removes it, so the wait can end just by running out.
  std::ofstream(fs::path(store->path()).replace_extension("lock")) << "another writer";
  adopt(busy);
  // Each(true) also holds for an empty list, so this line first proves that the store did wait.
  ASSERT_FALSE(free_while_waiting.empty());
  EXPECT_THAT(free_while_waiting, ::testing::Each(true));
  EXPECT_EQ(extra(), before);
  EXPECT_TRUE(logged(kFailed));
  EXPECT_FALSE(leaked(kSecret));
}

TEST_F(AdminAdoption, ProfileChangedWhileCopyingIsNotOverwritten) {
  // A store whose write lets another writer change the administrator first.
  struct Interleaved final : qel_keyring::SecretStore {
    std::shared_ptr<qel_keyring::SecretStore> inner;
    // Must be set before the first write: calling an empty std::function throws.
    std::function<void()> meanwhile;
    std::string debug_text() const override { return "Interleaved"; }
    bool same_account(std::string_view s, std::string_view a, std::string_view b) const override { return inner->same_account(s, a, b); }
    bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
      return inner->same_entry(a, b, c, d);
    }
    std::expected<void, qel_keyring::KeyringError> set(std::string_view s, std::string_view a, std::string_view v) override {
      // The order makes the race repeatable. The adoption has already read the profile to learn
      // what to copy, and has not yet written its result back.
      meanwhile();
      return inner->set(s, a, v);
    }
    std::expected<std::string, qel_keyring::KeyringError> get(std::string_view s, std::string_view a) override { return inner->get(s, a); }
    std::expected<void, qel_keyring::KeyringError> remove(std::string_view s, std::string_view a) override { return inner->remove(s, a); }
    std::expected<bool, qel_keyring::KeyringError> has(std::string_view s, std::string_view a) override { return inner->has(s, a); }
  };
  auto interleaved = std::make_shared<Interleaved>();
  interleaved->inner = store;
  // Taken before the adoption, so it is the planted profile plus one field, the administrator
  // another writer chose.
  Value changed = extra();
  changed["infobase_admin_user"] = "someone";
  interleaved->meanwhile = [&] { h->put_profile(changed, "t1"); };
  adopt(interleaved);
  // Equality of the whole value shows that neither the name "someone" was replaced nor an
  // infobase_password_alias slipped in beside it.
  EXPECT_EQ(extra(), changed);
  EXPECT_TRUE(logged(kFailed));
}

}  // namespace
}  // namespace qel_executor::testing
