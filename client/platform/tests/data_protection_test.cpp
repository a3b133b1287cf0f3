/*
 * Checks that small texts sealed with a key file come back unchanged and that damaged, foreign or
 * keyless input is refused with the right error kind. The fixture gives each test a scratch
 * folder, and tests hand a key folder below it to protect, which makes the key on first use. The
 * resulting blob, or an altered copy, then goes to unprotect. Expected file modes depend on
 * whether the machine has the shared group, so the same test checks different values on different
 * machines.
 */
#include "qel_platform/data_protection.hpp"

#include <grp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "env_guard.hpp"
#include "qel_platform/machine_scope.hpp"

namespace dp = qel_platform::data_protection;
namespace fs = std::filesystem;

namespace {

// The span borrows the text without copying it, so the text must outlive the call that reads the
// span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const dp::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class DataProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("qel-dp-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left when it ended before TearDown.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Just names the folder. SetUp does not create it, so a test that plants its own key file has to
  // make the folder first.
  fs::path key_dir() const { return root_ / "qel"; }

  fs::path root_;
};

TEST_F(DataProtectionTest, RoundTripsAndMakesOneKeyForTheSharingAccounts) {
  for (std::string_view plain : {std::string_view{}, std::string_view{"x"}, std::string_view{"{\"version\":1}"}}) {
    auto blob = dp::protect(bytes_of(plain), key_dir());
    ASSERT_TRUE(blob.has_value()) << blob.error().message;
    // Sealing adds 33 bytes whatever the length: the empty text gives 33 and the 13 bytes of the
    // JSON text give 46.
    EXPECT_EQ(blob->size(), plain.size() + 33);
    auto back = dp::unprotect(*blob, key_dir());
    ASSERT_TRUE(back.has_value()) << back.error().message;
    EXPECT_EQ(text_of(*back), plain);
  }
  struct stat st {};
  ASSERT_EQ(::stat(dp::key_path(key_dir()).c_str(), &st), 0);
  // Shared with the group's members where the machine has the group,
  // else its owner's alone.
  const group* shared = ::getgrnam(std::string(qel_platform::machine_scope::kGroup).c_str());
  EXPECT_EQ(st.st_mode & 0777, shared != nullptr ? 0660u : 0600u);
  if (shared != nullptr) {
    EXPECT_EQ(st.st_gid, shared->gr_gid);
  }
  ASSERT_EQ(::stat(key_dir().c_str(), &st), 0);
  // The wider mask keeps the set-group-ID bit, which makes files created in the folder take the
  // folder's group.
  EXPECT_EQ(st.st_mode & 07777, shared != nullptr ? 02770u : 0700u);
  // Asked again because st now describes the folder, and the size checked next must be the key's.
  ASSERT_EQ(::stat(dp::key_path(key_dir()).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 32);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(key_dir())) ++files;
  EXPECT_EQ(files, 1u) << "no temporary key file may stay behind";
}

TEST_F(DataProtectionTest, SealsWithAFreshNonceEachTime) {
  auto a = dp::protect(bytes_of("same"), key_dir());
  auto b = dp::protect(bytes_of("same"), key_dir());
  ASSERT_TRUE(a && b);
  EXPECT_NE(text_of(*a), text_of(*b));
}

TEST_F(DataProtectionTest, NeverReplacesAnExistingKey) {
  fs::create_directories(key_dir());
  const std::string key(32, '\x5a');
  // The temporary stream closes at the end of this statement, so the whole key is on file before
  // protect looks for it.
  std::ofstream(dp::key_path(key_dir()), std::ios::binary) << key;
  ASSERT_TRUE(dp::protect(bytes_of("secret"), key_dir()).has_value());
  EXPECT_EQ(read_file(dp::key_path(key_dir())), key);
}

