#include <array>
#include <fstream>
#include <initializer_list>
#include <map>
#include <utility>

#include <gtest/gtest.h>

#include "qel_exec_core/capabilities.hpp"
#include "qel_platform/process.hpp"

namespace {

using namespace qel_exec_core::capabilities;
namespace fs = std::filesystem;

// Adds the platform's suffix, so the same layouts serve systems with and without one.
std::string exe(std::string_view base) { return std::string(base).append(qel_platform::process::executable_suffix()); }

// The returned function owns the map, so it may outlive the caller's values. A name not in the map
// gives nullopt, which keeps an unset variable apart from an empty one.
EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep parallel runs out of each other's folders; the first
    // removal clears what a broken-off run with the same name left.
    root_ =
        fs::temp_directory_path() / ("qel-capabilities-" + std::to_string(qel_platform::process::current_process_id()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path touch(const fs::path& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    // The stream is a temporary, so the file is written and closed before the path is returned.
    std::ofstream(path) << "x";
    return path;
  }

  // A platform root under the test's root.
  std::vector<fs::path> roots() const { return {root_ / "pf/1cv8"}; }

  // Folders of the search path, joined as this platform joins them.
  std::string search_path(std::initializer_list<std::string> folders) const {
    std::string out;
    bool first = true;
    for (const auto& folder : folders) {
      // Puts a separator before each folder but the first, counting empty ones too: with ":" the
      // list "", "", a, b, "" becomes "::a:b:". Testing `out.empty()` instead would drop leading
      // empty entries.
      if (!std::exchange(first, false)) out += qel_platform::process::search_path_separator();
      out += folder;
    }
    return out;
  }

  fs::path root_;
};

TEST_F(Discovery, TheSearchPathIsEnough) {
  touch("tools/" + exe("1cv8"));
  // Empty entries and a missing folder before the right one must not stop the search.
  const auto path = search_path({"", "", (root_ / "none").string(), (root_ / "tools").string(), ""});
  EXPECT_TRUE(find_1cv8(path, {}));
  EXPECT_FALSE(find_1cv8((root_ / "none").string(), roots()));
}

// The other platform's separator is part of a folder's name here.
TEST_F(Discovery, TheSearchPathIsSplitAsThisPlatformDoes) {
  touch("tools/" + exe("1cv8"));
  const char other = qel_platform::process::search_path_separator() == ':' ? ';' : ':';
  // With ":" as the separator, "none;…/tools" is one folder that doesn't exist, so the program in
  // `tools` stays unfound.
  EXPECT_FALSE(find_1cv8((root_ / "none").string() + other + (root_ / "tools").string(), {}));
}

// Depth is counted from the platform root with the file included: a/b/c/1cv8 is at level four and
// found, a/b/c/d/1cv8 is at level five and not. The tree is removed between cases so that an
// earlier file can't give the hit.
TEST_F(Discovery, ThePlatformTreeIsWalkedToDepthFour) {
  touch("pf/1cv8/8.3.25.1257/bin/" + exe("1cv8"));
  EXPECT_TRUE(find_1cv8("", roots()));
  fs::remove_all(root_ / "pf");
  touch("pf/1cv8/x86_64/8.3.25.1257/" + exe("1cv8"));
  EXPECT_TRUE(find_1cv8("", roots())) << "the Linux layout";
  fs::remove_all(root_ / "pf");
  touch("pf/1cv8/a/b/c/" + exe("1cv8"));
  EXPECT_TRUE(find_1cv8("", roots()));
  fs::remove_all(root_ / "pf");
  touch("pf/1cv8/a/b/c/d/" + exe("1cv8"));
  EXPECT_FALSE(find_1cv8("", roots()));
}

// The folder carries the full program name both on the search path and in the tree, so both ways
// of searching must check for a file.
TEST_F(Discovery, AFolderOfTheProgramsNameIsNoHit) {
  fs::create_directories(root_ / "tools" / exe("1cv8"));
  fs::create_directories(root_ / "pf/1cv8/bin" / exe("1cv8"));
  EXPECT_FALSE(find_1cv8((root_ / "tools").string(), roots()));
}

TEST_F(Discovery, ClusterToolsByTheirBaseNames) {
  touch("pf/1cv8/8.3.24.1000/bin/" + exe("ras"));
  constexpr std::array<std::string_view, 1> rac = {"rac"};
  constexpr std::array<std::string_view, 1> ras = {"ras"};
  // Only `ras` exists, so a hit for `rac` would mean that names are matched too loosely.
  EXPECT_FALSE(find_1cv8_tool("", rac, roots()));
  EXPECT_TRUE(find_1cv8_tool("", ras, roots()));
}

TEST(DiscoveryRoots, TheLinuxInstallFolders) {
  EXPECT_EQ(onec_program_roots(), (std::vector<fs::path>{"/opt/1cv8", "/usr/bin", "/usr/local/bin"}));
}

TEST_F(Discovery, EdtUnderLocalAppData) {
  touch("local/1C/1CE/components/x/" + exe("edt"));
  EXPECT_TRUE(find_edt("", env_of({{"LOCALAPPDATA", (root_ / "local").string()}})));
  EXPECT_FALSE(find_edt("", env_of({})));
  touch("bin/" + exe("1cedtcli"));
  // The environment is empty here, so the hit comes from the search path alone, and under another
  // program name.
  EXPECT_TRUE(find_edt((root_ / "bin").string(), env_of({})));
}

// On Linux 1C:EDT Start installs under the data folder's 1C/1cedtstart.
TEST_F(Discovery, EdtUnderTheDataFolderRule) {
  touch("home/.local/share/1C/1cedtstart/installations/1C_EDT 2024.1/1cedt/" + exe("1cedt"));
  touch("xdg/1C/1cedtstart/installations/2023.2/1cedt/" + exe("1cedt"));
  touch("shared/1C/1cedtstart/installations/2023.1/1cedt/" + exe("1cedt"));
  // `XDG_DATA_DIRS` points to a missing folder to keep the standard's default folders, and with
  // them an EDT installed on the machine, out of the answer.
  const std::string none = (root_ / "none").string();
  EXPECT_TRUE(find_edt("", env_of({{"HOME", (root_ / "home").string()}, {"XDG_DATA_DIRS", none}})));
  EXPECT_TRUE(find_edt("", env_of({{"XDG_DATA_HOME", (root_ / "xdg").string()}, {"XDG_DATA_DIRS", none}})));
  EXPECT_FALSE(find_edt("", env_of({{"XDG_DATA_HOME", (root_ / "none").string()}, {"HOME", (root_ / "home").string()},
                                    {"XDG_DATA_DIRS", none}})))
      << "XDG_DATA_HOME takes the place of ~/.local/share";
  // The list is joined with ":" as the XDG standard has it, and the second entry must be reached
  // past the missing first one.
  EXPECT_TRUE(find_edt("", env_of({{"XDG_DATA_DIRS", none + ":" + (root_ / "shared").string()}})));
}

TEST_F(Discovery, GitNeedsTheProgramAndAWorkingCopy) {
  const auto dump = root_ / "dump";
  fs::create_directories(dump / ".git");
  const auto git_path = (root_ / "git").string();
  // The working copy is already there, so this miss is due to the program alone; from the next
  // check on, the program exists and only the folder varies.
  EXPECT_FALSE(find_git(git_path, dump.string()));
  touch("git/" + exe("git"));
  EXPECT_TRUE(find_git(git_path, dump.string()));
  EXPECT_FALSE(find_git(git_path, std::nullopt));
  EXPECT_FALSE(find_git(git_path, std::string()));
  EXPECT_FALSE(find_git(git_path, (root_ / "missing").string()));
  const auto plain = root_ / "plain";
  fs::create_directories(plain);
  EXPECT_FALSE(find_git(git_path, plain.string()));
  // In a linked worktree or a submodule `.git` is a file, not a folder, and it must count as well.
  touch("linked/.git");
  EXPECT_TRUE(find_git(git_path, (root_ / "linked").string()));
}

}  // namespace
