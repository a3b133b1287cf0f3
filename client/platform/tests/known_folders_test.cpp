/*
 * Pins the order in which environment variables decide the local data folder and the program data
 * folder. Each table row hands three variables to an EnvGuard, calls local_app_data() and compares
 * the answer with a literal path or, where the row expects nullopt, with the home folder found
 * through getpwuid. The program data test takes one variable through set, empty and unset.
 */
#include "qel_platform/known_folders.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "env_guard.hpp"

namespace {

using std::nullopt;

struct LocalCase {
  const char* name;
  std::optional<std::string> localappdata, xdg, home;
  std::optional<std::string> expected;  // nullopt: the account's home from the user database
};

class LocalAppDataTest : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LocalAppDataTest, FollowsTheOverrideOrder) {
  const auto& c = GetParam();
  EnvGuard env;
  env.set("LOCALAPPDATA", c.localappdata);
  env.set("XDG_DATA_HOME", c.xdg);
  env.set("HOME", c.home);
  auto got = qel_platform::local_app_data();
  if (c.expected) {
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, std::filesystem::path(*c.expected));
  } else {
    // Looked up at run time because the home folder depends on the account running the test. An
    // account without an entry or with an empty home must give no folder, not a relative
    // .local/share.
    const passwd* pw = getpwuid(getuid());
    if (pw == nullptr || pw->pw_dir == nullptr || *pw->pw_dir == '\0') {
      EXPECT_FALSE(got.has_value());
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, std::filesystem::path(pw->pw_dir) / ".local" / "share");
    }
  }
}

// An override is used as it stands, while a home folder gets .local/share appended. The row with
// two empty strings expects the HOME path, so an empty value must fall through like a missing one.
INSTANTIATE_TEST_SUITE_P(
    Env, LocalAppDataTest,
    ::testing::Values(
        LocalCase{"all_set", "/tmp/lad", "/tmp/xdg", "/tmp/home", "/tmp/lad"},
        LocalCase{"xdg_over_home", nullopt, "/tmp/xdg", "/tmp/home", "/tmp/xdg"},
        LocalCase{"empty_counts_as_unset", "", "", "/tmp/home", "/tmp/home/.local/share"},
        LocalCase{"home_only", nullopt, nullopt, "/tmp/home", "/tmp/home/.local/share"},
        LocalCase{"passwd_fallback", nullopt, nullopt, nullopt, nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgramDataTest, OverrideThenDefault) {
  EnvGuard env;
  env.set("PROGRAMDATA", "/tmp/pd");
  EXPECT_EQ(qel_platform::program_data(), std::filesystem::path("/tmp/pd"));
  env.set("PROGRAMDATA", "");
  EXPECT_EQ(qel_platform::program_data(), std::filesystem::path("/var/lib"));
  env.set("PROGRAMDATA", nullopt);
  EXPECT_EQ(qel_platform::program_data(), std::filesystem::path("/var/lib"));
}

}  // namespace
