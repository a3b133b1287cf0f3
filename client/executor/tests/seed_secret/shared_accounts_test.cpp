// The machine's secrets seeded by an administrator and read by another
// account: a member of the sharing group reads them, an outsider is told how
// to get in. Needs root to make the accounts and to switch to them; as root
// the tests make the accounts themselves where they are missing.
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "qel_keyring/error.hpp"
#include "qel_platform/files.hpp"
#include "qel_platform/machine_scope.hpp"
#include "seed_fixture.hpp"

namespace qel_seed_secret::testing {
namespace {

constexpr const char* kMember = "qel-test-member";
constexpr const char* kOutsider = "qel-test-outsider";

bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// Makes the group and the two accounts once per machine; the failure, if
// any. The tests run side by side (`ctest -j`), each in a process of its
// own, so the accounts are made under a lock they all wait on: one test
// makes them and the others find them made. Without it two `useradd` at once
// fail on the account files' own lock, or a test reads an account that has
// its number and no name yet.
std::optional<std::string> make_accounts() {
  const fs::path lock_folder = fs::temp_directory_path() / "qel-test-accounts.lock";
  std::error_code error;
  fs::create_directories(lock_folder, error);
  const auto held = qel_platform::files::FolderLock::acquire(lock_folder);
  if (!held) return "no lock on " + lock_folder.string() + ": " + held.error().message();
  const std::string group(qel_platform::machine_scope::kGroup);
  if (::getgrnam(group.c_str()) == nullptr && !run_command("groupadd --system " + group)) return "groupadd failed";
  if (::getpwnam(kMember) == nullptr &&
      !run_command(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin -G ") + group + " " + kMember)) {
    return std::string("useradd failed for ") + kMember;
  }
  if (::getpwnam(kOutsider) == nullptr &&
      !run_command(std::string("useradd --system --no-create-home --shell /usr/sbin/nologin ") + kOutsider)) {
    return std::string("useradd failed for ") + kOutsider;
  }
  return std::nullopt;
}

// Runs `body` as `account` in a child process and gives what it answered.
std::string run_as(const char* account, const std::function<std::string()>& body) {
  const passwd* user = ::getpwnam(account);
  if (user == nullptr) return "no account";
  const uid_t uid = user->pw_uid;
  const gid_t gid = user->pw_gid;
  std::array<gid_t, 64> groups{};
  int count = static_cast<int>(groups.size());
  if (::getgrouplist(account, gid, groups.data(), &count) < 0) return "too many groups";

  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    std::string answer;
    if (::setgroups(static_cast<std::size_t>(count), groups.data()) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) {
      answer = "could not switch accounts";
    } else {
      answer = body();
    }
    (void)!::write(pipe_fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string answer;
  char chunk[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], chunk, sizeof chunk)) > 0;) answer.append(chunk, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

qel_keyring::MachineKeyringStore store_at(const fs::path& store_path, const fs::path& key_dir) {
  qel_keyring::MachineStoreOptions options;
  options.key_dir = key_dir;
  options.sleep = [](std::chrono::milliseconds) {};
  return qel_keyring::MachineKeyringStore(store_path, options);
}

// Reads the secret as `account`: "ok:<secret>" or "error:<display text>".
std::string read_as(const char* account, const fs::path& store_path, const fs::path& key_dir) {
  return run_as(account, [&] {
    auto secret = store_at(store_path, key_dir).get("svc", "acc");
    return secret ? "ok:" + *secret : "error:" + qel_keyring::error_display(secret.error());
  });
}

// Stores a secret as `account`: "ok" or "error:<display text>".
std::string store_as(const char* account, const fs::path& store_path, const fs::path& key_dir) {
  return run_as(account, [&] {
    auto stored = store_at(store_path, key_dir).set("svc", "acc", "s3cret");
    return stored ? std::string("ok") : "error:" + qel_keyring::error_display(stored.error());
  });
}

void expect_told_the_way_in(const std::string& refused) {
  EXPECT_TRUE(refused.starts_with("error:")) << refused;
  EXPECT_NE(refused.find("the group `qel`"), std::string::npos) << refused;
  EXPECT_NE(refused.find(std::string("usermod -aG qel ") + kOutsider), std::string::npos) << refused;
}

class SharedAccountsTest : public SeedTest {
 protected:
  void SetUp() override {
    SeedTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make the test accounts";
    const auto failed = make_accounts();
    ASSERT_FALSE(failed.has_value()) << *failed;
    // Other accounts must reach the folders; what is secret is the files' own mode.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  }
};

TEST_F(SharedAccountsTest, SeededByRootReadByAMemberRefusedToAnOutsider) {
  tool_env_["QEL_TEST_SECRET"] = "pa55-wörd";
  const auto seeded = run_tool({"--alias", "svc::acc", "--from-env", "QEL_TEST_SECRET"});
  ASSERT_EQ(seeded.code, 0) << seeded.err;

  const fs::path key_dir = root_ / "machine" / "qel";
  const auto key_folder = fs::status(key_dir).permissions();
  EXPECT_EQ(key_folder & fs::perms::all, fs::perms::owner_all | fs::perms::group_all);
  EXPECT_NE(key_folder & fs::perms::set_gid, fs::perms::none);
  for (const auto& file : {key_dir / "machine.key", store_path()}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write)
        << file;
  }

  EXPECT_EQ(read_as(kMember, store_path(), key_dir), "ok:pa55-wörd");
  const auto refused = read_as(kOutsider, store_path(), key_dir);
  expect_told_the_way_in(refused);
  EXPECT_EQ(refused.find("pa55"), std::string::npos);
}

// In a folder the outsider may write to, the store's lock cannot be given to
// the sharing group: the refusal says how to get in, as the key's does.
TEST_F(SharedAccountsTest, AnOutsiderStoringAKeyIsToldTheGroupFromTheLock) {
  const fs::path open_folder = root_ / "open";
  fs::create_directories(open_folder);
  fs::permissions(open_folder, fs::perms::all);
  const auto refused = store_as(kOutsider, open_folder / "secrets.dat", open_folder / "key");
  expect_told_the_way_in(refused);
  EXPECT_NE(refused.find("постановка замка"), std::string::npos) << refused;
}

}  // namespace
}  // namespace qel_seed_secret::testing
