/*
 * Runs the whole loop, reader thread included, over real stdio streams and checks the exact bytes
 * written, the failure returned and the handler calls made. Most tests share an echoing handler,
 * whose replies show which method and params reached it. The concurrency test brings its own
 * dispatch, in which one request can finish properly only if another is handled meanwhile.
 */
#include "qel_mcp_common/stdio_loop.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "loop_fixture.hpp"

namespace qel_mcp_common::stdio {
namespace {

using testing::serve_text;

// Echoes the method and params back as the result.
Dispatch echo_dispatch(std::vector<std::string>* calls = nullptr) {
  // Duplicate keys are let through here, which the LastDuplicateWinsWithoutLineFeed case depends
  // on.
  return Dispatch{.program = "test-server",
                  .read_options = {.max_depth = 127, .refuse_duplicates = false},
                  .handle = [calls](std::string_view method, const Value& params) -> std::expected<Value, RpcError> {
                    // With answered_at_once empty, the handler runs only on the thread inside
                    // serve_lines, so the vector needs no lock and can be read once the loop
                    // returns.
                    if (calls) calls->emplace_back(method);
                    if (method == "fail") return std::unexpected(jsonrpc::make_error(-32602, "Invalid params", "QEL_E_INVALID_ARGS", "нет"));
                    return Value{{"method", method}, {"params", params}};
                  },
                  .answered_at_once = {}};
}

// The name becomes part of the gtest test name, so it must be unique and made of letters, digits
// or underscores.
struct LineCase {
  std::string name;
  std::string input;
  std::string output;
};

class LineMeanings : public ::testing::TestWithParam<LineCase> {};

TEST_P(LineMeanings, AnswerEachRequestLineAsTheProtocolSays) {
  auto served = serve_text(echo_dispatch(), GetParam().input);
  // Unusable lines must not end the loop: broken JSON leads to a note on standard error, which the
  // output compared below does not include.
  ASSERT_TRUE(served.result);
  EXPECT_EQ(served.out, GetParam().output);
}

// Expected replies list their keys in sorted order, whatever order the request used: an id of
// {"b":1,"a":2} comes back as {"a":2,"b":1}.
INSTANTIATE_TEST_SUITE_P(
    Lines, LineMeanings,
    ::testing::Values(
        LineCase{"BlankLinesAreIgnored", "\n \t \n\xC2\xA0\n", ""},
        LineCase{"NoBreakSpaceBeforeJsonIsNotJson", "\xC2\xA0{\"id\":1,\"method\":\"m\"}\n", ""},
        LineCase{"NonObjectsAndBrokenJsonGetNoReply", "[]\n5\n{\n", ""},
        LineCase{"NotificationsGetNoReply", "{\"method\":\"m\"}\n{\"id\":null,\"method\":\"m\"}\n", ""},
        LineCase{"IdWithoutMethod", "{\"id\":7}\n",
                 "{\"error\":{\"code\":-32600,\"data\":{\"human_message\":\"JSON-RPC запрос без поля "
                 "method.\",\"qel_code\":\"QEL_E_INVALID_ARGS\"},\"message\":\"Invalid Request\"},\"id\":7,"
                 "\"jsonrpc\":\"2.0\"}\n"},
        LineCase{"MethodThatIsNotAString", "{\"id\":\"a\",\"method\":5}\n",
                 "{\"error\":{\"code\":-32600,\"data\":{\"human_message\":\"JSON-RPC запрос без поля "
                 "method.\",\"qel_code\":\"QEL_E_INVALID_ARGS\"},\"message\":\"Invalid Request\"},\"id\":\"a\","
                 "\"jsonrpc\":\"2.0\"}\n"},
        LineCase{"ObjectIdSortedAndNullParamsKept", "{\"id\":{\"b\":1,\"a\":2},\"method\":\"m\",\"params\":null}\r\n",
                 "{\"id\":{\"a\":2,\"b\":1},\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":null}}\n"},
        LineCase{"LastDuplicateWinsWithoutLineFeed", "{\"id\":1,\"id\":2,\"method\":\"m\"}",
                 "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":{}}}\n"},
        LineCase{"HandlerError", "{\"id\":3,\"method\":\"fail\"}\n",
                 "{\"error\":{\"code\":-32602,\"data\":{\"human_message\":\"нет\",\"qel_code\":\"QEL_E_INVALID_ARGS\"},"
                 "\"message\":\"Invalid params\"},\"id\":3,\"jsonrpc\":\"2.0\"}\n"}),
    [](const auto& info) { return info.param.name; });