TEST_F(DataProtectionTest, RefusesTamperedBlobs) {
  auto blob = dp::protect(bytes_of("secret text"), key_dir());
  ASSERT_TRUE(blob.has_value());
  // Each part counts: version byte, nonce, tag, ciphertext.
  for (std::size_t at : {std::size_t{4}, std::size_t{5}, std::size_t{20}, blob->size() - 1}) {
    dp::Bytes bad = *blob;
    // Flipping one bit changes the byte whatever its value was and leaves the length alone.
    bad[at] ^= 0x01;
    auto out = dp::unprotect(bad, key_dir());
    ASSERT_FALSE(out.has_value()) << "byte " << at;
    EXPECT_TRUE(out.error().kind == dp::ErrorKind::NotAuthentic || out.error().kind == dp::ErrorKind::NotProtected)
        << "byte " << at;
  }
  dp::Bytes cut(blob->begin(), blob->end() - 1);
  EXPECT_EQ(dp::unprotect(cut, key_dir()).error().kind, dp::ErrorKind::NotAuthentic);
}

TEST_F(DataProtectionTest, AnotherMachinesKeyDoesNotOpenTheBlob) {
  auto blob = dp::protect(bytes_of("secret"), key_dir());
  ASSERT_TRUE(blob.has_value());
  // Makes a valid key in the second folder. Without it the refusal would be KeyUnavailable and
  // would say nothing about a wrong key.
  ASSERT_TRUE(dp::protect(bytes_of("other"), root_ / "other").has_value());
  auto out = dp::unprotect(*blob, root_ / "other");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, dp::ErrorKind::NotAuthentic);
}

TEST_F(DataProtectionTest, RefusesWhatIsNotABlob) {
  ASSERT_TRUE(dp::protect(bytes_of("x"), key_dir()).has_value());
  // These are 26, 0 and 4 bytes long, each shorter than the 33 bytes that sealing adds.
  for (std::string_view foreign : {"{\"version\":1,\"entries\":{}}", "", "QELP"}) {
    auto out = dp::unprotect(bytes_of(foreign), key_dir());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().kind, dp::ErrorKind::NotProtected);
    EXPECT_EQ(out.error().message, "the data is not a protected blob");
  }
}

TEST_F(DataProtectionTest, OpeningWithoutAKeyFailsAndMakesNone) {
  auto blob = dp::protect(bytes_of("secret"), key_dir());
  ASSERT_TRUE(blob.has_value());
  // This folder was never created, and a failed opening must not create it either.
  auto out = dp::unprotect(*blob, root_ / "empty");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, dp::ErrorKind::KeyUnavailable);
  EXPECT_NE(out.error().message.find("machine.key"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "empty"));
}

TEST_F(DataProtectionTest, DamagedKeyFileIsRefused) {
  fs::create_directories(key_dir());
  std::ofstream(dp::key_path(key_dir()), std::ios::binary) << "short";
  auto out = dp::protect(bytes_of("x"), key_dir());
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().kind, dp::ErrorKind::KeyUnavailable);
}

TEST_F(DataProtectionTest, RacingFirstUsesAgreeOnOneKey) {
  constexpr int kThreads = 8;
  // Sized beforehand so that each thread writes its own element and the vector never grows while
  // they run.
  std::vector<dp::Bytes> blobs(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      auto blob = dp::protect(bytes_of("racing"), key_dir());
      // A failed call leaves an empty blob, which unprotect refuses below, so the failure shows up
      // on the main thread.
      if (blob) blobs[i] = std::move(*blob);
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& blob : blobs) {
    auto out = dp::unprotect(blob, key_dir());
    ASSERT_TRUE(out.has_value()) << out.error().message;
    EXPECT_EQ(text_of(*out), "racing");
  }
}

TEST_F(DataProtectionTest, DefaultKeyFolderFollowsProgramData) {
  EnvGuard env;
  // Points the one-argument overloads at the scratch folder, away from the machine's real key.
  env.set("PROGRAMDATA", root_.string());
  EXPECT_EQ(dp::default_key_dir(), root_ / "qel");
  auto blob = dp::protect(bytes_of("x"));
  ASSERT_TRUE(blob.has_value());
  EXPECT_TRUE(fs::exists(root_ / "qel" / "machine.key"));
  EXPECT_TRUE(dp::unprotect(*blob).has_value());
}

}  // namespace
