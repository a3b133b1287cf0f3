#include "store_lock.hpp"

#include <string>

#include <gtest/gtest.h>

#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"
#include "store_fixture.hpp"

namespace qel_keyring::testing {
namespace {

using qel_observability::Level;
using qel_observability::testing::ScopedCapture;

constexpr std::string_view kOthersToken = "99999-1";

class LockTest : public StoreTest {
 protected:
  // A lock file of another writer, last touched `age` ago by the fake clock.
  void place_foreign_lock(std::chrono::seconds age) {
    fs::create_directories(store_dir());
    write_text(lock_file(), kOthersToken);
    set_modified(lock_file(), clock_->now() - age);
  }
};

TEST_F(LockTest, TokenIsPidAndNanosecondsAndIsRemovedOnRelease) {
  clock_->set(std::chrono::system_clock::time_point{std::chrono::nanoseconds{1'700'000'000'123'456'789}});
  auto held = detail::lock(store_path(), options());
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->path, lock_file());
  EXPECT_EQ(held->token, std::to_string(qel_platform::process::current_process_id()) + "-1700000000123456789");
  EXPECT_EQ(read_text(lock_file()), held->token);
  detail::unlock(*held);
  EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(LockTest, LiveLockTimesOutAfterThreeSecondsAndIsLeftAlone) {
  place_foreign_lock(std::chrono::seconds{0});
  auto result = store().set("svc", "acc", "pw");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error_display(result.error()),
            "keyring backend error: хранилище секретов занято другим процессом дольше 3 с (File exists (os error 17)). "
            "Если тот процесс уже не работает, замок снимется сам через 30 с от своей последней правки или его можно "
            "удалить: " +
                lock_file().string());
  EXPECT_EQ(read_text(lock_file()), kOthersToken);
  EXPECT_FALSE(fs::exists(store_path()));
  // Polled every 25 ms until the 3 s deadline.
  EXPECT_EQ(sleeps_.size(), 120u);
  for (auto d : sleeps_) EXPECT_EQ(d, std::chrono::milliseconds{25});
}

TEST_F(LockTest, LockAtThirtySecondsIsRespected) {
  place_foreign_lock(std::chrono::seconds{30});
  ScopedCapture capture;
  EXPECT_FALSE(store().set("svc", "acc", "pw").has_value());
  EXPECT_EQ(read_text(lock_file()), kOthersToken);
  EXPECT_FALSE(capture->contains(Level::Warn, "qel::keyring", "снимаю брошенный замок хранилища секретов"));
}

TEST_F(LockTest, LockFromTheFutureIsRespected) {
  place_foreign_lock(std::chrono::seconds{-60});
  EXPECT_FALSE(store().set("svc", "acc", "pw").has_value());
  EXPECT_EQ(read_text(lock_file()), kOthersToken);
}

TEST_F(LockTest, AbandonedLockIsBrokenAndTheWriteProceeds) {
  place_foreign_lock(std::chrono::seconds{31});
  ScopedCapture capture;
  ASSERT_TRUE(store().set("svc", "acc", "pw").has_value());
  EXPECT_EQ(store().get("svc", "acc"), "pw");
  EXPECT_FALSE(fs::exists(lock_file()));
  const auto warned = capture->find(Level::Warn, "qel::keyring", "снимаю брошенный замок хранилища секретов");
  ASSERT_TRUE(warned.has_value());
  EXPECT_EQ(warned->field_text("path"), lock_file().string());
  EXPECT_EQ(sleeps_, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds{25}});
}

TEST_F(LockTest, ReleaseLeavesALockThatIsNoLongerOurs) {
  struct Case {
    std::string name;
    std::function<void()> meddle;
    std::string warning;
  };
  const Case cases[] = {
      {"replaced", [&] { write_text(lock_file(), kOthersToken); },
       "замок хранилища секретов уже принадлежит другому процессу — не трогаю"},
      {"longer", [&] { std::ofstream(lock_file(), std::ios::app) << "0"; },
       "замок хранилища секретов уже принадлежит другому процессу — не трогаю"},
      {"gone", [&] { fs::remove(lock_file()); }, "файл замка хранилища секретов не прочитался"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto held = detail::lock(store_path(), options());
    ASSERT_TRUE(held.has_value());
    c.meddle();
    const bool existed = fs::exists(lock_file());
    const std::string content = existed ? read_text(lock_file()) : "";
    ScopedCapture capture;
    detail::unlock(*held);
    EXPECT_TRUE(capture->contains(Level::Warn, "qel::keyring", c.warning));
    EXPECT_EQ(fs::exists(lock_file()), existed);
    if (existed) {
      EXPECT_EQ(read_text(lock_file()), content);
    }
    fs::remove(lock_file());
  }
}

TEST_F(LockTest, StorePathWithoutAFolderIsRefused) {
  auto result = MachineKeyringStore("secrets.dat", options()).set("svc", "acc", "pw");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(error_display(result.error()), "keyring backend error: у пути secrets.dat нет каталога");
}

TEST_F(LockTest, LockFileNameReplacesTheExtension) {
  EXPECT_EQ(detail::lock_path("/d/secrets.dat"), fs::path("/d/secrets.lock"));
  EXPECT_EQ(detail::lock_path("/d/store"), fs::path("/d/store.lock"));
}

}  // namespace
}  // namespace qel_keyring::testing
