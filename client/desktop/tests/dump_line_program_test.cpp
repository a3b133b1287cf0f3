// One line of a dump alone in a technological log's property, through the
// built program and the real technological-log server: each line of
// `hexdump -C` or `xxd` that holds part of a stored secret (its first four
// bytes at the end, its last eight at the start), as written or after a
// log's prefix, shows no more than three of its characters in either
// column of what the service gets.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "qel_fakes/dump_cases.hpp"
#include "qel_fakes/hex_dumps.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::dump_line {
namespace {

using Json = nlohmann::json;
namespace fakes = qel_fakes::mcp_server;

const std::string kSecret = "Kx7mQ2pLw9Rt";

// One EXCP event a line in its Descr, quoted as the platform quotes it.
void write_techlog(const fs::path& dir, const std::vector<std::string>& lines) {
  fs::create_directories(dir / "rphost_1234");
  std::ofstream out(dir / "rphost_1234" / "24052113.log", std::ios::binary);
  int n = 0;
  for (const std::string& line : lines) {
    out << fmt::format("00:{:02}.{:06}-10,EXCP,1,process=rphost,Descr='{}'\n", n, 1, line);
    ++n;
  }
}

// Each line of a dump of a buffer that holds the secret where its lines
// cut it: its first four bytes at a line's end, its last eight at the next
// line's start.
std::vector<std::string> lines_holding_pieces(fakes::DumpLayout layout) {
  const std::string dump = fakes::hex_dump(std::string("LOGIN\0admin\0", 12) + kSecret + std::string("\0db01\0\0end!", 11), layout);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < dump.size(); at = dump.find('\n', at) + 1) lines.push_back(dump.substr(at, dump.find('\n', at) - at));
  return lines;
}

class DumpLineProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& server, const std::string& tool_name, const Json& args = Json::object()) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), server, tool_name, args));
  }

  // The events' Descr values once the index is built, as the service gets them.
  std::vector<std::string> techlog_descriptions() {
    const Json started = call("1c-techlog", "index_techlog");
    EXPECT_EQ(started.value("type", ""), "tool_result") << started.dump().substr(0, 500);
    for (int tries = 0; tries < 2000; ++tries) {
      const Json answer = call("1c-techlog", "search_events", Json{{"limit", 100}});
      if (answer.value("type", "") != "tool_result") continue;
      std::vector<std::string> out;
      for (const Json& event : answer["payload"]["result"]["events"]) out.push_back(event.value("descr", ""));
      return out;
    }
    ADD_FAILURE() << "the technological log was never indexed";
    return {};
  }

  int calls_ = 0;
};

TEST_F(DumpLineProgramTest, OneLineOfADumpInAnEventsDescrShowsNoMoreThanThreeOfASecret) {
  std::vector<std::string> cases;
  for (const fakes::DumpLayout layout : {fakes::DumpLayout::HexdumpC, fakes::DumpLayout::Xxd}) {
    for (const std::string_view prefix : {"", "2024-05-21 13:45:07.001 INFO  dump: "}) {
      for (const std::string& line : lines_holding_pieces(layout)) {
        // The end offset that hexdump writes last holds no byte.
        if (line.find(' ') != std::string::npos) cases.push_back(std::string(prefix) + line);
      }
    }
  }
  write_techlog(root_ / "techlog", cases);
  ASSERT_NO_FATAL_FAILURE(launch(Json::object()));
  join_session([&] { return Json{{"server_os", "linux"}, {"techlog_dir", (root_ / "techlog").string()}}; });
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password::qel_road", kSecret));
  const std::vector<std::string> shown = techlog_descriptions();
  ASSERT_EQ(shown.size(), cases.size());
  const std::string prefix = "2024-05-21 13:45:07.001 INFO  dump: ";
  for (const std::string& descr : shown) {
    const std::string line = descr.starts_with(prefix) ? descr.substr(prefix.size()) : descr;
    const std::string tool = line.find('|') != std::string::npos ? "hexdump-C" : "xxd";
    EXPECT_LE(fakes::longest_shown_run(tool, line, kSecret), 3u) << descr;
  }
}

}  // namespace
}  // namespace qel_desktop::testing::dump_line
