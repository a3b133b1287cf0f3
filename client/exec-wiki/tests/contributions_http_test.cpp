// The contributions client against a scripted HTTP service on loopback.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "qel_exec_wiki/contributions_http.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace http = contributions_http;
using qel_fakes::ScriptedAnswer;

// The dot matters to the address test: %252E decodes once to %2E and a second time to the dot,
// which restores this key.
constexpr std::string_view kKey = "abcdefgh.0123456789abcdef0123456789abcdef";

TEST(ContributionsAddress, SessionAddressesGiveTheServiceBaseOrAreRefused) {
  struct Case {
    std::string session;
    std::optional<std::string> base;  // none: refused
  };
  // The /ws/session ending is cut off and the port kept, so :8443/api/v2/ws/session gives
  // :8443/api/v2. When nothing remains of the path, the base ends in a single slash.
  const std::vector<Case> cases = {
      {"wss://kb.example.com/ws/session", "https://kb.example.com/"},
      {"wss://kb.example.com:8443/api/v2/ws/session", "https://kb.example.com:8443/api/v2"},
      {"ws://localhost:9000/ws/session", "http://localhost:9000/"},
      {"ws://127.0.0.1:9000/p/ws/session", "http://127.0.0.1:9000/p"},
      {"ws://[::1]:9000/ws/session", "http://[::1]:9000/"},
      {"ws://kb.example.com/ws/session", std::nullopt},
      {"ws://127.0.0.2/ws/session", std::nullopt},
      {"https://kb.example.com/ws/session", std::nullopt},
      {"http://localhost/ws/session", std::nullopt},
      {"wss://kb.example.com/ws/other", std::nullopt},
      {"wss://kb.example.com/ws/session?", std::nullopt},
      {"wss://kb.example.com/ws/session#x", std::nullopt},
      {"wss://user:pw@kb.example.com/ws/session", std::nullopt},
      {"wss://kb.example.com/" + std::string(kKey) + "/ws/session", std::nullopt},
      // The key percent-encoded twice still counts as in the address.
      {"wss://kb.example.com/abcdefgh%252E0123456789abcdef0123456789abcdef/ws/session", std::nullopt},
      {"not a url", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto base = http::base_url_from_session(c.session, kKey);
    if (c.base) {
      ASSERT_TRUE(base.has_value()) << c.session;
      EXPECT_EQ(*base, *c.base) << c.session;
    } else {
      // The message may dereference base because it is evaluated only when the assertion fails,
      // which is when base holds a value.
      ASSERT_FALSE(base.has_value()) << c.session << " gave " << *base;
      // Every refusal gives this same fixed text, so the error does not repeat the address, which
      // may contain the key or a password.
      EXPECT_EQ(base.error().text(), "transport failure: invalid contributions server address");
    }
  }
  // The address is the one accepted in the first case, so the empty key alone causes this refusal.
  EXPECT_FALSE(http::base_url_from_session("wss://kb.example.com/ws/session", "").has_value());
}

// Each test has its own HTTP sink and a one-thread pool. The client gets the pool's executor,
// while the test's coroutine runs on the io_context made in run().
class ContributionsClientTest : public ::testing::Test {
 protected:
  // The base ends in a slash on purpose: the tests expect targets such as
  // /base/v1/contributions/inbox, so joining the paths must not double it.
  std::shared_ptr<http::ContributionsClient> client(std::chrono::milliseconds limit = http::kTimeLimit) {
    auto made = http::new_contributions_client(sink_.url() + "/base/",
                                               http::ClientSettings{pool_.get_executor(), limit});
    EXPECT_TRUE(made.has_value());
    return *made;
  }

  // io.run() returns once the coroutine has finished, so the future is ready by then; get() hands
  // over its result or rethrows its exception.
  template <class T>
  T run(boost::asio::awaitable<T> work) {
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, std::move(work), boost::asio::use_future);
    io.run();
    return done.get();
  }

  std::expected<http::SubmitContributionResponse, http::ContributionsError> submit(
      std::shared_ptr<http::ContributionsClient> c = nullptr) {
    // With no client passed in, a new one with the default time limit is made for this single
    // request.
    if (!c) c = client();
    http::SubmitContributionRequest request{.contributor_pseudonym = "pseudonym_0a1b2c3d",
                                            .content_anonymized = "текст",
                                            .related_skill_id = std::nullopt};
    // The order of these two insertions counts, because the body test compares the sent JSON as
    // text and expects title before client_page_version.
    request.content_metadata["title"] = "T";
    request.content_metadata["client_page_version"] = 3;
    return run(c->submit(std::string(kKey), std::move(request)));
  }

  // Anything in extra lands just before the closing brace, so it has to begin with a comma to keep
  // the JSON valid.
  static std::string submit_answer(std::string_view extra = "") {
    return std::string(R"({"contribution_id":"c1","status":"accepted","received_at":"2025-01-01T00:00:00Z",)") +
           R"("retraction_until_at":"2025-01-08T00:00:00Z")" + std::string(extra) + "}";
  }

  qel_fakes::HttpSink sink_;
  // Declared after the sink and therefore destroyed first: the pool stops and joins its thread
  // while the sink still exists.
  boost::asio::thread_pool pool_{1};
};

