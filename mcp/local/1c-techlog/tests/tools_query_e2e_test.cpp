// The four query tools through the built program, over an index built here.
#include <gtest/gtest.h>

#include "e2e_child.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {
namespace {

// Feeds JSON-RPC lines to the built server program and checks the replies it writes, over an index
// the test process builds beforehand. The input starts with an initialize request that carries the
// log directory and the index path, since the tools need that configuration, and the tool calls
// follow in the same run. `params` must already be JSON text, and the closing newline ends the
// request.
std::string request(int id, const std::string &method,
                    const std::string &params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) +
         ",\"method\":\"" + method + "\",\"params\":" + params + "}\n";
}

class QueryE2e : public QueryFixture {
protected:
  // Both paths come from the fixture, so the child program opens the same index file that build()
  // writes.
  std::string initialize_line(int id) {
    return request(
        id, "initialize",
        R"({"protocolVersion":"2024-11-05","_meta":{"qel_config":{"mcp_id":"1c-techlog","version":"0.1","techlog_dir":")" +
            dir_.string() + R"(","index_db_path":")" + index_path().string() +
            R"("}}})");
  }
};

TEST_F(QueryE2e, ToolsAnswerThroughTheProgram) {
  // build() closes its connection on return, which leaves the index free for the child process.
  build(evening(), {"2026-05-13 22:00:00"});
  const std::string calls[] = {
      R"({"name":"search_events","arguments":{"event_type":"TLOCK","limit":1}})",
      R"({"name":"events_around","arguments":{"center_timestamp":"2026-05-13T23:00:02","window_seconds":1}})",
      R"({"name":"correlate_by_id","arguments":{"id_kind":"connectid","id_value":"42"}})",
      R"({"name":"aggregate_by_event","arguments":{"from":"2026-05-13T23:00:00","to":"2026-05-13T23:01:00"}})",
  };
  std::string input = initialize_line(1);
  // Id 1 belongs to initialize, so the calls take ids 2 to 5. The answer to calls[i] is therefore
  // replies[i + 1], and five replies are due in all.
  for (int i = 0; i < 4; ++i)
    input += request(i + 2, "tools/call", calls[i]);
  const auto run = run_server(input);
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 5U) << run.out << run.err;
  for (const auto &reply : replies)
    ASSERT_TRUE(reply.contains("result")) << reply.dump();

  const auto &search = replies[1].at("result").at("structuredContent");
  // Two TLOCK events match, with durations 2 and 3. The limit of 1 keeps the newer, 3.
  EXPECT_EQ(search.at("total_matches"), 2);
  EXPECT_EQ(search.at("returned"), 1);
  EXPECT_EQ(search.at("events")[0].at("duration_us"), 3);
  EXPECT_EQ(search.at("thinned_before"), "2026-05-13T23:00:00");
  const auto &around = replies[2].at("result").at("structuredContent");
  // One second either side of 23:00:02 spans 23:00:01 to 23:00:03 with both ends included. That
  // start is later than the thinned hour, so there is no note.
  EXPECT_EQ(durations(around), (std::vector<std::uint64_t>{2, 3, 4}));
  EXPECT_FALSE(around.contains("thinned_before"));
  const auto &correlate = replies[3].at("result").at("structuredContent");
  EXPECT_EQ(durations(correlate), (std::vector<std::uint64_t>{1, 5}));
  // The stored process name is Trade_ followed by a guid; the view drops that suffix.
  EXPECT_EQ(correlate.at("events")[0].at("infobase"), "Trade");
  const auto &aggregate = replies[4].at("result").at("structuredContent");
  // All six events lie within the minute. Its start equals the end of the thinned hour, which is
  // late enough to leave the note out. The TLOCK average on the wire is (2 + 3) / 2 = 2.5.
  EXPECT_EQ(aggregate.at("total_events"), 6);
  EXPECT_FALSE(aggregate.contains("thinned_before"));
  // Members in byte order of their names, as written on the wire.
  EXPECT_NE(
      run.out.find(
          R"({"aggregates":[{"avg_us":2.5,"count":2,"event_type":"TLOCK","max_us":3,)"),
      std::string::npos);
}

TEST_F(QueryE2e, MissingIndexIsAnErrorReply) {
  const auto replies =
      run_server(initialize_line(1) +
                 request(2, "tools/call",
                         R"({"name":"search_events","arguments":{}})"))
          .replies();
  // The first reply answers initialize, so the tool's error is the second. The index is missed
  // when a tool is called, and the program still replies.
  ASSERT_EQ(replies.size(), 2U);
  const auto &error = replies[1].at("error");
  EXPECT_EQ(error.at("code"), -32602);
  EXPECT_EQ(error.at("message"), "Invalid params");
  EXPECT_EQ(error.at("data").at("qel_code"), "QEL_E_INDEX_NOT_BUILT");
  // The details are compared whole: the configured path and a reason that a client can test for.
  EXPECT_EQ(
      error.at("data").at("technical_details"),
      (Value{{"path", index_path().string()}, {"reason", "file_missing"}}));
}

} // namespace
} // namespace qel_techlog_server::testing
