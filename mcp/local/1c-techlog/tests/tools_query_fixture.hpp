// A small index built in the test, the server configuration that names it,
// and checks of the replies the query tools give.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "indexer/schema.hpp"
#include "indexer_fixture.hpp"
#include "qel_base/json.hpp"
#include "tool_table.hpp"

namespace qel_techlog_server::testing {

using indexer::testing::at;
using indexer::testing::Event;
using jsonrpc::RpcError;
using jsonrpc::Value;

// Supplies the query-tool tests with sample events, an index to hold them, a matching server
// configuration and helpers that read replies. A test picks an event set, passes it to build() and
// calls its tool with tool_context(), which points at the same index path. Durations are unique
// within each set and serve as the names of events in expected lists. Text that doesn't parse here
// marks the test as failed and yields an empty Value, so the test runs on.
inline Value json(std::string_view text) {
  auto value = qel_base::json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

// Forms the tail of the first evening event's process name. The search tests expect infobase Trade
// from that name, but null from a bare Trade without a guid.
inline constexpr std::string_view guid = "0f8fad5b-d9cb-469f-a165-70867728950e";

class QueryFixture : public indexer::testing::IndexFixture {
protected:
  // Six events of one evening; each duration names its event.
  static std::vector<Event> evening() {
    using std::chrono::microseconds;
    // The values are chosen to sit close together. 42 is a connection id in two events and a
    // session id in another, and 0042 differs from it only as text. rphostX shares the prefix
    // rphost but not rphost_. The fifth event has an empty UserName beside a filled Usr, which
    // shows which of them the view prefers.
    return {
        {at(2026, 5, 13, 23, 0, 0), "EXCP", 1, "rphost_14184", "26051323.log",
         R"({"Descr":"boom","SessionID":"12","Usr":"ivan","p:processName":"Trade_)" +
             std::string(guid) +
             R"(","t:computerName":"pc1","t:connectID":"42"})"},
        {at(2026, 5, 13, 23, 0, 1), "TLOCK", 2, "rphost_14184", "26051323.log",
         R"({"SessionID":"12"})"},
        {at(2026, 5, 13, 23, 0, 2), "TLOCK", 3, "rphostX", "26051323.log",
         R"({"SessionID":"0042"})"},
        {at(2026, 5, 13, 23, 0, 3), "QERR", 4, "1cv8_55", "26051323.log",
         R"({"SessionID":"42"})"},
        {at(2026, 5, 13, 23, 0, 4), "SDBL", 5, "rphost_1", "26051323.log",
         R"({"ClientComputerName":"","UserName":"","Usr":"petr","t:connectID":"42"})"},
        {at(2026, 5, 13, 23, 0, 5), "ATTN", 10, "ragent_55", "26051323.log",
         R"({"p:processName":"Trade"})"},
    };
  }

  // Twelve events of one session in four seconds, three to a second, in
  // the order of their durations.
  static std::vector<Event> ties() {
    std::vector<Event> events;
    // Integer division puts i = 0, 1, 2 in second 0 and i = 9, 10, 11 in second 3. Durations run
    // from 1 to 12 in insertion order, so a reply shows how ties were broken.
    for (unsigned i = 0; i < 12; ++i)
      events.push_back({at(2026, 5, 13, 23, 0, i / 3), "CALL", i + 1,
                        "rphost_1", "26051323.log",
                        R"({"SessionID":"7","t:connectID":"8"})"});
    return events;
  }

  // Four hundred TLOCK events of one second (durations 1 to 400) and ten
  // more 100 s apart (1001 to 1010), after the bulk or before it: the end
  // the limit keeps lies far from most of the matches.
  static std::vector<Event> bulk_and_stragglers(bool stragglers_last) {
    std::vector<Event> events;
    // Captures the vector by reference and is run exactly once, either before or after the bulk,
    // so the events are stored in time order in both layouts.
    const auto stragglers = [&] {
      for (unsigned j = 1; j <= 10; ++j) {
        // Placed last, the stragglers run from second 100 (23:01:40) to second 1000 (23:16:40),
        // with the bulk at 23:00:00. Placed first, they run from second 0 to second 900
        // (23:15:00), and the bulk follows 100 s later at 23:16:40.
        const unsigned second = stragglers_last ? 100 * j : 100 * (j - 1);
        events.push_back({at(2026, 5, 13, 23, second / 60, second % 60),
                          "TLOCK", 1000 + j, "rphost_1", "26051323.log",
                          "{}"});
      }
    };
    if (!stragglers_last)
      stragglers();
    const auto bulk = stragglers_last ? at(2026, 5, 13, 23, 0, 0)
                                      : at(2026, 5, 13, 23, 16, 40);
    for (unsigned i = 1; i <= 400; ++i)
      events.push_back(
          {bulk, "TLOCK", i, "rphost_1", "26051323.log", "{}"});
    if (stragglers_last)
      stragglers();
    return events;
  }