TEST_F(ContributionsClientTest, SubmitSendsTheBodyInItsOrderWithTheKeyAndReadsTheAnswer) {
  sink_.queue_answers({ScriptedAnswer{.status = 201, .body = submit_answer()}});
  const auto answer = submit();
  ASSERT_TRUE(answer.has_value()) << answer.error().text();
  EXPECT_EQ(answer->contribution_id, "c1");
  // The scripted answer has no auto_check_results field; its absence is accepted and reads as JSON
  // null.
  EXPECT_TRUE(answer->auto_check_results.is_null());
  const auto requests = sink_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/base/v1/contributions/inbox");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer " + std::string(kKey));
  EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
  // Comparing text rather than parsed JSON pins the field order, and shows that an unset
  // related_skill_id is sent as null instead of being left out.
  EXPECT_EQ(requests[0].body,
            R"({"contributor_pseudonym":"pseudonym_0a1b2c3d","related_skill_id":null,"content_anonymized":"текст",)"
            R"("content_metadata":{"title":"T","client_page_version":3}})");
}

TEST_F(ContributionsClientTest, StatusesOutsideTwoHundredAreRefusedUnreadAndRedirectsNotFollowed) {
  for (const unsigned status : {302u, 404u, 409u, 500u, 503u}) {
    // A new capture for each status ensures that the warning checked below comes from this round
    // and not an earlier one.
    qel_observability::testing::ScopedCapture capture;
    const std::size_t before = sink_.requests().size();
    // The body is a valid submit answer, so only the status can cause the refusal. Location points
    // back to the same sink, where a followed redirect would show up as a second request.
    sink_.queue_answers({ScriptedAnswer{.status = status,
                                        .headers = {{"Location", sink_.url() + "/elsewhere"}},
                                        .body = submit_answer()}});
    const auto answer = submit();
    ASSERT_FALSE(answer.has_value()) << status;
    EXPECT_EQ(answer.error().kind(), http::ContributionsError::Kind::Http);
    EXPECT_EQ(answer.error().text(), "server returned HTTP " + std::to_string(status) + ": response body omitted");
    EXPECT_EQ(sink_.requests().size(), before + 1) << "a redirect was followed for " << status;
    EXPECT_TRUE(capture->contains(qel_observability::Level::Warn, "qel::contributions", "contribution submit failed"));
  }
}

TEST_F(ContributionsClientTest, AnswersOverOneMebibyteAreRefusedAndExactlyOneIsRead) {
  // Spaces after a JSON value are legal, so padding brings the answer to exactly kBodyLimit bytes
  // and leaves it valid.
  const std::string exact = submit_answer() + std::string(http::kBodyLimit - submit_answer().size(), ' ');
  struct Case {
    ScriptedAnswer answer;
    std::optional<std::string> detail;  // none: accepted
  };
  // The first answer is refused for its declared length alone, as its body is just two bytes. A
  // chunked answer declares no length, so there the limit has to act on the bytes received. The
  // last two are within the limit but invalid: one has text after the JSON, the other lacks
  // retraction_until_at.
  const std::vector<Case> cases = {
      {{.status = 200, .body = "{}", .declared_length = http::kBodyLimit + 1}, std::string(http::kTooLarge)},
      {{.status = 200, .body = std::string(http::kBodyLimit + 1, ' '), .chunked = true}, std::string(http::kTooLarge)},
      {{.status = 200, .body = exact}, std::nullopt},
      {{.status = 200, .body = exact, .chunked = true}, std::nullopt},
      {{.status = 200, .body = submit_answer() + "x"}, std::string(http::kInvalidResponse)},
      {{.status = 200, .body = R"({"contribution_id":"c1","status":"accepted","received_at":"t"})"},
       std::string(http::kInvalidResponse)},
  };
  for (const auto& c : cases) {
    sink_.queue_answers({c.answer});
    const auto answer = submit();
    if (!c.detail) {
      EXPECT_TRUE(answer.has_value()) << answer.error().text();
      continue;
    }
    ASSERT_FALSE(answer.has_value()) << *c.detail;
    EXPECT_EQ(answer.error().kind(), http::ContributionsError::Kind::Parse);
    EXPECT_EQ(answer.error().detail(), *c.detail);
  }
}

