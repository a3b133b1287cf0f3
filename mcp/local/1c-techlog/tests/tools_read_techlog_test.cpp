// The read test of the technological-log directory: counts of the first log
// file, and its replies for a bad directory and a bad file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e_child.hpp"
#include "server_config.hpp"
#include "support/techlog_generator.hpp"
#include "support/temp_dir.hpp"
#include "tools/read_techlog.hpp"

namespace qel_techlog_server {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using tool_table::ToolContext;
using tool_table::ToolResult;
using tool_table::Value;

// Checks read_techlog against directory trees made on disk, some written by hand and some by the
// generator. The tool picks the first log in path order, parses it and reports record counts by
// event name together with the numbers of process directories and logs. Most tests write files,
// call run() on the root and compare the reply. Faults of the directory come back as invalid
// parameters, while a log that can't be parsed is an internal error. The last test repeats the
// essentials through the built program.
void write_file(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// The index path points nowhere on purpose: this tool has to answer without an index. `config` is
// local, which suffices because the context that points to it is used within this one call.
ToolResult run(const fs::path& techlog_dir) {
  const server::ServerConfig config{techlog_dir.string(), "/nonexistent/techlog.duckdb", main::Workload::Conversation};
  return tools::read_techlog::read_techlog(ToolContext{&config, nullptr}, Value::object());
}

// An empty context has no configuration, which is the state before initialize; the refusal has to
// come before a directory is looked at.
TEST(ReadTechlog, RefusesBeforeInitialize) {
  const auto result = tools::read_techlog::read_techlog(ToolContext{}, Value::object());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, -32602);
  EXPECT_EQ(result.error().qel_code, "QEL_E_INVALID_ARGS");
  EXPECT_EQ(result.error().human_message,
            "tools/call: сервер не инициализирован (нужен initialize._meta.qel_config).");
}

TEST(ReadTechlog, CountsEveryRecordOfTheFirstGeneratedFile) {
  TempDir dir;
  const auto tree = testing::generate_techlog_tree(dir.path() / "tl", {.hours = 2, .records_per_file = 60});
  const auto result = run(tree.root);
  ASSERT_TRUE(result) << result.error().human_message;

  // The expected counts come from the generator's own tally. The test relies on the generator
  // listing first the same file that the tool will choose.
  const auto& first = tree.files.front();
  // These are the same six kinds that search_events accepts as event_type.
  const std::set<std::string> known = {"EXCP", "TLOCK", "CONN", "SDBL", "DBMSSQL", "ATTN"};
  Value by_event = Value::object();
  std::uint64_t known_count = 0;
  // Each kind goes into by_event, but the known total adds up just those in the set, so it can be
  // smaller than the number of records.
  for (const auto& [name, count] : first.by_event) {
    by_event[name] = count;
    if (known.contains(name)) known_count += count;
  }
  // The whole reply is compared, so an added or renamed member fails here.
  EXPECT_EQ(*result, (Value{{"ok", true},
                            {"format", "text"},
                            {"techlog_dir", tree.root.string()},
                            {"process_dirs_count", 2},
                            {"log_files_count", tree.files.size()},
                            {"first_log", first.path.string()},
                            {"records_sampled", first.records},
                            {"known_events_count", known_count},
                            {"by_event_type", by_event}}));
  // Ties the generator's tally to the number requested; without it, both sides could agree on a
  // wrong count.
  EXPECT_EQ(first.records, 60U);
}

TEST(ReadTechlog, FirstLogIsTheFirstInPathOrderNotByNumber) {
  TempDir dir;
  // The comparison is by text: rphost_10 sorts before rphost_9 because 1 comes before 9, and
  // 24050109 before 24050110. The expected file is written last, so taking files in order of
  // creation would fail. Empty logs are enough, as they still count as logs.
  for (const char* file : {"rphost_9/24050110.log", "rphost_9/24050109.log", "rphost_10/24050110.log",
                           "rphost_10/24050109.log"}) {
    write_file(dir.path() / file, "");
  }
  const auto result = run(dir.path());
  ASSERT_TRUE(result) << result.error().human_message;
  EXPECT_EQ(result->at("process_dirs_count"), 2);
  EXPECT_EQ(result->at("log_files_count"), 4);
  EXPECT_EQ(result->at("first_log"), (dir.path() / "rphost_10" / "24050109.log").string());
}

TEST(ReadTechlog, LinkedProcessDirectoryCountsAndDanglingLinkIsIgnored) {
  TempDir dir;
  // The real directory lies outside the root, so it can be reached through the link alone.
  write_file(dir.path() / "elsewhere" / "24050109.log", "");
  const auto root = dir.path() / "tl";
  fs::create_directories(root);
  fs::create_directory_symlink(dir.path() / "elsewhere", root / "rphost_1");
  // Its target doesn't exist. The link must neither fail the call nor be counted, which leaves one
  // process directory.
  fs::create_directory_symlink(dir.path() / "missing", root / "rphost_2");
  const auto result = run(root);
  ASSERT_TRUE(result) << result.error().human_message;
  EXPECT_EQ(result->at("process_dirs_count"), 1);
  // The reported path goes through the link and isn't resolved to the target.
  EXPECT_EQ(result->at("first_log"), (root / "rphost_1" / "24050109.log").string());
}

// `name` becomes part of the test name, so it must be unique and made of letters and digits.
// `known` counts the records of known kinds and can't exceed `records`.
struct ContentCase {
  const char* name;
  std::string file_name;
  std::string content;
  std::uint64_t records;
  std::uint64_t known;
  std::map<std::string, std::uint64_t> by_event;
};

class ReadTechlogContent : public ::testing::TestWithParam<ContentCase> {};

TEST_P(ReadTechlogContent, CountsRecordsByEventName) {
  const auto& c = GetParam();
  TempDir dir;
  write_file(dir.path() / "rphost_1" / c.file_name, c.content);
  const auto result = run(dir.path());
  ASSERT_TRUE(result) << result.error().human_message;
  EXPECT_EQ(result->at("records_sampled"), c.records);
  EXPECT_EQ(result->at("known_events_count"), c.known);
  // Starts as an object so that a case without records compares equal to {} and not to null.
  Value by_event = Value::object();
  for (const auto& [name, count] : c.by_event) by_event[name] = count;
  EXPECT_EQ(result->at("by_event_type"), by_event);
}

// One complete record of 33 bytes with its newline. The offsets expected in the parse failure test
// are counted from that length.
const std::string kExcp = "05:07.000100-0,EXCP,0,Descr=boom\n";

// Files with no records succeed with zero counts. A byte order mark, blank lines, mixed line ends
// and a last record without a newline don't change the counts. A line break inside quotes doesn't
// start a record, so that case has 4 records, of which the two EXCP are known. CALL and SCALL
// still appear by name. The extension is matched in either case.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadTechlogContent,
    ::testing::Values(
        ContentCase{"OnlyEmptyLines", "24050109.log", "\n\r\n\n", 0, 0, {}},
        ContentCase{"Empty", "24050109.log", "", 0, 0, {}},
        ContentCase{"ByteOrderMark", "24050109.log", "\xEF\xBB\xBF" + kExcp, 1, 1, {{"EXCP", 1}}},
        ContentCase{"CrLfAndBlankLines", "24050109.log",
                    "00:01.000000-5,SDBL,1,Sql=x\r\n\r\n\r\n00:02.000000-5,CALL,1,a=1\r\n\n\n00:03.0-1,TLOCK,2,b=2",
                    3, 2, {{"CALL", 1}, {"SDBL", 1}, {"TLOCK", 1}}},
        ContentCase{"KnownAndOtherKinds", "24050109.log",
                    kExcp + "00:01.0-1,CALL,0,a=1\n" + kExcp + "00:02.0-1,SCALL,0,b='x\ny'\n", 4, 2,
                    {{"CALL", 1}, {"EXCP", 2}, {"SCALL", 1}}},
        ContentCase{"UpperCaseExtension", "24050109.LOG", kExcp, 1, 1, {{"EXCP", 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadTechlog, ParseFailuresNameTheFileAndFailTheWholeTest) {
  struct Case {
    std::string file_name;
    std::string content;
    std::string reason_prefix;
  };
  // A sound first record doesn't save the file, because one bad record fails the whole call with
  // no partial counts. The bad record starts at byte 33, right after kExcp. For the bytes that
  // aren't UTF-8 the offset is 50 = 33 + 17, the start of the Descr property and not of the bad
  // byte. 24133109 has the right shape but names month 13. File names are checked as well, even
  // when the content is good.
  const std::vector<Case> cases = {
      {"notes.log", kExcp, "invalid filename notes.log: invalid techlog filename notes.log: expected `YYMMDDHH.log`"},
      {"24133109.log", kExcp, "invalid filename 24133109.log: invalid date/time components: "},
      {"24050109.log", kExcp + "00:01.0-1,EXCP,0,Descr=\xFF\xFE\n",
       "tokenizer failure at offset 50: invalid byte sequence (not UTF-8)"},
      {"24050109.log", kExcp + "00:01.0-1,EXCP\n", "invalid record at offset 33: no `,` after event name"},
      {"24050109.log", kExcp + "not a record\n", "invalid timestamp at offset "},
      {"24050109.log", kExcp + "00:01.0-1,EXCP,0,Descr='open", "tokenizer failure at offset "},
  };
  for (const auto& c : cases) {
    // A fresh directory for each case makes the bad file the first and sole log.
    TempDir dir;
    write_file(dir.path() / "rphost_1" / c.file_name, c.content);
    const auto path = (dir.path() / "rphost_1" / c.file_name).string();
    const auto result = run(dir.path());
    ASSERT_FALSE(result) << c.file_name << " " << c.content;
    const auto& error = result.error();
    EXPECT_EQ(error.code, -32603);
    EXPECT_EQ(error.message, "Internal error");
    EXPECT_EQ(error.qel_code, "QEL_E_PARSE");
    const std::string prefix = "Не удалось распарсить " + path + ": ";
    // Compared as a prefix, since several cases leave the rest of the reason open.
    EXPECT_TRUE(error.human_message.starts_with(prefix + c.reason_prefix)) << error.human_message;
    EXPECT_EQ(error.technical_details, (Value{{"log_file", path}}));
  }
}

TEST(ReadTechlog, DirectoryFaultsAreInvalidTechlogDirWithTheirTexts) {
  TempDir dir;
  const auto missing = dir.path() / "missing";
  const auto file = dir.path() / "file.txt";
  write_file(file, "x");
  const auto empty = dir.path() / "empty";
  // A process directory that holds no logs.
  fs::create_directories(empty / "rphost_1");
  // Logs count exactly one level below the root, inside a process directory. Here one lies in the
  // root itself and one too deep, and the file at the right level isn't a log.
  const auto misplaced = dir.path() / "misplaced";
  write_file(misplaced / "24050109.log", kExcp);
  write_file(misplaced / "rphost_1" / "deeper" / "24050109.log", kExcp);
  write_file(misplaced / "rphost_1" / "notes.txt", "x");
  const std::string no_logs =
      " нет подпапок процессов с `.log`. Проверьте, что путь указывает на корень техжурнала (где лежат "
      "`rphost_<pid>/`, `1cv8_<pid>/` и т.п.).";
  struct Case {
    fs::path path;
    std::string message;
    std::string reason;
  };
  // Passing a process directory in place of the root gives the same answer as a root without logs,
  // and the message then explains what the path should be.
  const std::vector<Case> cases = {
      {missing, "Каталог техжурнала не существует: " + missing.string(), "not_found"},
      {file, "Путь techlog_dir не является директорией: " + file.string(), "not_a_directory"},
      {dir.path() / "empty" / "rphost_1", "В каталоге " + (empty / "rphost_1").string() + no_logs, "no_log_files"},
      {empty, "В каталоге " + empty.string() + no_logs, "no_log_files"},
      {misplaced, "В каталоге " + misplaced.string() + no_logs, "no_log_files"},
  };
  for (const auto& c : cases) {
    const auto result = run(c.path);
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().code, -32602);
    EXPECT_EQ(result.error().qel_code, "QEL_E_INVALID_TECHLOG_DIR");
    EXPECT_EQ(result.error().human_message, c.message);
    // Asserted because the details are optional and the next lines dereference them.
    ASSERT_TRUE(result.error().technical_details);
    EXPECT_EQ(result.error().technical_details->at("path"), c.path.string());
    EXPECT_EQ(result.error().technical_details->at("reason"), c.reason);
  }
}

TEST(ReadTechlog, UnreadableOnlyProcessDirectoryIsAReadError) {
  // Root can read the directory whatever its permission bits say, so the fault couldn't be
  // produced.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root";
  TempDir dir;
  const auto locked = dir.path() / "rphost_1";
  write_file(locked / "24050109.log", kExcp);
  fs::permissions(locked, fs::perms::none);
  const auto result = run(dir.path());
  // Restored straight after the call and before the first ASSERT, which could leave the test with
  // the directory still locked and hard to remove.
  fs::permissions(locked, fs::perms::owner_all);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().qel_code, "QEL_E_INVALID_TECHLOG_DIR");
  // The system's reason must be reported for the directory that couldn't be read. Answering that
  // there are no logs would hide the cause.
  EXPECT_EQ(result.error().human_message, "Ошибка чтения каталога " + locked.string() + ": Permission denied");
  ASSERT_TRUE(result.error().technical_details);
  EXPECT_EQ(result.error().technical_details->at("path"), locked.string());
}

TEST(ReadTechlogProgram, ReadsTheConfiguredDirectory) {
  TempDir dir;
  const auto tree = testing::generate_techlog_tree(dir.path() / "tl", {.hours = 1, .records_per_file = 10});
  const auto call = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"tools/call","params":{"name":"test.read_techlog","arguments":{}}})" + "\n";
  };
  // Call 1 is sent before initialize and must be refused, yet the program goes on to handle
  // initialize and then answers call 3. The index path doesn't exist here either.
  const auto run = testing::run_server(
      call(1) +
      R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"_meta":{"qel_config":{"mcp_id":"1c-techlog",)"
      R"("version":"0.1","techlog_dir":")" +
      tree.root.string() + R"(","index_db_path":"/nonexistent/techlog.duckdb"}}}})" + "\n" + call(3));
  const auto replies = run.replies();
  // One reply for each of the three requests, in order: the refusal, initialize and the answer.
  ASSERT_EQ(replies.size(), 3U) << run.err;
  EXPECT_EQ(replies[0].at("error").at("data").at("qel_code"), "QEL_E_INVALID_ARGS");
  const auto& answer = replies[2].at("result").at("structuredContent");
  EXPECT_EQ(answer.at("first_log"), tree.files.front().path.string());
  EXPECT_EQ(answer.at("records_sampled"), 10);
  EXPECT_EQ(answer.at("log_files_count"), 2);
  EXPECT_EQ(answer.at("ok"), true);
}

}  // namespace
}  // namespace qel_techlog_server
