// An index of operation events written row by row as the indexer writes
// them (props as compact JSON with raw non-ASCII), and calls of
// aggregate_by_operation over it with the summary lines caught.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "support/id_columns.hpp"
#include "tools/aggregate_by_operation.hpp"
#include "tools_query_fixture.hpp"

namespace qel_techlog_server::testing {

// The defaults describe a plain top-level call, so a test names just the fields it is about.
// Designated initializers must follow the order of declaration here.
struct IndexRow {
  std::string datetime;  // "2026-05-13 22:00:00.000000" or without the fraction
  std::string event_name = "CALL";
  // Unsigned, so a test can store a duration that does not fit a signed 64-bit integer.
  std::uint64_t duration_us = 0;
  // The map keeps keys sorted and unique, so equal properties give the same props text byte for
  // byte.
  std::map<std::string, std::string> props;
  std::string process_dir = "rphost_1";
  std::string level = "1";
};

inline std::string props_json(const std::map<std::string, std::string>& props) {
  std::string out = "{";
  for (const auto& [key, value] : props) {
    // Anything beyond the opening brace means a member is already written. Two entries a=1 and b=2
    // give {"a":"1","b":"2"}, and an empty map gives {}.
    if (out.size() > 1) out.push_back(',');
    qel_base::json::append_string(out, key);
    out.push_back(':');
    qel_base::json::append_string(out, value);
  }
  out.push_back('}');
  return out;
}

class OperationFixture : public QueryFixture {
 protected:
  // Creates the schema even for an empty list of rows, which leaves an index that can be opened. A
  // failed ASSERT returns from this helper but not from the test that called it.
  void build_rows(const std::vector<IndexRow>& rows, std::vector<std::string_view> thinned_hours = {}) {
    auto connection = indexer::schema::ensure_schema(context_, index_path(), {std::chrono::milliseconds{1}, 1});
    ASSERT_TRUE(connection) << connection.error().to_string();
    {
      // The block ends the appender's life before the connection is used for the inserts below.
      auto appender = indexer::duckdb::Appender::create(*connection, "techlog_events");
      ASSERT_TRUE(appender) << appender.error().message;
      for (const auto& row : rows) {
        // Values are appended by position, so this order has to match the columns of
        // techlog_events.
        ASSERT_TRUE(appender->append(timestamp(*connection, row.datetime)));
        ASSERT_TRUE(appender->append(row.duration_us));
        ASSERT_TRUE(appender->append(std::string_view(row.event_name)));
        ASSERT_TRUE(appender->append(std::string_view(row.level)));
        ASSERT_TRUE(appender->append(std::string_view(row.process_dir)));
        ASSERT_TRUE(appender->append(std::string_view("26051322.log")));
        // Kept in a local because it is passed on as a view, and because the id columns must be
        // derived from the same text that is stored.
        const auto props = props_json(row.props);
        ASSERT_TRUE(appender->append(std::string_view(props)));
        ASSERT_TRUE(appender->append(std::string_view("[]")));
        ASSERT_TRUE(append_ids(*appender, props));
        ASSERT_TRUE(appender->end_row());
      }
      // Closing flushes the rows still buffered, so a write error may surface here rather than at
      // the row that caused it.
      ASSERT_TRUE(appender->close());
    }
    for (auto hour : thinned_hours) {
      auto statement = connection->prepare("INSERT INTO techlog_thinned_hours VALUES (CAST(? AS TIMESTAMP))");
      ASSERT_TRUE(statement);
      ASSERT_TRUE(statement->bind(1, hour));
      ASSERT_TRUE(statement->execute());
    }
  }

  std::expected<Value, RpcError> call(const Value& arguments) {
    return tools::aggregate_by_operation::aggregate_by_operation(
        context_, [this](std::string_view line) { summaries_.emplace_back(line); }, tool_context(), arguments);
  }

  // Grows by the lines of each call() and is not cleared between them, so a test making several
  // calls sees them all in order.
  std::vector<std::string> summaries_;

 private:
  // DuckDB parses the text itself, so a fraction may be given or left out. A text it cannot cast
  // is recorded as a failure and becomes 0.
  static indexer::duckdb::Timestamp timestamp(indexer::duckdb::Connection& connection, const std::string& text) {
    auto statement = connection.prepare("SELECT epoch_us(CAST(? AS TIMESTAMP))");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->bind(1, std::string_view(text)));
    auto result = statement->execute();
    EXPECT_TRUE(result) << text;
    return {result ? result->int64(0, 0).value_or(0) : 0};
  }
};

// The operations of the answer as "infobase|key|kind|rule|count".
inline std::vector<std::string> operation_lines(const Value& answer) {
  std::vector<std::string> out;
  // Keeps the order of the answer, so comparing the lines checks the sorting of infobases and
  // operations as well.
  for (const auto& infobase : answer.at("infobases")) {
    for (const auto& operation : infobase.at("operations")) {
      out.push_back(infobase.at("infobase").get<std::string>() + "|" + operation.at("key").get<std::string>() + "|" +
                    operation.at("kind").get<std::string>() + "|" + operation.at("rule").get<std::string>() + "|" +
                    std::to_string(operation.at("count").get<std::uint64_t>()));
    }
  }
  return out;
}

}  // namespace qel_techlog_server::testing
