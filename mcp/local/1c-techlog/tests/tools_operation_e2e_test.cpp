// The built program indexes a technological-log tree of one operation and
// answers aggregate_by_operation and search_events over it, with the
// summary line on its standard error.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "qel_base/json.hpp"
#include "qel_platform/testing/built_program.hpp"
#include "indexer_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

using qel_base::json::Value;

// A server child asked one request at a time; its standard error goes to a file.
class Server {
 public:
  // in_ carries requests to the child's standard input and out_ its replies back. A pipe failure
  // aborts the test process, since nothing after it could talk to a server.
  explicit Server(const std::filesystem::path& err_file) {
    if (::pipe(in_.data()) != 0 || ::pipe(out_.data()) != 0) std::abort();
    const char* program = qel_platform::testing::built_program("QEL_SERVER_BINARY");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in_[0], 0);
      ::dup2(out_[1], 1);
      // The child leaves with _exit, so it neither flushes buffers copied from the parent nor runs
      // the parent's exit handlers.
      if (!std::freopen(err_file.c_str(), "w", stderr)) ::_exit(126);
      // The child has to drop its copy of in_[1] above all: while it held a write end of its own
      // standard input, it would see no end of input, and stop() could wait without end.
      for (int fd : {in_[0], in_[1], out_[0], out_[1]}) ::close(fd);
      ::setenv("QEL_MCP_WORKLOAD", "background", 1);
      ::execl(program, program, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in_[0]);
    ::close(out_[1]);
  }
  ~Server() { stop(); }

  // Closing the parent's ends gives the child end of input, and waitpid then blocks until it has
  // exited, so a server that ignores end of input would hang the test here.
  void stop() {
    if (pid_ < 0) return;
    ::close(in_[1]);
    ::close(out_[0]);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Makes a second call return at once, so a test may stop the server itself and still leave the
    // destructor to run.
    pid_ = -1;
  }

  // Sends one line and takes the next line of output as its reply, so requests must not overlap.
  // Null comes back on a short write, a closed pipe or a reply that does not parse; callers see
  // that as a missing "result".
  Value ask(const std::string& method, const Value& params) {
    const auto line =
        Value{{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}}.dump() + "\n";
    if (::write(in_[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) return nullptr;
    while (true) {
      // The buffer is searched before reading, because an earlier read may already have brought a
      // whole line; reading first could block with the reply in hand.
      const auto feed = buffer_.find('\n');
      if (feed != std::string::npos) {
        auto reply = qel_base::json::parse(buffer_.substr(0, feed));
        buffer_.erase(0, feed + 1);
        return reply ? *reply : Value(nullptr);
      }
      std::array<char, 4096> chunk{};
      const auto n = ::read(out_[0], chunk.data(), chunk.size());
      // Zero means the child closed its output, a negative value a read error; either ends the
      // wait instead of looping.
      if (n <= 0) return nullptr;
      buffer_.append(chunk.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  // Index 0 of each pair reads and index 1 writes, so the parent keeps in_[1] and out_[0].
  std::array<int, 2> in_{}, out_{};
  pid_t pid_ = -1;
  int id_ = 0;
  // Holds whatever was read past the last complete reply, for the next ask().
  std::string buffer_;
};

// One posting with its stack, query and lock wait, and a call of another
// working process without code, in the hour of 22:00.
void write_tree(const std::filesystem::path& root) {
  // The directory name becomes the process directory, and the file name gives the date and hour:
  // 26051322 is 22:00 of 2026-05-13. A line adds minutes and seconds of its end, then its
  // duration, so 10:02.000000-2000000 ended at 22:10:02 and began two seconds earlier.
  std::filesystem::create_directories(root / "rphost_1234");
  std::filesystem::create_directories(root / "rphost_99");
  // The same client, infobase and session on all four lines is what ties the context, query and
  // lock wait to the call that closes them.
  const std::string common = "t:clientID=1,p:processName=Бух,SessionID=5";
  std::ofstream(root / "rphost_1234" / "26051322.log", std::ios::binary)
      << "\xEF\xBB\xBF"
      << "10:00.000000-0,Context,1," << common << ",Context='Форма.Записать : Документ.Заказ'\n"
      << "10:01.500000-500000,SDBL,2," << common << ",Sdbl='SELECT T1.Ref FROM Document672 T1'\n"
      << "10:01.800000-100000,TLOCK,2," << common << ",Regions=AccumRg5.DIMS\n"
      << "10:02.000000-2000000,CALL,1," << common << ",Usr=Иванов,IName=IContext,MName=call\n";
  // This call belongs to infobase Trade and carries no Context, so it shows up as an operation of
  // its own once the infobase filter is dropped.
  std::ofstream(root / "rphost_99" / "26051322.log", std::ios::binary)
      << "20:00.000000-1000,CALL,1,t:clientID=4,p:processName=Trade,SessionID=8,IName=IDataBaseEx,"
         "MName=executeSDBLEx_SOS\n";
}

// A file that cannot be opened gives an empty string, which then fails the search for the summary
// line.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of its own named by the process and a counter.
class OperationE2e : public indexer::testing::IndexFixture {};

TEST_F(OperationE2e, IndexedTreeThroughTheProgram) {
  write_tree(dir_ / "logs");
  const auto err_file = dir_ / "stderr.txt";
  Server server(err_file);
  // The tools take their directories from this configuration, passed with initialize, so it has to
  // come before any tool call.
  const Value config = {{"mcp_id", "1c-techlog"},
                        {"version", "0.1"},
                        {"techlog_dir", (dir_ / "logs").string()},
                        {"index_db_path", index_path().string()}};
  ASSERT_TRUE(server.ask("initialize", {{"protocolVersion", "2024-11-05"}, {"_meta", {{"qel_config", config}}}})
                  .contains("result"));
  auto job = server.ask("tools/call", {{"name", "index_techlog"}, {"arguments", Value::object()}});
  ASSERT_TRUE(job.contains("result")) << job.dump();
  const auto job_id = job["result"]["structuredContent"]["job_id"];
  // Each poll is one request; the job runs on the server's pool meanwhile.
  std::string state = "pending";
  // Polls without a pause and gives up after 100,000 requests; a job that failed or is still
  // running then fails the check for "done".
  for (int i = 0; i < 100000 && (state == "pending" || state == "running"); ++i) {
    const auto status = server.ask("qel/job_status", {{"job_id", job_id}});
    ASSERT_TRUE(status.contains("result")) << status.dump();
    state = status["result"]["state"].get<std::string>();
  }
  ASSERT_EQ(state, "done");

  const auto operations = server.ask(
      "tools/call", {{"name", "aggregate_by_operation"},
                     {"arguments", {{"from", "2026-05-13T22:00:00"}, {"to", "2026-05-13T23:00:00"},
                                    {"infobases", Value::array({"Бух"})}}}});
  ASSERT_TRUE(operations.contains("result")) << operations.dump();
  const auto& answer = operations["result"]["structuredContent"];
  // All four events of the first process fold into one operation, and the Trade call is left out
  // by the infobases argument.
  EXPECT_EQ(answer["total_operations"], 1);
  EXPECT_EQ(answer["stats"]["events"], 4);
  ASSERT_EQ(answer["infobases"].size(), 1U);
  EXPECT_EQ(answer["infobases"][0]["infobase"], "Бух");
  const auto& operation = answer["infobases"][0]["operations"][0];
  // The CALL line has no Context of its own: the key comes from the separate Context line before
  // it.
  EXPECT_EQ(operation["key"], "Форма.Записать : Документ.Заказ");
  EXPECT_EQ(operation["kind"], "posting");
  // Code time is what the query and the lock wait leave of the call: 2,000,000 - 500,000 - 100,000
  // = 1,400,000. The start is the end less the duration, 22:10:02 - 2 s = 22:10:00.
  EXPECT_EQ(operation["calls"][0],
            (Value{{"code_us", 1'400'000}, {"duration_us", 2'000'000}, {"end", "2026-05-13T22:10:02.000000"},
                   {"lock_us", 100'000}, {"session", "5"}, {"sql_us", 500'000},
                   {"start", "2026-05-13T22:10:00.000000"}, {"user", "Иванов"}}));

  // The same hour without the infobases argument also takes the Trade call, hence two operations.
  const auto everyone = server.ask(
      "tools/call", {{"name", "aggregate_by_operation"},
                     {"arguments", {{"from", "2026-05-13T22:00:00"}, {"to", "2026-05-13T23:00:00"}}}});
  EXPECT_EQ(everyone["result"]["structuredContent"]["total_operations"], 2) << everyone.dump();

  const auto search = server.ask("tools/call", {{"name", "search_events"}, {"arguments", {{"event_type", "SDBL"}}}});
  ASSERT_TRUE(search.contains("result")) << search.dump();
  EXPECT_EQ(search["result"]["structuredContent"]["events"][0]["infobase"], "Бух");

  // The child must have exited before its error file is read, or the summary line might not be
  // written out yet.
  server.stop();
  const auto err = read_file(err_file);
  // The match stops at elapsed_ms= because the time differs from run to run. With events=4 and
  // operations=1 this is the line of the filtered request, not of the second one.
  EXPECT_NE(err.find("qel-mcp-1c-techlog: aggregate_by_operation from=2026-05-13 22:00:00 to=2026-05-13 23:00:00 "
                     "events=4 capped_long_calls=0 operations=1 calls=1 open_spans=0 cut_spans=0 stray_closes=0 "
                     "loose_events=0 clamped=0 elapsed_ms="),
            std::string::npos)
      << err;
}

}  // namespace
}  // namespace qel_techlog_server::testing