TEST(StdioLoop, InvalidUtf8EndsTheLoopAfterWhatCameBefore) {
  // The byte 0xFF can't occur in UTF-8, so the reader stops at the second line and the third is
  // never read. The first request was queued ahead of the failure and is therefore still answered.
  auto served = serve_text(echo_dispatch(), "{\"id\":1,\"method\":\"m\"}\n\xFF\n{\"id\":2,\"method\":\"m\"}\n");
  ASSERT_FALSE(served.result);
  EXPECT_EQ(served.result.error().text(), "invalid data: stream did not contain valid UTF-8");
  EXPECT_EQ(served.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{\"method\":\"m\",\"params\":{}}}\n");
}

TEST(StdioLoop, AFailedWriteEndsTheLoopAndRunsNothingMore) {
  std::vector<std::string> calls;
  // The input stays open: the loop's reader may still be at it.
  std::FILE* in = testing::input_of("{\"id\":1,\"method\":\"first\"}\n{\"id\":2,\"method\":\"second\"}\n").release();
  // A stream opened for reading refuses every write.
  testing::File out(std::fopen("/dev/null", "r"));
  // Without this check a failed open would pass a null stream to the loop.
  ASSERT_TRUE(out);
  auto served = serve_lines(echo_dispatch(&calls), in, out.get());
  ASSERT_FALSE(served);
  EXPECT_EQ(served.error().kind, "write");
  // The first handler call happens before its reply fails to be written. The second request may
  // already be queued by then, but the serving thread returns without taking it.
  EXPECT_EQ(calls, std::vector<std::string>{"first"});
}

TEST(StdioLoop, MethodsAnsweredAtOnceDoNotWaitBehindARunningRequest) {
  // The promise can be fulfilled only once, so the input may hold just one status request; a
  // second set_value would throw.
  std::promise<void> status_answered;
  auto answered = status_answered.get_future();
  Dispatch dispatch{
      .program = "test-server",
      .read_options = {},
      .handle = [&](std::string_view method, const Value&) -> std::expected<Value, RpcError> {
        // Runs on the reader thread, while the other branch runs on the serving thread. The future
        // is what links the two, and it also works if the status is handled before the long call
        // starts waiting.
        if (method == "status") {
          status_answered.set_value();
          return Value("status");
        }
        // A watchdog, not a measure: the status arrives long before it fires.
        const bool seen = answered.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        // The outcome goes into the reply text, so a status stuck in the queue shows up as a wrong
        // reply after the timeout and not as a test that hangs forever.
        return Value(seen ? "long call saw the status answered" : "status waited behind the long call");
      },
      .answered_at_once = [](std::string_view method) { return method == "status"; }};
  // The long call has to come first: in the other order the status would be answered early even by
  // a loop that runs everything in turn.
  auto served = serve_text(dispatch, "{\"id\":1,\"method\":\"long\"}\n{\"id\":2,\"method\":\"status\"}\n");
  ASSERT_TRUE(served.result);
  // The status is handled while the long call runs; which of the two
  // replies is written first is up to the threads.
  const std::string status = "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":\"status\"}\n";
  const std::string long_call = "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":\"long call saw the status answered\"}\n";
  EXPECT_TRUE(served.out == status + long_call || served.out == long_call + status) << served.out;
}

TEST(StdioLoop, RequestsNotAnsweredAtOnceKeepTheirOrder) {
  std::vector<std::string> calls;
  std::string input;
  for (int i = 0; i < 50; ++i) input += "{\"id\":" + std::to_string(i) + ",\"method\":\"m" + std::to_string(i) + "\"}\n";
  auto served = serve_text(echo_dispatch(&calls), input);
  ASSERT_TRUE(served.result);
  // Must stop the test on a mismatch, because the loop below indexes calls up to 49.
  ASSERT_EQ(calls.size(), 50U);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(calls[i], "m" + std::to_string(i));
}

}  // namespace
}  // namespace qel_mcp_common::stdio
