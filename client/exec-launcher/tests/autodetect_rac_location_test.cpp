// The newest platform's rac among the install folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "qel_exec_launcher/autodetect/rac_location.hpp"

namespace qel_exec_launcher::autodetect {
namespace {

namespace fs = std::filesystem;

// Each test works in a real directory of its own, named after the test and the process, so tests
// running side by side do not see each other's folders.
class RacLocation : public ::testing::Test {
 protected:
  RacLocation() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root_ = fs::temp_directory_path() /
            ("qel_autodetect_rac_" + std::string(info->name()) + "_" + std::to_string(::getpid()));
    // Clears what an aborted run with the same name may have left; a stale version folder could
    // win the search.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~RacLocation() override { fs::remove_all(root_); }

  fs::path folder(const std::string& relative) {
    fs::create_directories(root_ / relative);
    return root_ / relative;
  }
  // Creates the file with its parent folders. The stream is a temporary, so the file is closed and
  // on disk before the path is returned.
  fs::path program(const std::string& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream{path} << "#!";
    return path;
  }
  std::optional<fs::path> newest(std::vector<fs::path> roots) { return newest_platform_bin(roots, "rac"); }

  fs::path root_;
};

TEST_F(RacLocation, PlatformVersionNames) {
  // A version needs at least two numbers, and each part must be a complete number that fits:
  // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. A leading plus is accepted,
  // a minus is not.
  const std::pair<const char*, std::optional<PlatformVersion>> cases[] = {
      {"8.3.24.1467", PlatformVersion{8, 3, 24, 1467}},
      {"+8.3", PlatformVersion{8, 3}},
      {"8", std::nullopt},
      {"common", std::nullopt},
      {"8.3.x", std::nullopt},
      {"8..3", std::nullopt},
      {"8.+", std::nullopt},
      {"8.-3", std::nullopt},
      {"8.3.", std::nullopt},
      {"8.18446744073709551616", std::nullopt},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(parse_platform_version(name), expected) << name;
}

TEST_F(RacLocation, NewestVersionThatHoldsTheProgram) {
  program("pf/8.3.22.1709/bin/rac");
  folder("pf/8.3.24.1467/bin");
  EXPECT_EQ(newest({root_ / "pf"}), root_ / "pf/8.3.22.1709/bin/rac") << "a folder without rac never hides an older one";

  program("pf/8.3.24/bin/rac");
  // {8, 3, 24, 1} beats {8, 3, 24} because a list that continues an equal beginning is greater.
  // This one also has its rac outside bin, directly in the version folder.
  program("pf/8.3.24.1/rac");
  EXPECT_EQ(newest({root_ / "pf"}), root_ / "pf/8.3.24.1/rac") << "the longer list is the greater";

  program("num/8.3.9/bin/rac");
  program("num/8.3.10/bin/rac");
  // 8.4 would be the newest, but its rac lies in a folder that is not searched, so 8.3.10 wins
  // over 8.3.9.
  program("num/8.4/x/rac");
  EXPECT_EQ(newest({root_ / "num"}), root_ / "num/8.3.10/bin/rac") << "numeric, not text order";
}

TEST_F(RacLocation, BinFirstAndTheFirstRootOnATie) {
  program("a/8.3.25.1257/bin/rac");
  program("a/8.3.25.1257/rac");
  program("b/8.3.25.1257/rac");
  // Both roots hold the same version, so the order of the roots decides, and within the folder bin
  // comes first.
  EXPECT_EQ(newest({root_ / "a", root_ / "b"}), root_ / "a/8.3.25.1257/bin/rac");
  // A root that does not exist is passed over without an error.
  EXPECT_EQ(newest({root_ / "missing", root_ / "b"}), root_ / "b/8.3.25.1257/rac");
  EXPECT_EQ(newest({root_ / "missing"}), std::nullopt);
}

TEST_F(RacLocation, InstallRoots) {
  const auto env = [](std::map<std::string, std::string> vars) {
    // The map is captured by copy because the lookup outlives the call that made it.
    return [vars](std::string_view name) -> std::optional<std::string> {
      const auto it = vars.find(std::string(name));
      return it == vars.end() ? std::nullopt : std::optional(it->second);
    };
  };
  EXPECT_EQ(platform_install_roots(env({})), (std::vector<fs::path>{"/opt/1cv8/x86_64", "/opt/1cv8/i386"}));
  // Either variable replaces the /opt defaults, and ProgramFiles goes first.
  EXPECT_EQ(platform_install_roots(env({{"ProgramFiles(x86)", "C:\\PFx86"}, {"ProgramFiles", "C:\\PF"}})),
            (std::vector<fs::path>{fs::path("C:\\PF") / "1cv8", fs::path("C:\\PFx86") / "1cv8"}));
  program("pf/1cv8/8.3.23.1/bin/rac");
  EXPECT_EQ(find_rac(env({{"ProgramFiles", (root_ / "pf").string()}})), (root_ / "pf/1cv8/8.3.23.1/bin/rac").string());
  EXPECT_EQ(find_rac(env({{"ProgramFiles", (root_ / "none").string()}})), std::nullopt);
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect
