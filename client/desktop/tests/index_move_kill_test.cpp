// The technological-log index moved by the real program and killed by
// SIGKILL at each point the move passes: as the service is asked away, as
// each copy is complete, as the profile names the new place, as each old
// file goes, right after each rename and as it answers. Started again on the same data folder, exactly one index of ours
// is on disk, the profile names it and it answers the rows it answered
// before; the collector service is not kept away, and the same move tried
// again goes through.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>

#include "program_fixture.hpp"
#include "qel_executor/collector/stop_request.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;

// One place at which the program is killed. The test joins message and n into one setting, so
// {"FloorCopied", "techlog index: file copied", 2} becomes "techlog index: file copied#2"; name
// serves as the suffix of the test's name.
struct KillPoint {
  const char* name;
  const char* message;
  int n;
};

fs::path side(const fs::path& index, const char* suffix) { return fs::path(index.string() + suffix); }

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, not as an error.
std::string whole_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The real technological-log server over one index, asked one request at a
// time.
class TechlogServer {
 public:
  // A failed spawn leaves child_ empty; ask() then returns null, so the test reports failed
  // expectations and goes on without a child.
  TechlogServer(const fs::path& techlog_dir, const fs::path& index) {
    auto child = process::Child::spawn({.program = qel_platform::testing::built_program("QEL_TECHLOG_BINARY"),
                                        .set_environment = {{"QEL_MCP_WORKLOAD", "background"}},
                                        .stderr_mode = process::Stdio::Null});
    EXPECT_TRUE(child);
    if (child) child_.emplace(std::move(*child));
    const Json config{{"mcp_id", "1c-techlog"}, {"version", "0.1"}, {"techlog_dir", techlog_dir.string()},
                      {"index_db_path", index.string()}};
    EXPECT_TRUE(ask("initialize", {{"protocolVersion", "2024-11-05"}, {"_meta", {{"qel_config", config}}}}).contains("result"));
  }
  // Closing stdin comes before the wait, because end of input is what tells the server to finish.
  // When the destructor returns the process is gone, and the tests rely on that before they list
  // or read the index files.
  ~TechlogServer() {
    if (!child_) return;
    child_->close_stdin();
    child_->wait();
  }

  // Sends one line of JSON-RPC and reads lines until the one with the same id arrives.
  // Notifications, which carry no id, and lines that don't parse are skipped. Null means no child,
  // a failed write or the end of the output; there is no time limit.
  Json ask(const std::string& method, const Json& params) {
    if (!child_) return nullptr;
    const std::string line = Json{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() + "\n";
    if (!child_->write_stdin(line)) return nullptr;
    for (;;) {
      auto reply = child_->read_stdout_line();
      if (!reply || !*reply) return nullptr;
      Json message = Json::parse(**reply, nullptr, false);
      if (message.is_object() && message.value("id", -1) == id_) return message;
    }
  }

  // Indexes the log folder; true once its job is done.
  bool index() {
    const Json call = ask("tools/call", {{"name", "index_techlog"}, {"arguments", {{"max_read_bytes", 1'000'000}}}});
    const Json job_id = call["result"]["structuredContent"]["job_id"];
    // Polls without a pause, each turn being one full request and reply. A result without a state
    // reads as "" and ends the loop as not done, so it can't spin forever.
    for (;;) {
      const Json job = ask("qel/job_status", {{"job_id", job_id}});
      const std::string state = job["result"].value("state", "");
      if (state != "pending" && state != "running") return state == "done";
    }
  }

  // The value is the total number of matches for a search without filters, not the events
  // themselves.
  Json rows() { return ask("tools/call", {{"name", "search_events"}, {"arguments", Json::object()}})["result"]["structuredContent"]["total_matches"]; }

 private:
  std::optional<process::Child> child_;
  // Raised before use, so the first request has id 1 and the -1 that stands for a missing id
  // matches no request.
  int id_ = 0;
};

class IndexMoveKill : public ProgramFixture, public ::testing::WithParamInterface<KillPoint> {
 protected:
  fs::path logs() const { return root_ / "logs"; }
  fs::path old_index() const { return root_ / "old" / "techlog.duckdb"; }
  // A folder, unlike old_index(), which is a file: the move takes the folder and the index ends up
  // in it as techlog.duckdb.
  fs::path target() const { return root_ / "new" / "place"; }

  void write_log() const {
    fs::create_directories(logs() / "rphost_1234");
    std::ofstream out(logs() / "rphost_1234" / "24052113.log", std::ios::binary);
    // Forty events over minutes 00 to 03, every third one a DBMSSQL, the first included. For i =
    // 13 the line starts 01:13.000003-1013,CALL. The tens digit of the seconds is i % 6, which
    // keeps them below 60, but times don't rise steadily: 00:55 is followed by 00:06.
    for (int i = 0; i < 40; ++i) {
      out << "0" << i / 10 << ":" << (i % 6) << i % 10 << ".00000" << i % 10 << "-" << 1000 + i
          << (i % 3 ? ",CALL,1,process=rphost,Usr=Иванов,Context=Форма" : ",DBMSSQL,2,process=rphost,Sql=SELECT 1") << "\n";
    }
  }

  // With no argument the program gets no kill point, which is how the tests start it the second
  // time.
  std::optional<process::Child> start(std::map<std::string, std::string> env = {}) {
    auto child = process::Child::spawn(options({"--test-bridge"}, std::move(env)));
    if (!child) return std::nullopt;
    return std::move(*child);
  }


  // Names the old place as the current index, so it must run before a move or a clear is asked
  // for.
  void set_profile(ShellLink& link) const {
    link.invoke("profile_set", Json{{"patch", {{"tenant_id", "default"},
                                               {"ws_endpoint", "wss://assistant.invalid/ws/session"},
                                               {"api_key_alias", "com.qel.default.api-key::primary"},
                                               {"extra", {{"server_os", "linux"},
                                                          {"techlog_dir", logs().string()},
                                                          {"index_db_path", old_index().string()}}}}}});
    link.invoke("profile_commit", Json::object());
  }

  // Our files in the folder: the index, its side files, their copies.
  static std::vector<std::string> ours(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder sets the error and yields an empty list, so "no files of ours" also holds
    // where the folder was never made.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with("techlog.duckdb")) names.push_back(name);
    }
    // Directory order is unspecified; sorting lets the lists be compared directly.
    std::ranges::sort(names);
    return names;
  }
};

TEST_P(IndexMoveKill, OneWholeIndexIsLeftItAnswersTheSameRowsAndTheMoveGoesThroughAgain) {
  const KillPoint& point = GetParam();
  write_log();
  Json rows;
  {
    TechlogServer server(logs(), old_index());
    ASSERT_TRUE(server.index());
    rows = server.rows();
  }
  // Without this, an empty index would pass the final comparison as zero equals zero.
  ASSERT_TRUE(rows.is_number_unsigned() && rows.get<std::uint64_t>() > 0) << rows.dump();
  // Gives the move a second file, which the points with n = 2 need. The temporary stream closes at
  // the end of the statement, so the file is complete before it is listed.
  std::ofstream(side(old_index(), ".floor"), std::ios::binary) << "2024-01-01T00:00:00";
  // The server checkpoints as it ends: no journal is left to move.
  const std::vector<std::string> files = ours(old_index().parent_path());
  ASSERT_EQ(files, (std::vector<std::string>{"techlog.duckdb", "techlog.duckdb.floor"}));
  const std::string index_bytes = whole_file(old_index());

  {
    auto program = start({{"QEL_TEST_KILL_AT", std::string(point.message) + "#" + std::to_string(point.n)},
                          {"QEL_LOG", "info,qel::ipc=debug"}});
    ASSERT_TRUE(program);
    const auto at = bridge_address(*program);
    ASSERT_TRUE(at) << "no bridge address line";
    ShellLink link(*at);
    set_profile(link);
    // Sent without reading an answer, as the program is expected to die on the way; its exit
    // status tells the outcome.
    link.send_ipc("qel/profile.move_techlog_index", Json{{"path", target().string()}});
    const auto ended = program->wait();
    ASSERT_TRUE(ended);
    // Any other ending stops the test here, so the checks below can't pass on a move that was not
    // interrupted.
    ASSERT_EQ(ended->signal, SIGKILL) << "the move passed no such point";
  }

  auto program = start();
  ASSERT_TRUE(program);
  const auto at = bridge_address(*program);
  ASSERT_TRUE(at);
  ShellLink link(*at);
  const Json status = link.request("qel/profile.techlog_index_status", Json::object());
  const fs::path named = status["path"].get<std::string>();
  // Either place is accepted at every point; what matters is that the files agree with the one the
  // profile names.
  const bool switched = named == target() / "techlog.duckdb";
  ASSERT_TRUE(switched || named == old_index()) << status.dump();
  // Copies left under a longer name starting with techlog.duckdb would show up here as extra
  // entries.
  EXPECT_EQ(ours(named.parent_path()), files);
  EXPECT_TRUE(ours(switched ? old_index().parent_path() : target()).empty());
  EXPECT_EQ(whole_file(named), index_bytes);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_FALSE(qel_executor::collector::update::read_stop_request(data_dir() / "metrics.sqlite", now));

  // If the killed move had already switched, this asks for a move to the place the index is in,
  // and that must succeed too.
  const Json moved = link.request("qel/profile.move_techlog_index", Json{{"path", target().string()}});
  EXPECT_EQ(moved["updated"], true) << moved.dump();
  EXPECT_EQ(moved["path"], (target() / "techlog.duckdb").string());
  program->kill();
  program->wait();
  EXPECT_EQ(ours(target()), files);
  EXPECT_TRUE(ours(old_index().parent_path()).empty());
  // index() is not called on this server, so the count comes from the moved file and not from
  // reading the logs again.
  TechlogServer server(logs(), target() / "techlog.duckdb");
  EXPECT_EQ(server.rows(), rows);
}

