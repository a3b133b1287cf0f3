// The upload worker against a scripted contributions service on a manual
// clock: what is sent, when it is tried again, and what becomes of the row.
#include <gtest/gtest.h>

#include "qel_base/unicode.hpp"
#include "qel_observability/testing/capture.hpp"
#include "sync_rig.hpp"

namespace qel_exec_wiki::testing {
namespace {

using namespace std::chrono_literals;
using qel_fakes::ScriptedAnswer;

class SyncWorkerTest : public SyncRig {};

TEST_F(SyncWorkerTest, APageWrittenWhileSharingIsOnIsSentPreparedAndDeleted) {
  sink_.queue_answers({ScriptedAnswer{.status = 201, .body = accepted_answer()}});
  open_gate();
  start_worker();
  write_page("p1", "Перезапуск службы помогает.");
  // Both conditions are needed: the request is recorded before its answer has been handled, and
  // the row goes only after that.
  ASSERT_TRUE(pump_until([&] { return sent() == 1 && queued() == 0; }));
  const auto request = sink_.requests().at(0);
  const auto body = qel_base::json::parse(request.body).value();
  // `rfind` with position 0 tests for a prefix: it gives 0 when the text starts with "pseudonym_"
  // and npos otherwise.
  EXPECT_EQ(body["contributor_pseudonym"].get<std::string>().rfind("pseudonym_", 0), 0u);
  EXPECT_TRUE(body["related_skill_id"].is_null());
  EXPECT_EQ(body["content_anonymized"], "Перезапуск службы помогает.");
  EXPECT_EQ(body["content_metadata"]["title"], "Заголовок");
  // The page is stored with the layer "reference", and the service is told "runbook": the upload
  // carries a translated layer, not the stored one.
  EXPECT_EQ(body["content_metadata"]["client_layer_hint"], "runbook");
  // A 64-character reference stands in for the page's id. The search through the whole dump below
  // makes sure that the id is not in some other member either.
  EXPECT_EQ(body["content_metadata"]["client_page_ref"].get<std::string>().size(), 64u);
  EXPECT_EQ(body["content_metadata"]["client_page_version"], 1);
  EXPECT_EQ(body.dump().find("p1"), std::string::npos) << "the page id left the machine";
}

// Known values of the profile, personal data and secrets in one page: none
// of them reaches the service, in any letter case or escape.
TEST_F(SyncWorkerTest, APlantedCorpusNeverLeavesTheMachine) {
  const std::vector<std::pair<std::string, std::string>> known = {
      {"host", "srv-1c-prod.corp.local"}, {"user", "ivanov.buh"}, {"ip", "10.20.30.40"}};
  // The pseudonyms come out as "host_00000004", "user_00000004" and "ip_00000002": seven zeros and
  // the length of the category. The prefix keeps the first two apart.
  for (const auto& [category, value] : known) {
    exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
         "last_used_at) VALUES ('" + category + "_0000000" + std::to_string(category.size()) + "', '" + value +
         "', 'h-" + value + "', '" + category + "', 'profile', 'a', 'a')");
  }
  release_lock();
  // The first three values are in the mapping. The others are not, so they have to be recognised
  // by their form or by what stands beside them, such as `Pwd=` in the connection string.
  const std::vector<std::string> corpus = {"srv-1c-prod.corp.local", "ivanov.buh", "10.20.30.40", "7707083893",
                                           "+7 (916) 123-45-67", "petrov@example.ru", "Secr3tPass",
                                           std::string(kAccessKey), "qel_tk_AbC123-x_9"};
  const std::string body = "Сервер SRV-1C-PROD.CORP.LOCAL (10.20.30.40) не отвечал, пользователь Ivanov.Buh вошёл.\n"
                           "ИНН 7707083893, телефон +7 (916) 123-45-67, почта petrov@example.ru.\n"
                           "Строка: Srvr=srv-1c-prod.corp.local;Ref=erp;Usr=ivanov.buh;Pwd=Secr3tPass;\n"
                           "Ключ " + std::string(kAccessKey) + " и токен qel_tk_AbC123-x_9.";
  sink_.queue_answers({ScriptedAnswer{.status = 201, .body = accepted_answer()}});
  open_gate();
  start_worker();
  // The title carries the host as well, since it leaves in a member of its own and needs masking
  // just as the body does.
  write_page("p-corpus", body, "Сбой на srv-1c-prod.corp.local");
  ASSERT_TRUE(pump_until([&] { return queued() == 0; }));
  const auto requests = sink_.requests();
  // An empty queue alone proves nothing, because a row dropped without a request empties it too.
  // The searches below would then pass on nothing.
  ASSERT_EQ(requests.size(), 1u) << "the page was not sent";
  // The body as sent, and every string in it decoded from its escapes.
  const auto& request = requests.front();
  const auto decoded = qel_base::json::parse(request.body);
  ASSERT_TRUE(decoded.has_value());
  const std::string sent_body = qel_base::unicode::to_lower(request.body + decoded->dump(-1, ' ', false));
  std::string sent_headers;
  for (const auto& [name, value] : request.headers) sent_headers += qel_base::unicode::to_lower(name + ": " + value);
  for (const auto& value : corpus) {
    const std::string lowered = qel_base::unicode::to_lower(value);
    EXPECT_EQ(sent_body.find(lowered), std::string::npos) << value << " left the machine";
    // The key is the bearer token of the request, and only that.
    if (value != kAccessKey) {
      EXPECT_EQ(sent_headers.find(lowered), std::string::npos) << value;
    }
  }
}

TEST_F(SyncWorkerTest, NothingIsSentWhileTheSwitchIsOffOrTheGateClosedNorPagesWrittenBeforeTheSwitch) {
  exec("UPDATE wiki_sync_settings SET enabled = 0 WHERE id = 1");
  release_lock();
  write_page("before", "Страница до включения.");
  open_gate();
  start_worker();
  // A condition that never holds gives the worker one real second in which it could send, and the
  // false result is expected.
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(sent(), 0u);

  // Publishing no context closes the gate. The page written next is queued all the same, and waits
  // there until the gate opens again.
  state_->publish(std::nullopt);
  exec("UPDATE wiki_sync_settings SET enabled = 1 WHERE id = 1");
  release_lock();
  write_page("after", "Страница после включения.");
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(sent(), 0u) << "sent while the session was not greeted";

  sink_.queue_answers({ScriptedAnswer{.status = 201, .body = accepted_answer()}});
  open_gate();
  ASSERT_TRUE(pump_until([&] { return sent() == 1 && queued() == 0; }));
  // The single request carries the page written after the switch went on, and the queue is empty,
  // so the earlier page was not picked up late.
  EXPECT_NE(sink_.requests().at(0).body.find("Страница после включения."), std::string::npos);
}

// 503 answers and answers that never come are tried again after 30, 60, 120
// and 240 seconds, and the fifth failure drops the row.
TEST_F(SyncWorkerTest, FailuresThatMayPassAreRetriedWithDoublingDelaysThenDropped) {
  for (const bool time_out : {false, true}) {
    SCOPED_TRACE(time_out ? "time-out" : "503");
    // Both rounds run on one rig and one worker, so the requests of the first round are taken off
    // the counts of the second.
    const std::size_t base = sent();
    if (time_out) {
      sink_.stall();
      open_gate(http_client(1s));
    } else {
      for (int i = 0; i < 5; ++i) sink_.queue_answers({ScriptedAnswer{.status = 503, .body = "busy"}});
      open_gate();
    }
    if (!worker_) start_worker();
    write_page(time_out ? "p-timeout" : "p-503", "Текст страницы.");
    // The back-off counts from the claim; a step that ends later (a time-out)
    // is waited for before the clock moves.
    const auto step_ended = [&] { return timer_->waiting() > 0; };
    ASSERT_TRUE(pump_until([&] { return sent() == base + 1 && step_ended(); }));
    EXPECT_EQ(queue_scalar("attempts"), "1");
    // The retries fall 30, 90, 210 and 450 s after the first claim. Each round stops one second
    // short, checks that nothing went out, then takes the last second. For the first delay that is
    // 29 s with one request, then 30 s with two.
    for (const auto delay : {30s, 60s, 120s, 240s}) {
      advance(delay - 1s);
      pump_until([] { return false; }, 200ms);
      // The claim counts the attempt before the send, so the number of requests in this round has
      // to equal the saved attempts.
      EXPECT_EQ(sent(), base + static_cast<std::size_t>(std::stoi(queue_scalar("attempts")))) << "sent early";
      const std::size_t expected = sent() + 1;
      advance(1s);
      ASSERT_TRUE(pump_until([&] { return sent() == expected; })) << "not retried after " << delay.count() << " s";
      // After the last delay the row is to be deleted, so the wait for an empty queue below takes
      // the place of this one.
      if (delay != 240s) {
        ASSERT_TRUE(pump_until(step_ended));
      }
    }
    ASSERT_TRUE(pump_until([&] { return queued() == 0; })) << "the fifth failure kept the row";
    EXPECT_EQ(sent(), base + 5);
    // Lets go of the requests the service still holds, so that nothing stays stalled when the rig
    // is torn down.
    if (time_out) sink_.release();
    advance(1h);
  }
}

TEST_F(SyncWorkerTest, AnswersThatWillNotPassAreDroppedOrPostponedAtOnce) {
  struct Case {
    ScriptedAnswer answer;
    bool postponed;
  };
  // Five kinds of final answer: a conflict, a redirect, a body one byte over the limit, a 201
  // whose status is not known, and a refusal. The long body is chunked, so no Content-Length
  // announces its size and the limit has to act while reading. The refusal alone keeps the row.
  const std::vector<Case> cases = {
      {{.status = 409, .body = "conflict"}, false},
      {{.status = 302, .headers = {{"Location", "/v1/contributions/inbox"}}}, false},
      {{.status = 200, .body = std::string(contributions_http::kBodyLimit + 1, ' '), .chunked = true}, false},
      {{.status = 201,
        .body = R"({"contribution_id":"c","status":"weird","received_at":"t","retraction_until_at":"u"})"},
       false},
      {{.status = 403, .body = "no"}, true},
  };
  open_gate();
  start_worker();
  int page = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer.status);
    qel_observability::testing::ScopedCapture capture;
    advance(5s);
    const std::size_t before = sent();
    sink_.queue_answers({c.answer});
    write_page("page-" + std::to_string(++page), "Текст страницы.");
    ASSERT_TRUE(pump_until([&] { return sent() == before + 1; }));
    // Leaves 300 ms for a followed redirect or an immediate retry to show up as a second request.
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(sent(), before + 1) << "a redirect was followed or the row retried";
    if (!c.postponed) {
      EXPECT_EQ(queued(), 0);
      continue;
    }
    // The refusal gives back the attempt that the claim had counted, so waiting out a closed
    // service does not use up the row's five tries.
    EXPECT_EQ(queue_scalar("attempts"), "0");
    // 3'600'000 ms is one hour. The equality can be exact because the manual clock has not moved
    // since the row was claimed.
    EXPECT_EQ(std::stoll(queue_scalar("next_attempt_at")), worker_->now_ms() + 3'600'000);
    const auto event = capture->find(qel_observability::Level::Warn, "qel::wiki_sync", "wiki sync postponed");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(event->field_text("http_status"), "403");
    EXPECT_EQ(event->field_text("saved"), "true");
    exec("DELETE FROM wiki_sync_queue");
    release_lock();
  }
}

TEST_F(SyncWorkerTest, ARowOutOfAttemptsIsDroppedWithoutARequest) {
  qel_observability::testing::ScopedCapture capture;
  write_page("p1", "Текст.");
  // Set before the worker starts, so its first claim finds the limit already reached. That claim
  // would be attempt 6, which is the number the event carries, and it ends before a request is
  // made.
  exec("UPDATE wiki_sync_queue SET attempts = 5");
  release_lock();
  open_gate();
  start_worker();
  ASSERT_TRUE(pump_until([&] { return queued() == 0; }));
  EXPECT_EQ(sent(), 0u);
  const auto event = capture->find(qel_observability::Level::Info, "qel::wiki_sync", "wiki sync result");
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->field_text("reason"), "attempts_exhausted");
  EXPECT_EQ(event->field_text("attempt"), "6");
  EXPECT_EQ(event->field_text("retry"), "false");
}

}  // namespace
}  // namespace qel_exec_wiki::testing
