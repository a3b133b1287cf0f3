#include <array>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "qel_exec_core/capabilities.hpp"
#include "qel_platform/process.hpp"

namespace {

using namespace qel_exec_core::capabilities;
namespace fs = std::filesystem;

std::string exe(std::string_view base) { return std::string(base).append(qel_platform::process::executable_suffix()); }

EnvLookup env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    const auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

class Discovery : public testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() / ("qel-capabilities-" + std::to_string(qel_platform::process::current_process_id()) +
                                     "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path touch(const fs::path& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }

  // Program folders under the test's root, nothing on the search path.
  EnvLookup program_files() const { return env_of({{"ProgramFiles", (root_ / "pf").string()}}); }

  fs::path root_;
};

TEST_F(Discovery, TheSearchPathIsEnough) {
  touch("tools/" + exe("1cv8"));
  const auto path = ";;" + (root_ / "none").string() + ";" + (root_ / "tools").string() + ";";
  EXPECT_TRUE(find_1cv8(path, env_of({})));
  EXPECT_FALSE(find_1cv8((root_ / "none").string(), program_files()));
}

TEST_F(Discovery, ThePlatformTreeIsWalkedToDepthFour) {
  touch("pf/1cv8/8.3.25.1257/bin/" + exe("1cv8"));
  EXPECT_TRUE(find_1cv8("", program_files()));
  fs::remove_all(root_ / "pf");
  touch("pf/1cv8/a/b/c/" + exe("1cv8"));
  EXPECT_TRUE(find_1cv8("", program_files()));
  fs::remove_all(root_ / "pf");
  touch("pf/1cv8/a/b/c/d/" + exe("1cv8"));
  EXPECT_FALSE(find_1cv8("", program_files()));
}

TEST_F(Discovery, AFolderOfTheProgramsNameIsNoHit) {
  fs::create_directories(root_ / "tools" / exe("1cv8"));
  fs::create_directories(root_ / "pf/1cv8/bin" / exe("1cv8"));
  EXPECT_FALSE(find_1cv8((root_ / "tools").string(), program_files()));
}

TEST_F(Discovery, ClusterToolsByTheirBaseNames) {
  touch("pf/1cv8/8.3.24.1000/bin/" + exe("ras"));
  constexpr std::array<std::string_view, 1> rac = {"rac"};
  constexpr std::array<std::string_view, 1> ras = {"ras"};
  EXPECT_FALSE(find_1cv8_tool("", rac, program_files()));
  EXPECT_TRUE(find_1cv8_tool("", ras, program_files()));
}

TEST(DiscoveryRoots, RepeatedAndMissingProgramFolders) {
  EXPECT_EQ(onec_program_roots(env_of({{"ProgramFiles", "C:\\PF"}, {"ProgramW6432", "C:\\PF"}})),
            (std::vector<fs::path>{fs::path("C:\\PF") / "1cv8"}));
  EXPECT_EQ(onec_program_roots(env_of({{"ProgramFiles(x86)", "C:\\X86"}, {"ProgramW6432", "C:\\W"}})),
            (std::vector<fs::path>{fs::path("C:\\X86") / "1cv8", fs::path("C:\\W") / "1cv8"}));
  EXPECT_EQ(onec_program_roots(env_of({})), (std::vector<fs::path>{fs::path("C:\\Program Files") / "1cv8",
                                                                   fs::path("C:\\Program Files (x86)") / "1cv8"}));
}

TEST_F(Discovery, EdtUnderLocalAppData) {
  touch("local/1C/1CE/components/x/" + exe("edt"));
  EXPECT_TRUE(find_edt("", env_of({{"LOCALAPPDATA", (root_ / "local").string()}})));
  EXPECT_FALSE(find_edt("", env_of({})));
  touch("bin/" + exe("1cedtcli"));
  EXPECT_TRUE(find_edt((root_ / "bin").string(), env_of({})));
}

TEST_F(Discovery, GitNeedsTheProgramAndAWorkingCopy) {
  const auto dump = root_ / "dump";
  fs::create_directories(dump / ".git");
  const auto git_path = (root_ / "git").string();
  EXPECT_FALSE(find_git(git_path, dump.string()));
  touch("git/" + exe("git"));
  EXPECT_TRUE(find_git(git_path, dump.string()));
  EXPECT_FALSE(find_git(git_path, std::nullopt));
  EXPECT_FALSE(find_git(git_path, std::string()));
  EXPECT_FALSE(find_git(git_path, (root_ / "missing").string()));
  const auto plain = root_ / "plain";
  fs::create_directories(plain);
  EXPECT_FALSE(find_git(git_path, plain.string()));
  touch("linked/.git");
  EXPECT_TRUE(find_git(git_path, (root_ / "linked").string()));
}

}  // namespace