// Reuses the paths and helpers above; its test is a TEST_F and so must not call GetParam().
class IndexClearKill : public IndexMoveKill {};

// A clear killed while it deletes the index leaves its stop request: the
// next start withdraws it, and a move goes through at once.
TEST_F(IndexClearKill, TheStopRequestGoesAtTheRestartAndTheNextMoveIsNotBusy) {
  fs::create_directories(old_index().parent_path());
  std::ofstream(old_index(), std::ios::binary) << "12345678DUCK";
  {
    auto program = start({{"QEL_TEST_KILL_AT", "techlog index: file removed#1"}});
    ASSERT_TRUE(program);
    const auto at = bridge_address(*program);
    ASSERT_TRUE(at) << "no bridge address line";
    ShellLink link(*at);
    set_profile(link);
    link.send_ipc("qel/profile.clear_techlog_index", Json{{"confirm", true}});
    const auto ended = program->wait();
    ASSERT_TRUE(ended);
    ASSERT_EQ(ended->signal, SIGKILL) << "the clear passed no such point";
  }
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // Proves the request outlived the kill; otherwise its absence after the restart would show
  // nothing.
  ASSERT_TRUE(qel_executor::collector::update::read_stop_request(data_dir() / "metrics.sqlite", now));

  auto program = start();
  ASSERT_TRUE(program);
  const auto at = bridge_address(*program);
  ASSERT_TRUE(at);
  ShellLink link(*at);
  // Uses the time taken before the restart, so the request can't be missing merely because the
  // clock moved on.
  EXPECT_FALSE(qel_executor::collector::update::read_stop_request(data_dir() / "metrics.sqlite", now));
  // The clear was killed after removing the file, so the move needs a new one.
  std::ofstream(old_index(), std::ios::binary) << "12345678DUCK";
  const Json moved = link.request("qel/profile.move_techlog_index", Json{{"path", target().string()}});
  EXPECT_EQ(moved["updated"], true) << moved.dump();
  program->kill();
  program->wait();
}

// The count n follows the order in which the files are handled: the index is first when copying
// and renaming, but the floor file is first when the old files are removed. A third file beside
// the index would shift these counts. The names must be unique and alphanumeric, since they become
// test names.
INSTANTIATE_TEST_SUITE_P(
    Points, IndexMoveKill,
    ::testing::Values(KillPoint{"StopAsked", "service asked to stop", 1},
                      KillPoint{"ServiceAway", "service is away for file work", 1},
                      KillPoint{"IndexCopied", "techlog index: file copied", 1},
                      KillPoint{"FloorCopied", "techlog index: file copied", 2},
                      KillPoint{"ProfileWritten", "profile techlog index path written", 1},
                      KillPoint{"FloorRemoved", "techlog index: old file removed", 1},
                      KillPoint{"IndexRemoved", "techlog index: old file removed", 2},
                      KillPoint{"IndexRenamed", "techlog index: copy renamed", 1},
                      KillPoint{"FloorRenamed", "techlog index: copy renamed", 2},
                      KillPoint{"Answered", "profile.move_techlog_index: индекс на новом месте", 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_desktop::testing