  // Writes the events in the order given, which the tie tests rely on. The connection is local and
  // closes on return; held longer, it would make the tools report a busy index. A failed ASSERT
  // leaves this helper but not the calling test.
  void build(const std::vector<Event> &events,
             std::vector<std::string_view> thinned_hours = {}) {
    auto connection = indexer::schema::ensure_schema(
        context_, index_path(), {std::chrono::milliseconds{1}, 1});
    ASSERT_TRUE(connection) << connection.error().to_string();
    insert(*connection, events);
    for (auto hour : thinned_hours) {
      // The hour is bound as text, hence the cast. It names the start of a thinned hour: 22:00:00
      // makes the tools report thinned_before as 23:00:00.
      auto statement = connection->prepare(
          "INSERT INTO techlog_thinned_hours VALUES (CAST(? AS TIMESTAMP))");
      ASSERT_TRUE(statement);
      ASSERT_TRUE(statement->bind(1, hour));
      ASSERT_TRUE(statement->execute());
    }
  }

  // The returned context holds a pointer to config_, so it must not outlive the fixture. Each call
  // rewrites config_ with the same paths.
  tool_table::ToolContext tool_context() {
    config_ = server::ServerConfig{.techlog_dir = dir_.string(),
                                   .index_db_path = index_path().string()};
    return {.config = &config_, .jobs = nullptr};
  }

  // Keeps the order of the reply, so comparing the result with a list checks the sorting as well
  // as the selection.
  static std::vector<std::uint64_t> durations(const Value &answer) {
    std::vector<std::uint64_t> out;
    for (const auto &event : answer.at("events"))
      out.push_back(event.at("duration_us").get<std::uint64_t>());
    return out;
  }

  // Gives a set, so a comparison catches both missing and extra members but says nothing of their
  // order.
  static std::set<std::string> keys(const Value &object) {
    std::set<std::string> out;
    for (const auto &[key, value] : object.items())
      out.insert(key);
    return out;
  }

  server::ServerConfig config_;
};

inline void
expect_invalid_args(const std::expected<Value, RpcError> &result,
                    std::string_view message,
                    std::string_view qel_code = "QEL_E_INVALID_ARGS") {
  // Stops here when the call succeeded, printing the reply, because a result that holds a value
  // has no error to read below.
  ASSERT_FALSE(result) << result->dump();
  EXPECT_EQ(result.error().code, -32602);
  EXPECT_EQ(result.error().message, "Invalid params");
  EXPECT_EQ(result.error().qel_code, qel_code);
  EXPECT_EQ(result.error().human_message, message);
}

// An event view has all these members whatever the event holds; those without a value are null
// instead of being left out.
inline const std::set<std::string> event_members = {"application_name",
                                                    "client_computer_name",
                                                    "connect_string",
                                                    "connectid",
                                                    "context",
                                                    "datetime",
                                                    "descr",
                                                    "duration_us",
                                                    "event_name",
                                                    "func",
                                                    "infobase",
                                                    "level",
                                                    "log_file",
                                                    "process_dir",
                                                    "sessionid",
                                                    "sql",
                                                    "stack",
                                                    "user_name"};

// These two texts are compared in full, so a change of wording in the tools has to be made here
// too.
inline constexpr std::string_view not_initialized =
    "tools/call: сервер не инициализирован (нужен "
    "initialize._meta.qel_config).";
inline constexpr std::string_view to_after_from =
    "Параметр `to` должен быть позже `from`.";

} // namespace qel_techlog_server::testing
