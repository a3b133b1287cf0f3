/*
 * Checks the built-in list of local servers and how the program of an entry becomes a path to
 * start. The catalog tests compare ids, arguments, timeouts and defaults. The `ResolveProgram`
 * tests run the lookup over two given base folders in a temporary tree, with the suffix passed in.
 * The `ProgramLookup` tests run it for the real process, and one of them changes PATH and the
 * current directory, which are shared by the whole process and have to be put back.
 */
#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "qel_exec_core/local_catalog.hpp"
#include "qel_platform/process.hpp"

namespace {

using namespace qel_exec_core::local_catalog;
namespace fs = std::filesystem;

TEST(Catalog, HoldsTheSevenServersInOrder) {
  const auto rows = local_mcp_catalog();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  // Comparing whole vectors checks the order and the number of rows as well as the ids.
  EXPECT_EQ(ids, (std::vector<std::string>{"1c-rac", "1c-eventlog", "1c-techlog", "1c-db-pg", "1c-db-mssql", "1d-er",
                                           "1c-metadata"}));
  for (const auto& row : rows) {
    EXPECT_EQ(row.default_config.at("mcp_id"), row.id);
    EXPECT_TRUE(row.default_config.at("version").is_string());
    // One server gets 60 seconds for a call, the others 30.
    EXPECT_EQ(row.call_timeout, std::chrono::seconds(row.id == "1d-er" ? 60 : 30)) << row.id;
  }
}

TEST(Catalog, PythonServersRunTheirModule) {
  const auto rac = find_catalog_entry("1c-rac");
  ASSERT_TRUE(rac.has_value());
  EXPECT_EQ(rac->program, qel_platform::process::python_program()) << "Debian has python3, not python";
  EXPECT_EQ(rac->args, (std::vector<std::string>{"-m", "qel_mcp_1c_rac"}));
  EXPECT_EQ(rac->default_config.at("cluster_port"), 1545);
  const auto techlog = find_catalog_entry("1c-techlog");
  ASSERT_TRUE(techlog.has_value());
  // This server is a program of its own, so it has no module arguments, unlike `1c-rac`, which
  // runs through Python with "-m".
  EXPECT_EQ(techlog->program, "qel-mcp-1c-techlog");
  EXPECT_TRUE(techlog->args.empty());
  // The module's name doesn't follow from the id here, so it can't be derived from it.
  EXPECT_EQ(find_catalog_entry("1d-er")->args.back(), "qel_mcp_1c_os");
  EXPECT_EQ(find_catalog_entry("1c-db-mssql")->default_config.at("trust_server_certificate"), false);
  EXPECT_FALSE(find_catalog_entry("1c-foo").has_value());
}

// The event-log default is a path of this system: on Linux the 1C server's
// registry under its account's home, never a Windows path.
TEST(Catalog, EventLogDefaultIsTheServersRegistry) {
  // The path is found by elimination: an infobase counts when its folder under `reg_1541` holds
  // `1Cv8Log`. `1cv8ftxt` has none and is passed over, so one infobase gives its log folder, while
  // none or two give nullopt.
  const auto root = fs::temp_directory_path() / ("qel-registry-" + std::to_string(qel_platform::process::current_process_id()));
  fs::remove_all(root);
  EXPECT_EQ(registry_event_log(root), std::nullopt) << "no registry";
  fs::create_directories(root / "reg_1541" / "1cv8ftxt");
  fs::create_directories(root / "reg_1541" / "b1f6a2c4-0001" / "1Cv8Log");
  EXPECT_EQ(registry_event_log(root), root / "reg_1541" / "b1f6a2c4-0001" / "1Cv8Log");
  fs::create_directories(root / "reg_1541" / "b1f6a2c4-0002" / "1Cv8Log");
  EXPECT_EQ(registry_event_log(root), std::nullopt) << "two infobases: auto-detection tells them apart";
  fs::remove_all(root);
#ifndef _WIN32
  // Copied by value, since the entry it belongs to is a temporary that is gone after this line.
  const auto eventlog = find_catalog_entry("1c-eventlog")->default_config;
  // The default depends on the machine: without a single registry log there is no path, and
  // nothing is left to check.
  if (eventlog.contains("eventlog_path")) {
    EXPECT_TRUE(eventlog.at("eventlog_path").get<std::string>().starts_with("/home/usr1cv8/.1cv8/1C/1cv8/reg_1541/"));
  }
#endif
}

class ResolveProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("qel-catalog-" + std::to_string(qel_platform::process::current_process_id()) +
                                         "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    // `own` stands for the folder of the running program and `dir` for the configured one;
    // `resolve` passes them in this order, which is their precedence.
    fs::create_directories(root_ / "own");
    fs::create_directories(root_ / "dir");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path touch(const fs::path& relative) {
    const auto path = root_ / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
    return path;
  }

  // The suffix is an argument so that the rules for ".exe" can be tested on a system whose
  // programs have none.
  fs::path resolve(const fs::path& name, std::string_view suffix = ".exe") {
    const std::vector<fs::path> bases = {root_ / "own", root_ / "dir"};
    return resolve_program_among(name, bases, suffix);
  }

  fs::path root_;
};

// The file in `bin` is made first and found; once one lies directly in the base folder, that one
// wins, although both exist.
TEST_F(ResolveProgram, FindsTheFileBesideTheProgramThenInBin) {
  touch("own/bin/qel-mcp-1c-techlog.exe");
  EXPECT_EQ(resolve("qel-mcp-1c-techlog"), root_ / "own/bin/qel-mcp-1c-techlog.exe");
  touch("own/qel-mcp-1c-techlog.exe");
  EXPECT_EQ(resolve("qel-mcp-1c-techlog"), root_ / "own/qel-mcp-1c-techlog.exe");
}

// Within a base folder `bin` comes before `python`, and all of the first base comes before the
// second: `own/bin` wins even over a file lying directly in `dir`.
TEST_F(ResolveProgram, TheEarlierCandidateWins) {
  touch("own/python/python.exe");
  touch("own/bin/python.exe");
  touch("dir/python.exe");
  EXPECT_EQ(resolve("python"), root_ / "own/bin/python.exe");
}

TEST_F(ResolveProgram, ThenTheConfiguredFolder) {
  touch("dir/python/python.exe");
  EXPECT_EQ(resolve("python"), root_ / "dir/python/python.exe");
}

// The folder sits at the very first candidate, so the search has to go on past it instead of
// stopping or giving up.
TEST_F(ResolveProgram, AFolderOfThatNameIsNotTaken) {
  fs::create_directories(root_ / "own/python.exe");
  touch("dir/bin/python.exe");
  EXPECT_EQ(resolve("python"), root_ / "dir/bin/python.exe");
}

// The suffix is compared without regard to case, so "Tool.EXE" doesn't become "Tool.EXE.exe"; an
// empty suffix adds nothing.
TEST_F(ResolveProgram, NoSecondExeInAnyCase) {
  touch("own/Tool.EXE");
  EXPECT_EQ(resolve("Tool.EXE"), root_ / "own/Tool.EXE");
  EXPECT_EQ(program_file_name("a.Exe", ".exe"), "a.Exe");
  EXPECT_EQ(program_file_name("a", ""), "a");
}

TEST_F(ResolveProgram, WithoutSuffixLooksForTheBareName) {
  touch("own/bin/python");
  EXPECT_EQ(resolve("python", ""), root_ / "own/bin/python");
}

TEST_F(ResolveProgram, NamesWithSeparatorsAndMissingNamesComeBackUnchanged) {
  // This file would be found if "sub/python" were cut down to its last part; a name with either
  // kind of slash must be left as it is.
  touch("own/python.exe");
  EXPECT_EQ(resolve("sub/python"), fs::path("sub/python"));
  EXPECT_EQ(resolve("C:\\Python\\python"), fs::path("C:\\Python\\python"));
  EXPECT_EQ(resolve(root_ / "x"), root_ / "x");
  // A name found nowhere comes back bare, without a suffix or a folder.
  EXPECT_EQ(resolve("qel-mcp-1c-eventlog"), fs::path("qel-mcp-1c-eventlog"));
}

// Found only along PATH, a program comes back with its full path; a copy
// in the current directory or in a relative PATH entry is never taken.
TEST(ProgramLookup, ThenTheAbsoluteFoldersOfPath) {
  const auto root = fs::temp_directory_path() / ("qel-lookup-" + std::to_string(qel_platform::process::current_process_id()));
  fs::remove_all(root);
  for (const auto* folder : {"abs", "cwd"}) {
    fs::create_directories(root / folder);
    const auto program = root / folder / "qel-lookup-tool";
    std::ofstream(program) << "#!/bin/sh\n";
    // The copies are made executable, so that a miss can't be put down to their permissions.
    fs::permissions(program, fs::perms::owner_all);
  }
  const char* old_path = std::getenv("PATH");
  // Copied at once, because the pointer from `getenv` may no longer be valid after `setenv`.
  const std::string saved = old_path == nullptr ? "" : old_path;
  const auto cwd = fs::current_path();
  fs::current_path(root / "cwd");
  const std::string sep(1, qel_platform::process::search_path_separator());
  ::setenv("PATH", (sep + "." + sep + "../cwd").c_str(), 1);
  // With ":" PATH is ":.:../cwd": an empty entry, "." and "../cwd", which all lead to the current
  // directory. The copy there is runnable, yet the bare name comes back.
  EXPECT_EQ(resolve_program("qel-lookup-tool"), fs::path("qel-lookup-tool"));
  ::setenv("PATH", ("." + sep + (root / "abs").string()).c_str(), 1);
  // The relative entry stands first and holds a copy too, but the absolute folder after it gives
  // the result.
  EXPECT_EQ(resolve_program("qel-lookup-tool"), root / "abs" / "qel-lookup-tool");
  ::setenv("PATH", saved.c_str(), 1);
  // The current directory is put back before the tree is removed; otherwise later tests would run
  // in a deleted folder.
  fs::current_path(cwd);
  fs::remove_all(root);
}

TEST(ProgramLookup, StartsBesideTheRunningProgram) {
  const auto self = qel_platform::process::current_executable();
  ASSERT_TRUE(self.has_value());
  const auto folders = program_base_folders();
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), self->parent_path());
  // Looking up the test program's own file name must give its full path, which shows that the real
  // base folders are used and that a suffix already in the name isn't doubled.
  EXPECT_EQ(resolve_program(self->filename()), *self);
}

}  // namespace
