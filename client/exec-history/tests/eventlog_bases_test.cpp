/*
 * Checks how infobases are picked from a profile and labelled, how a timeline request is built,
 * and how the MCP adapter turns launcher outcomes into results or errors. The adapter tests
 * replace the real launcher with one that answers from a queue. Its copies share one state, so a
 * test can fill the queue and read the counters through its own instance while the adapter works
 * on another. The profile is a fixture member that is read through a callback, which lets a test
 * change it between calls.
 */
#include <gtest/gtest.h>

#include "eventlog_fixture.hpp"
#include "qel_exec_history/eventlog_history/adapter.hpp"
#include "qel_exec_history/eventlog_history/bases.hpp"

namespace qel_exec_history::eventlog_history {
namespace {

using testing::utc;
namespace asio = boost::asio;

// Throws on malformed text, so a typo in a test profile fails the test instead of passing as an
// empty profile.
Json json(std::string_view text) { return qel_base::json::parse(text).value(); }

// Only a real false in in_reports leaves an entry out; the text "false" and null do not. Slashes,
// spaces and dots in a name become underscores in its label, and when two names end up with the
// same label one entry is kept. One usable entry is enough for a list. The reasons come back only
// when entries were marked but none could be used.
TEST(EventlogBases, ListingByEntry) {
  struct Case {
    const char* infobases;
    std::vector<std::string> labels;  // of the list, or empty for none marked / none usable
    std::optional<SkipReasons> unusable;
  };
  const std::vector<Case> cases = {
      {R"([])", {}, std::nullopt},
      {R"([{"name":"A","eventlog_path":"/a","in_reports":false}])", {}, std::nullopt},
      {R"([{"name":" Бухгалтерия/Основная 2.0 ","eventlog_path":" /a "}])", {"Бухгалтерия_Основная_2_0"}, std::nullopt},
      {R"([{"name":"A","eventlog_path":"/a","in_reports":"false"},{"name":"B","eventlog_path":"/b","in_reports":null}])",
       {"A", "B"}, std::nullopt},
      {R"([{"name":"a.b","eventlog_path":"/1"},{"name":"a b","eventlog_path":"/2"}])", {"a_b"}, std::nullopt},
      {R"([5,{"name":"  ","eventlog_path":"/x"}])", {}, SkipReasons{false, true}},
      {R"([{"eventlog_path":"/x"},{"name":"B","eventlog_path":"  "}])", {}, SkipReasons{true, true}},
      {R"([{"id":"1"},{"name":"B","eventlog_path":"/b"}])", {"B"}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.infobases);
    const auto listing = bases::list(json(c.infobases));
    if (!c.labels.empty()) {
      const auto& list = std::get<std::vector<EventlogInfobase>>(listing);
      std::vector<std::string> labels;
      for (const auto& b : list) labels.push_back(b.label);
      EXPECT_EQ(labels, c.labels);
    } else if (c.unusable) {
      EXPECT_EQ(std::get<bases::NoneUsable>(listing).reasons, *c.unusable);
    } else {
      EXPECT_TRUE(std::holds_alternative<bases::NoneMarked>(listing));
    }
  }
}

// All the texts are trimmed, the id and the path included. The doubled backslash in the JSON text
// is a single one once parsed.
TEST(EventlogBases, EntryKeepsTrimmedTexts) {
  const auto listing = bases::list(json(R"([{"id":" 7 ","name":" Торговля ","eventlog_path":" C:\\1cv8\\1Cv8Log "}])"));
  EXPECT_EQ(std::get<0>(listing).at(0), (EventlogInfobase{"7", "Торговля", "Торговля", "C:\\1cv8\\1Cv8Log"}));
}

// A series key must have exactly three non-empty parts beginning with eventlog, or it yields no
// label. Reason texts may have spaces around them, unknown words are skipped, and letter case
// matters.
TEST(EventlogBases, KeyLabelsAndReasonTexts) {
  EXPECT_EQ(series_label_of_key("eventlog.Торговля.errors"), "Торговля");
  for (const char* key : {"eventlog.a.b.c", "eventlog..errors", "eventlog.a.", "techlog.a.b", "eventlog.a"}) {
    EXPECT_EQ(series_label_of_key(key), std::nullopt) << key;
  }
  EXPECT_EQ(parse_unusable_reasons(" no_name , no_directory "), (SkipReasons{true, true}));
  EXPECT_EQ(parse_unusable_reasons("no_name,other"), (SkipReasons{false, true}));
  for (const char* text : {"", ",", "NO_NAME"}) EXPECT_EQ(parse_unusable_reasons(text), SkipReasons{}) << text;
  EXPECT_EQ(error_text({TimelineError::Kind::NoneUsable, {true, true}, {}}),
            "отмеченные базы есть, но ни одна не пригодна: no_directory,no_name");
}

// The end is sent one second early, so 3599 seconds gives 00:59:58, but it does not go before the
// start when the period is empty. The limit is the number of whole hours plus 2, capped at 10000:
// 30 days give 720 + 2 = 722, and 9998 hours just reach the cap.
TEST(EventlogBases, TimelineArguments) {
  struct Case {
    std::int64_t from, to, limit;
    const char* to_text;
  };
  const std::int64_t t = testing::kDay0;
  for (const Case& c : std::vector<Case>{{t, t + 3599, 2, "2024-03-01T00:59:58"},
                                         {t, t + 30 * 86400, 722, "2024-03-30T23:59:59"},
                                         {t, t, 2, "2024-03-01T00:00:00"},
                                         {t, t + 9998LL * 3600 + 7, 10000, nullptr},
                                         {t, t + 20000LL * 3600, 10000, nullptr}}) {
    const auto args = timeline_args(c.from, c.to, utc()).value();
    EXPECT_EQ(args["limit"], c.limit);
    EXPECT_EQ(args["from"], "2024-03-01T00:00:00");
    EXPECT_EQ(args["step"], "hour");
    // Exactly from, to, step and limit; an extra argument would also be caught.
    EXPECT_EQ(args.size(), 4u);
    if (c.to_text != nullptr) {
      EXPECT_EQ(args["to"], c.to_text);
    }
  }
  // A time this far back has no local text, so an error naming the period comes back instead of
  // arguments.
  const auto bad = timeline_args(-70'000'000'000, 0, utc());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "период -70000000000..0 не переводится в местное время");
}

// A launcher port that answers from a script and counts what it was asked.
struct FakeLauncher final : ServerLauncher {
  // Held by pointer, so the const methods of the port can still record calls, and every copy of
  // the launcher records them in the same place.
  struct Shared {
    std::vector<LaunchOutcome> outcomes;  // taken front first; an answer when empty
    int made = 0;
    int evicted = 0;
    std::vector<Json> profiles;
  };
  std::shared_ptr<Shared> shared = std::make_shared<Shared>();

  // Counts the launchers made, which is how the tests see whether the adapter reused one. The new
  // launcher joins the shared state, so its calls stay visible too.
  std::shared_ptr<ServerLauncher> for_infobase(nanoseconds) const override {
    ++shared->made;
    auto copy = std::make_shared<FakeLauncher>();
    copy->shared = shared;
    return copy;
  }
  // Tool calls and plain requests both end here, so they use up one queue in the order they come.
  // The profile is taken by value and therefore lives as long as the coroutine does.
  asio::awaitable<LaunchOutcome> next(Json profile) const {
    shared->profiles.push_back(std::move(profile));
    if (shared->outcomes.empty()) co_return Json{{"search_complete", true}};
    LaunchOutcome out = shared->outcomes.front();
    shared->outcomes.erase(shared->outcomes.begin());
    co_return out;
  }
  asio::awaitable<LaunchOutcome> call_tool(std::string, Json, Json profile, nanoseconds) const override {
    return next(std::move(profile));
  }
  asio::awaitable<LaunchOutcome> request(std::string, Json, Json profile, nanoseconds) const override {
    return next(std::move(profile));
  }
  void evict() const override { ++shared->evicted; }
};

class McpAdapterTest : public testing::EventlogTest {
 protected:
  std::optional<Json> extra = json(R"({"eventlog_path":"/server","infobases":[{"name":"A","eventlog_path":"/a"}]})");
  FakeLauncher base_launcher;
  // The launcher is copied, but the copy points to the same shared state as base_launcher. Both
  // that member and `extra` are declared above the adapter, so they exist before it is built and
  // outlive it.
  McpTimelineAdapter adapter{std::make_shared<FakeLauncher>(base_launcher), std::chrono::seconds(600),
                             [this]() -> asio::awaitable<std::expected<std::optional<Json>, std::string>> {
                               co_return extra;
                             },
                             timer_, utc()};
  EventlogInfobase a = testing::base("A");
};

// A missing list and one of the wrong type count as the same trouble, so the first two profiles
// give one warning. The empty array is a proper list and ends the stretch, and the text "x" then
// starts a second one.
TEST_F(McpAdapterTest, MissingListWarnsOncePerStretch) {
  const char* kWarn =
      "eventlog history: profile has no infobases list; nothing to read; use «Собрать список баз» in Diagnostics";
  for (const char* profile : {R"({})", R"({"infobases":{}})", R"({"infobases":[]})", R"({"infobases":"x"})"}) {
    extra = json(profile);
    (void)run(adapter.list_bases());
  }
  EXPECT_EQ(testing::messages(log_, kWarn).size(), 2u);
  // No profile at all is an error, unlike a profile that merely has no list.
  extra = std::nullopt;
  const auto none = run(adapter.list_bases());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().detail, "профиль среды не настроен — путь к журналу регистрации неизвестен");
}

// The launcher is kept for as long as the infobase's directory stays the same, so two calls make
// one. The infobase's own path replaces the profile's general "/server".
TEST_F(McpAdapterTest, LauncherPerInfobaseFollowsItsDirectory) {
  ASSERT_TRUE(run(adapter.call(a, testing::kDay0, testing::kDay0 + 3600)));
  ASSERT_TRUE(run(adapter.call(a, testing::kDay0, testing::kDay0 + 3600)));
  EXPECT_EQ(base_launcher.shared->made, 1);
  EXPECT_EQ(base_launcher.shared->profiles.at(0)["eventlog_path"], "/logs/A");
  a.eventlog_path = "/moved";
  ASSERT_TRUE(run(adapter.call(a, testing::kDay0, testing::kDay0 + 3600)));
  EXPECT_EQ(base_launcher.shared->made, 2);
  EXPECT_EQ(base_launcher.shared->profiles.at(2)["eventlog_path"], "/moved");
  // A is no longer in the list, so listing must also drop the launcher kept for it.
  extra = json(R"({"infobases":[{"name":"B","eventlog_path":"/b"}]})");
  ASSERT_TRUE(run(adapter.list_bases()));
  EXPECT_TRUE(adapter.cached_labels().empty());
}

// Both kinds of timeout discard the launcher, as it may be stuck, while a failed launch leaves it
// in place. The 630 seconds in the text are the configured 600 plus 30 of extra waiting.
TEST_F(McpAdapterTest, CallFailuresByKind) {
  struct Case {
    LaunchOutcome outcome;
    TimelineError::Kind kind;
    const char* detail;
    int evicted;
  };
  const std::vector<Case> cases = {
      {WaitRanOut{}, TimelineError::Kind::TimedOut, "переходник не ответил за 630 с", 1},
      {LaunchFailure{"mcp call timed out", "timeout", true}, TimelineError::Kind::TimedOut, "mcp call timed out", 1},
      {LaunchFailure{"failed to launch", "launch_failed", false}, TimelineError::Kind::Unavailable, "failed to launch", 0},
  };
  for (const Case& c : cases) {
    base_launcher.shared->evicted = 0;
    base_launcher.shared->outcomes = {c.outcome};
    const auto out = run(adapter.call(a, testing::kDay0, testing::kDay0 + 3600));
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().kind, c.kind);
    EXPECT_EQ(out.error().detail, c.detail);
    EXPECT_EQ(base_launcher.shared->evicted, c.evicted);
  }
  // With an array there is no place to put the infobase's directory, so the call ends in an error.
  extra = json("[]");
  const auto not_object = run(adapter.call(a, testing::kDay0, testing::kDay0 + 3600));
  EXPECT_EQ(not_object.error().detail, "профиль среды не объект — каталог журнала регистрации не подставить");
}

// Only the status "ok" counts as healthy. Otherwise the text comes from the summary in the
// details, and an answer without a status is reported as just "answered". As with calls, running
// out of time discards the launcher, here after 30 seconds.
TEST_F(McpAdapterTest, ProbeReadsTheHealthAnswer) {
  struct Case {
    LaunchOutcome outcome;
    std::optional<std::string> detail;  // none: healthy
    int evicted;
  };
  const std::vector<Case> cases = {
      {Json{{"status", "ok"}}, std::nullopt, 0},
      {Json{{"status", "degraded"}, {"details", {{"summary", "нет файлов"}}}}, "проверка связи: нет файлов", 0},
      {Json::object(), "проверка связи: answered", 0},
      {WaitRanOut{}, "проверка связи не ответила за 30 с", 1},
  };
  for (const Case& c : cases) {
    base_launcher.shared->evicted = 0;
    base_launcher.shared->outcomes = {c.outcome};
    const auto out = run(adapter.probe(a));
    EXPECT_EQ(out.has_value(), !c.detail);
    if (c.detail) {
      EXPECT_EQ(out.error().detail, *c.detail);
    }
    EXPECT_EQ(base_launcher.shared->evicted, c.evicted);
  }
}

}  // namespace
}  // namespace qel_exec_history::eventlog_history
