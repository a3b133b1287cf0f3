// What the program logs before its stored mapping is read into the logs'
// mask (the read runs in the background from start-up): a stored pair's
// value in those lines shows only as its pseudonym, in the daily file and on
// the error stream alike.
#include <sqlite3.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "program_fixture.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/open.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing {
namespace {

constexpr std::string_view kLogin = "clerk4711";
constexpr std::string_view kPseudonym = "user_4711c1e7";

class EarlyLogMask : public ProgramFixture {
 protected:
  // The data folders under a folder named as the stored login, so that the
  // store's opening, logged before the read ends, names it.
  void SetUp() override {
    ProgramFixture::SetUp();
    root_ /= std::string(kLogin);
    fs::create_directories(root_ / "local");
    fs::create_directories(root_ / "programdata");
    fs::create_directories(data_dir());
  }

  void TearDown() override {
    root_ = root_.parent_path();
    ProgramFixture::TearDown();
  }

  fs::path stderr_path() const { return root_ / "stderr.log"; }

  static std::string file_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  void store_pair() const {
    auto handle = qel_exec_core::db::open_migrated((data_dir() / "qel.db").string());
    ASSERT_TRUE(handle) << handle.error();
    const std::string sql = fmt::format(
        "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
        "last_used_at) VALUES ('{}', '{}', '{}', 'user', 'structural', '2026-01-01T00:00:00Z', "
        "'2026-01-01T00:00:00Z')",
        kPseudonym, kLogin, qel_exec_core::db::mapping::sha256_hex(kLogin));
    ASSERT_EQ(sqlite3_exec(handle->connection.get(), sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  }
};

TEST_F(EarlyLogMask, AStoredPairsValueLoggedBeforeTheReadEndsShowsOnlyAsItsPseudonym) {
  ASSERT_NO_FATAL_FAILURE(store_pair());
  auto o = options({});
  o.args = {"-c", "f=$1; shift; exec \"$0\" \"$@\" 2>>\"$f\"", o.program.string(), stderr_path().string(),
            "--test-bridge"};
  o.program = "/bin/sh";
  auto program = process::Child::spawn(o);
  ASSERT_TRUE(program);
  ASSERT_TRUE(bridge_address(*program)) << "no bridge address line";
  ASSERT_TRUE(wait_for_log("local SQLite opened and migrated"));
  program->kill();
  program->wait();
  const std::string files = log_text();
  const std::string stream = file_text(stderr_path());
  for (const std::string* log : {&files, &stream}) {
    EXPECT_EQ(log->find(kLogin), std::string::npos) << *log;
    EXPECT_NE(log->find(fmt::format("/{}/local/", kPseudonym)), std::string::npos) << *log;
  }
}

}  // namespace
}  // namespace qel_desktop::testing