TEST_F(ContributionsClientTest, AHeadThatNeverComesTimesOut) {
  sink_.stall();
  const auto answer = submit(client(std::chrono::milliseconds(200)));
  // The sink is released before the assertions, since a failed ASSERT leaves the test at once and
  // would skip it.
  sink_.release();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text(), "transport failure: request timed out");
}

TEST_F(ContributionsClientTest, ListAndRetractCarryThePseudonymAndRefuseOneWithAControlCharacter) {
  auto c = client();
  // Items may be objects or arrays. The array is read by position: id, status, skill, received_at,
  // retraction_until_at, bonus_granted. The object omits the last two, and bonus_granted then
  // reads as false. The total of 7 is kept as sent, though only two items came.
  sink_.queue_answers({ScriptedAnswer{
      .body = R"({"items":[{"contribution_id":"c1","status":"pending","related_skill_id":null,"received_at":"t"},)"
              R"(["c2","accepted","skill","t2","u2",true]],"total":7})"}});
  const auto listed = run(c->list_my(std::string(kKey), "pseudonym\t0a1b2c3d"));
  ASSERT_TRUE(listed.has_value()) << listed.error().text();
  ASSERT_EQ(listed->items.size(), 2u);
  EXPECT_FALSE(listed->items[0].related_skill_id.has_value());
  EXPECT_FALSE(listed->items[0].bonus_granted);
  EXPECT_EQ(listed->items[1].retraction_until_at, "u2");
  EXPECT_TRUE(listed->items[1].bonus_granted);
  EXPECT_EQ(listed->total, 7u);
  auto requests = sink_.requests();
  EXPECT_EQ(requests.back().method, "GET");
  EXPECT_EQ(requests.back().target, "/base/v1/contributions/my?limit=50");
  // A tab inside the pseudonym is allowed and reaches the server unchanged, unlike the newline
  // tried at the end of this test.
  EXPECT_EQ(requests.back().header("X-Contributor-Pseudonym"), "pseudonym\t0a1b2c3d");

  sink_.queue_answers({ScriptedAnswer{.body = R"({"status":"retracted","retraction_at":"t"})"}});
  // The id is escaped as one path segment: its slash becomes %2F and its question mark %3F, so
  // neither can alter the path or start a query.
  const auto retracted = run(c->retract(std::string(kKey), "pseudonym_0a1b2c3d", "a/b?c"));
  ASSERT_TRUE(retracted.has_value()) << retracted.error().text();
  // The earlier list is a copy, so it has to be fetched again to include the retract request.
  requests = sink_.requests();
  EXPECT_EQ(requests.back().target, "/base/v1/contributions/a%2Fb%3Fc/retract");
  EXPECT_EQ(requests.back().body, "{}");

  // The unchanged count shows that the pseudonym with a newline is refused before anything is
  // sent.
  const std::size_t sent = sink_.requests().size();
  const auto refused = run(c->list_my(std::string(kKey), "pseudonym_0a1b2c3d\n"));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "transport failure: HTTP request failed");
  EXPECT_EQ(sink_.requests().size(), sent);
}

TEST(ContributionsRecords, ListAnswersAreReadStrictly) {
  // These three fields are enough for a list item, whereas a submit answer also needs
  // retraction_until_at.
  const std::string item = R"({"contribution_id":"c","status":"s","received_at":"t"})";
  EXPECT_TRUE(http::decode_list(R"({"items":[)" + item + R"(],"total":1})").has_value());
  // Each answer breaks one rule: received_at is missing, total is negative, total is a fraction,
  // total appears twice, or items is an object instead of an array.
  for (const std::string& bad : std::vector<std::string>{R"({"items":[{"contribution_id":"c","status":"s"}],"total":1})",
                                R"({"items":[)" + item + R"(],"total":-1})",
                                R"({"items":[)" + item + R"(],"total":1.5})",
                                R"({"items":[)" + item + R"(],"total":1,"total":2})",
                                R"({"items":{},"total":1})"}) {
    const auto decoded = http::decode_list(bad);
    ASSERT_FALSE(decoded.has_value()) << bad;
    EXPECT_EQ(decoded.error().text(), "response body parse error: invalid contribution response");
  }
}

}  // namespace
}  // namespace qel_exec_wiki::testing
