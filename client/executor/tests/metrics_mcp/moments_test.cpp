// moments_digest: details read out of a moment, groups and their order, the
// caps, and what the text leaves out.
#include "metrics_mcp/moments.hpp"
#include "metrics_mcp/rig.hpp"
#include "qel_exec_history/oslog/cron.hpp"

#include <fmt/format.h>

#include <functional>
#include <map>
#include <random>

namespace qel_executor::metrics_mcp::testing {
namespace {

using moments::MomentDetails;

// The title is the same for every moment, which makes it easy to see where a reader fell back to
// it for want of a message. The default source puts moments under the 1C event log.
ms::Moment moment(std::string kind, std::string level, std::int64_t ts, std::optional<std::string> details = std::nullopt,
                  std::optional<std::string> infobase = std::nullopt, std::string source = "eventlog") {
  return {std::move(kind), std::move(level), std::move(source), ts, "Заголовок", std::move(details), std::move(infobase)};
}

Json period_of(std::int64_t from, std::int64_t to) { return Json{{"period", {{"from", from}, {"to", to}}}}; }

TEST(MomentsArgs, LevelIsReadBeforeThePeriod) {
  struct Case {
    Json args;
    // Holds three outcomes: an error text, a level to filter by, or an empty optional for no
    // filter.
    std::expected<std::optional<std::string>, std::string> level;
  };
  // Null and blank levels mean no filter, and other strings are trimmed and lowered without being
  // checked against a scale. When both `level` and `period` are wrong, the error names the level,
  // which fixes the order of the checks. A period that is no object gets the same error as
  // arguments that are none.
  const std::vector<Case> cases = {
      {Json::object(), std::nullopt},
      {Json{{"level", nullptr}}, std::nullopt},
      {Json{{"level", "  "}}, std::nullopt},
      {Json{{"level", " WARNING "}}, std::optional<std::string>("warning")},
      {Json{{"level", "odd"}, {"extra", true}}, std::optional<std::string>("odd")},
      {Json{{"level", 1}, {"period", 5}}, std::unexpected(std::string("поле level должно быть строкой уровня важности"))},
      {Json{{"period", 5}}, std::unexpected(std::string("аргументы должны быть объектом JSON"))},
      {Json::array(), std::unexpected(std::string("аргументы должны быть объектом JSON"))},
  };
  for (const auto& c : cases) {
    const auto args = moments::parse_args(c.args, kNow);
    if (c.level) {
      ASSERT_TRUE(args) << c.args.dump();
      EXPECT_EQ(args->level, *c.level) << c.args.dump();
      // Without a period the arguments cover the last day.
      EXPECT_EQ(args->to - args->from, 86400);
    } else {
      EXPECT_EQ(args.error(), c.level.error()) << c.args.dump();
    }
  }
}

TEST(MomentsDetails, FieldsAndFallbacks) {
  struct Case {
    std::optional<std::string> details;
    std::string message;
    std::vector<std::string> series;
    std::optional<std::string> host;
    std::optional<std::string> metric;
  };
  // A message that is not a string and a blank text both fall through to the title, and `detail`
  // is not read. A `host` that is a number gives way to `hostname`. Series names are trimmed, and
  // blanks and non-strings dropped, but repeats stay. Text that is not a JSON object, such as an
  // array, is itself the message.
  const std::vector<Case> cases = {
      {R"({"message": 5, "text": "  ", "detail": "не читается"})", "Заголовок", {}, std::nullopt, std::nullopt},
      {R"({"text": " текст ", "hostname": "srv", "host": 7, "metric": "cpu.total", "series": [" a ", 3, "", "b", "a"]})",
       "текст", {"a", "b", "a"}, "srv", "cpu.total"},
      {" просто текст ", "просто текст", {}, std::nullopt, std::nullopt},
      {"[1, 2]", "[1, 2]", {}, std::nullopt, std::nullopt},
      {"   ", "Заголовок", {}, std::nullopt, std::nullopt},
      {std::nullopt, "Заголовок", {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const ms::StoredMoment row{1, moment("k", "info", 0, c.details)};
    const MomentDetails got = moments::read_details(row);
    EXPECT_EQ(got.message, c.message) << c.details.value_or("absent");
    EXPECT_EQ(got.series, c.series) << c.details.value_or("absent");
    EXPECT_EQ(got.host, c.host) << c.details.value_or("absent");
    EXPECT_EQ(got.metric, c.metric) << c.details.value_or("absent");
  }
}

TEST(MomentsDigest, GroupsOrderedBySeverityCountAndTime) {
  MetricsRig rig;
  const std::int64_t t = kNow - 3600;
  std::vector<ms::Moment> rows;
  // A hundred errors against single rows of higher severity: the count must not lift a group above
  // a more severe one.
  for (int i = 0; i < 100; ++i) rows.push_back(moment("errors", "error", t + i));
  rows.push_back(moment("crash", "FATAL", t + 5));
  rows.push_back(moment("deadlock", "critical", t + 200));
  // Same kind and level but different metrics, so these are two groups. With equal counts the
  // later one, mem.available, comes first.
  rows.push_back(moment("threshold", "warn", t + 10, R"({"metric": "cpu.total"})"));
  rows.push_back(moment("threshold", "warn", t + 11, R"({"metric": "mem.available"})"));
  // A level outside the known scale is kept and sorted last.
  rows.push_back(moment("odd", "strange", t + 12));
  rig.moments(rows);
  const Json answer = rig.answer("moments_digest", period_of(t, kNow));
  std::vector<std::string> order;
  // A group without a metric leaves an empty tail after the slash, so the expected list tells the
  // two threshold groups apart.
  for (const auto& group : answer["groups"]) order.push_back(group["code"].get<std::string>() + "/" + group.value("metric", ""));
  EXPECT_EQ(order, (std::vector<std::string>{"deadlock/", "crash/", "errors/", "threshold/mem.available",
                                             "threshold/cpu.total", "odd/"}));
  EXPECT_EQ(answer["total"], 105);
  EXPECT_EQ(answer["groups"][2]["count"], 100);
  EXPECT_EQ(answer["groups"][2]["first_ts"], t);
  EXPECT_EQ(answer["groups"][2]["last_ts"], t + 99);
  // The schema is again taken by position, here the second tool.
  EXPECT_EQ(schema_errors(tools()[1].raw["outputSchema"], answer), std::vector<std::string>{});
}

// The OS-log moments of different incidents, as the history writes them,
// are groups of their own, each told by its own explanation.
TEST(MomentsDigest, OsLogIncidentsAreGroupsOfTheirOwn) {
  namespace oslog = qel_exec_history::oslog;
  const auto dictionary = oslog::parse_dictionary(oslog::builtin_dictionary()).value();
  const std::int64_t t = kNow - 3600;
  // Builds one journal event; `usec` is the same instant as `ts` in microseconds, so the two
  // clocks agree.
  const auto line = [&](std::string source, std::int64_t at, oslog::OsEventLevel level, std::string message,
                        std::optional<std::string> unit = std::nullopt) {
    return oslog::OsEvent{.channel = "System", .source = std::move(source), .record_id = std::to_string(at), .unit = std::move(unit),
                          .message = std::move(message), .ts = at, .level = level, .journal = true, .usec = at * 1'000'000};
  };
  const std::string unit = "srv1cv8-8.3.24.1467@default.service";
  MetricsRig rig;
  // Five lines go in but four groups are expected. The last two share a unit and a second, and the
  // failed start gets no group of its own.
  rig.moments(oslog::cron::build_moments(
      {line("kernel", t, oslog::OsEventLevel::Error, "rphost[10074]: segfault at 0 ip 00007f1c2a4b5c6d error 4 in libc.so.6"),
       line("kernel", t + 60, oslog::OsEventLevel::Error, "Out of memory: Killed process 4242 (rphost) total-vm:8123456kB"),
       line("systemd", t + 120, oslog::OsEventLevel::Warning, unit + ": Scheduled restart job, restart counter is at 5.", unit),
       line("systemd", t + 180, oslog::OsEventLevel::Warning, unit + ": Start request repeated too quickly.", unit),
       line("systemd", t + 180, oslog::OsEventLevel::Error, "Failed to start " + unit + " - 1C:Enterprise 8.3 Server Agent.", unit)},
      dictionary));
  const Json answer = rig.answer("moments_digest", period_of(t, kNow));
  std::vector<std::string> told;
  for (const auto& group : answer["groups"]) {
    // Only the first line is kept, since that is where the dictionary's hint stands. An
    // explanation without a line break is kept whole.
    const std::string explanation = group["explanation"].get<std::string>();
    told.push_back(group["source"].get<std::string>() + ": " + explanation.substr(0, explanation.find('\n')));
  }
  // The expected hints are looked up by title, so a reworded hint needs no change here. A title
  // that is no longer in the dictionary gives an empty string, and the comparison then fails.
  const auto hint = [&](std::string_view title) {
    for (const auto& e : dictionary.linux_entries) {
      if (e.title == title) return "Пояснение: " + e.hint;
    }
    return std::string();
  };
  // Both lists are sorted, which leaves the order of the groups out of this check.
  std::ranges::sort(told);
  std::vector<std::string> wanted = {"kernel: " + hint("Нехватка памяти: ядро убило процесс сервера 1С"),
                                     "kernel: " + hint("Процесс сервера 1С упал с нарушением памяти"),
                                     "systemd: " + hint("Перезапуск сервера 1С"),
                                     "systemd: " + hint("Сервер 1С слишком часто перезапускается")};
  std::ranges::sort(wanted);
  EXPECT_EQ(told, wanted);
}

// Seeded rounds of journal errors of random labels and repeats, some
// dictionary-explained, folded round by round as the history folds them,
// each line of a label with numbers, a path or an address of its own: the
// digest's groups count every event the stored moments stand for, each
// label's events of all rounds in one group, whatever line titled each
// round's moment; names that differ in a digit are labels of their own.
TEST(MomentsDigest, SeededRoundsCountEveryEventOfEachLabel) {
  namespace oslog = qel_exec_history::oslog;
  const auto dictionary = oslog::parse_dictionary(oslog::builtin_dictionary()).value();
  constexpr std::uint64_t kSeed = 20'270'102;
  // What changes from one line of a label to the next.
  const std::vector<std::function<std::string(const std::string&, int)>> kinds = {
      [](const std::string& name, int) { return fmt::format("ERROR:  relation \"{}\" does not exist", name); },
      [](const std::string& name, int n) { return fmt::format("ERROR:  could not connect to {} after attempt {}", name, 50'000 + n); },
      [](const std::string& name, int n) {
        return fmt::format("ERROR:  could not read block {} in file \"base/16384/{}\" of {}", n % 97, 2600 + n, name);
      },
      [](const std::string& name, int n) { return fmt::format("FATAL:  connection of {} from 2001:db8::{:x} refused", name, n % 0xfffe + 1); },
      [](const std::string& name, int n) { return fmt::format("ERROR:  invalid page of {} at 0x{:08x}", name, 0x7f000000 + n); },
  };
  for (std::uint64_t c = 0; c < 20; ++c) {
    const std::uint64_t seed = kSeed + c;
    // Names the seed in each failure message, so a failing round can be run again alone.
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937_64 random(seed);
    const auto uniform = [&](int from, int to) { return std::uniform_int_distribution<int>(from, to)(random); };
    const int rounds = uniform(1, 5);
    std::vector<std::vector<oslog::OsEvent>> round_events(static_cast<std::size_t>(rounds));
    std::map<std::string, std::uint64_t> wanted;  // an unexplained label's name to its events
    std::uint64_t all = 0;
    std::size_t made = 0;
    // Twenty-five labels stay below the thirty groups an answer keeps, so the cap cannot hide a
    // label and upset the sums.
    const int labels = uniform(1, 25);
    for (int l = 0; l < labels; ++l) {
      const bool explained = uniform(0, 4) == 0;
      // The names differ only in their number, as _inforg1234_x and _inforg1235_x do. Folding that
      // masks every digit would merge them.
      const std::string name = fmt::format("_inforg{}_x", 1234 + l);
      const auto& kind = kinds[static_cast<std::size_t>(uniform(0, static_cast<int>(kinds.size()) - 1))];
      // About a quarter of the labels repeat up to 700 times, the others at most 40, so short and
      // long runs meet in one round.
      const auto times = static_cast<std::uint64_t>(uniform(0, 3) == 0 ? uniform(11, 700) : uniform(1, 40));
      // Explained events are counted in `all` only: they share one message whatever their label,
      // so they cannot be told apart by name afterwards.
      if (!explained) wanted[name] += times;
      all += times;
      for (std::uint64_t i = 0; i < times; ++i) {
        const std::string message =
            explained ? "Out of memory: Killed process 4242 (rphost) total-vm:8123456kB" : kind(name, uniform(0, 1'000'000));
        // Times fall between 3000 and 1000 seconds before now, well inside the hour asked about
        // below, so no event is lost at an edge.
        const std::int64_t at = kNow - 3000 + uniform(0, 2000);
        // Each event picks its round on its own, which spreads a label over several separately
        // built batches. `made` keeps record ids and identities unique across all of them.
        round_events[static_cast<std::size_t>(uniform(0, rounds - 1))].push_back(
            {.channel = "System", .source = explained ? "kernel" : "postgres", .record_id = std::to_string(made),
             .message = message, .ts = at, .level = oslog::OsEventLevel::Error, .journal = true, .usec = at * 1'000'000,
             .identity = fmt::format("s:{}", made)});
        ++made;
      }
    }
    MetricsRig rig;
    for (auto& events : round_events) {
      // Mixes the labels within a round, so that the result cannot lean on lines of one label
      // standing together.
      std::ranges::shuffle(events, random);
      // Apart in time, so that no two kernel lines are one report.
      for (std::size_t i = 0; i < events.size(); ++i) events[i].usec = static_cast<std::int64_t>(i) * 1'000'000;
      rig.moments(oslog::cron::build_moments(std::move(events), dictionary));
    }
    const Json answer = rig.answer("moments_digest", period_of(kNow - 3600, kNow));
    // The total counts events, not stored rows: one stored moment may stand for many lines.
    EXPECT_EQ(answer["total"], all);
    std::uint64_t counted = 0;
    std::map<std::string, std::uint64_t> told;
    for (const auto& group : answer["groups"]) {
      counted += group["count"].get<std::uint64_t>();
      const std::string explanation = group["explanation"].get<std::string>();
      if (!explanation.starts_with("postgres: ")) continue;
      const auto at = explanation.find("_inforg");
      ASSERT_NE(at, std::string::npos) << explanation;
      // Cuts the label's name out of the explanation, from _inforg through the closing _x; the two
      // characters added are the length of that ending.
      const std::string name = explanation.substr(at, explanation.find("_x", at) + 2 - at);
      EXPECT_FALSE(told.contains(name)) << "a second group of " << name;
      told[name] = group["count"];
    }
    // Takes in the explained groups as well, which the comparison by name below passes over.
    EXPECT_EQ(counted, all);
    EXPECT_EQ(told, wanted);
    // Stops at the first failing seed, so that the output is not buried under later rounds.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(MomentsDigest, ThirtyGroupsAreKeptAndTheRestCounted) {
  for (const int groups : {30, 31}) {
    MetricsRig rig;
    std::vector<ms::Moment> rows;
    // Every row has a kind of its own and therefore forms its own group.
    for (int i = 0; i < groups; ++i) rows.push_back(moment("kind" + std::to_string(i), "info", kNow - 100 + i));
    rig.moments(rows);
    const Json answer = rig.answer("moments_digest", period_of(kNow - 3600, kNow));
    EXPECT_EQ(answer["groups"].size(), 30u);
    const std::string header = answer["digest"].get<std::string>().substr(0, answer["digest"].get<std::string>().find('\n'));
    // Both counts in the header cover everything found, 31 included. Only the added sentence tells
    // that the list was cut to thirty.
    EXPECT_EQ(header, groups == 30 ? "За период 05.01 11:00 — 05.01 12:00 заметных моментов: 30, различных групп: 30."
                                   : "За период 05.01 11:00 — 05.01 12:00 заметных моментов: 31, различных групп: 31. "
                                     "Показаны не все — 30 самых важных.");
  }
}

TEST(MomentsDigest, LevelFilterFindsTheScalesSynonyms) {
  MetricsRig rig;
  rig.moments({moment("a", "warn", kNow - 10), moment("b", "WARNING", kNow - 9), moment("c", "error", kNow - 8),
               moment("d", "odd", kNow - 7), moment("e", "Odd", kNow - 6)});
  struct Case {
    std::string level;
    std::uint64_t total;
  };
  // The filter asks for one level, not for that level and above: `warning` leaves out the error
  // row. Synonyms on the scale match each other, so warn and WARNING both count. Levels off the
  // scale match only by their own name in any case, and `other` does not gather them.
  for (const auto& c : std::vector<Case>{{"warning", 2}, {"Warn", 2}, {"critical", 0}, {"ODD", 2}, {"other", 0}}) {
    EXPECT_EQ(rig.answer("moments_digest", Json{{"level", c.level}})["total"], c.total) << c.level;
  }
}

TEST(MomentsDigest, TextLinesAndWhatTheyLeaveOut) {
  // The store's clock offset is three hours, so noon UTC reads as 15:00 in the text.
  MetricsRig rig(std::int32_t{10800});
  const std::int64_t t = kNow - 600;
  rig.moments({
      moment("threshold", "warn", t, R"({"message": "Старое", "series": ["A", "B", "C"], "host": "old-host"})", "Бух"),
      moment("threshold", "warn", t + 60, R"({"message": "Нагрузка высокая ", "series": ["A"], "host": "srv-01.corp", "user": "ivanov"})",
             "Бух"),
  });
  const Json answer = rig.answer("moments_digest", period_of(t, kNow));
  const Json& group = answer["groups"][0];
  // Message and host come from the newest moment, while the series are gathered from both. Its own
  // series A is not repeated in the tail; B and C, known only from the older one, are. The
  // trailing space of the message is trimmed before the tail is joined.
  EXPECT_EQ(group["explanation"], "Нагрузка высокая Ещё ряды: B, C.");
  EXPECT_EQ(group["series"], (Json{"A", "B", "C"}));
  EXPECT_EQ(group["host"], "srv-01.corp");
  EXPECT_EQ(group["os_user"], "ivanov");
  // The host and the user are fields of the group, but the text names neither.
  EXPECT_EQ(answer["digest"],
            "За период 05.01 14:50 — 05.01 15:00 заметных моментов: 2, различных групп: 1.\n"
            "• «threshold» (журнал регистрации 1С, база «Бух»), уровень warn — 2 раза, с 05.01 14:50 по 05.01 14:51: "
            "Нагрузка высокая Ещё ряды: B, C.");
  MetricsRig empty;
  EXPECT_EQ(empty.answer("moments_digest", Json::object())["digest"],
            "За период 04.01 12:00 — 05.01 12:00 заметных моментов: 0, различных групп: 0. Журнал за это время пуст.");
}

TEST(MomentsGroup, LatestTieSeriesTailAndCounts) {
  const ms::StoredMoment older{7, moment("k", "info", 50, R"({"message": "второй", "host": "b"})")};
  const ms::StoredMoment newer{9, moment("k", "info", 50, R"({"message": "первый", "host": "a"})")};
  // Both moments carry the same time, so the tie has to be broken: the row with id 7, last in this
  // list, gives the host and the message.
  std::vector<ms::StoredMoment> rows{newer, older};
  std::vector<moments::MomentItem> items;
  // The items point into `rows`, so that vector must not grow or go away while they are used.
  for (const auto& row : rows) items.push_back({&row, moments::read_details(row)});
  const auto group = moments::summarize_group({"eventlog", std::nullopt, "k", std::nullopt}, items);
  EXPECT_EQ(group.host, "b");
  EXPECT_EQ(group.explanation, "второй");

  std::string many = R"({"series": [)";
  // Fourteen names are made, s00 to s13: ten are listed and the other four only counted.
  for (int i = 0; i < 14; ++i) many += fmt::format("{}\"s{:02}\"", i ? "," : "", i);
  many += "]}";
  const ms::StoredMoment wide{1, moment("k", "info", 40, many)};
  const ms::StoredMoment bare{2, moment("k", "info", 60)};
  // The newest moment has neither details nor series, so the text is its title, and the tail opens
  // without the word for "more".
  std::vector<moments::MomentItem> pair{{&bare, moments::read_details(bare)}, {&wide, moments::read_details(wide)}};
  EXPECT_EQ(moments::summarize_group({"eventlog", std::nullopt, "k", std::nullopt}, pair).explanation,
            "Заголовок Ряды: s00, s01, s02, s03, s04, s05, s06, s07, s08, s09 и ещё 4.");

  const std::string exact(300, 'x');
  // The spaces around the text are trimmed before it is measured, so exactly 300 characters pass
  // without an ellipsis.
  EXPECT_EQ(moments::clip_explanation(" " + exact + " "), exact);
  std::string cyrillic;
  // Each of these letters takes two bytes in UTF-8. The limit therefore counts characters: 300 of
  // them pass, though they are 600 bytes, and one more is replaced by the ellipsis.
  for (int i = 0; i < 300; ++i) cyrillic += "я";
  EXPECT_EQ(moments::clip_explanation(cyrillic + "я"), cyrillic + "…");
}

TEST(MomentsDigest, CountWords) {
  MetricsRig rig;
  // The comma closes each pattern, so the form for one cannot match the start of the form for two.
  // As in the plural of rows, 12 differs from 2 and 22.
  const std::vector<std::pair<int, std::string>> words = {{1, "1 раз,"}, {2, "2 раза,"}, {5, "5 раз,"}, {11, "11 раз,"},
                                                          {12, "12 раз,"}, {21, "21 раз,"}, {22, "22 раза,"}};
  std::vector<ms::Moment> rows;
  for (std::size_t g = 0; g < words.size(); ++g) {
    for (int i = 0; i < words[g].first; ++i) rows.push_back(moment("kind" + std::to_string(g), "info", kNow - 1000 + i));
  }
  rig.moments(rows);
  const std::string text = rig.answer("moments_digest", period_of(kNow - 3600, kNow))["digest"];
  // The dash before the number keeps "1 раз," from being found inside "21 раз,".
  for (const auto& [count, word] : words) EXPECT_NE(text.find("— " + word), std::string::npos) << word;
}

TEST(UnknownFields, FirstInKeyOrder) {
  const std::array<std::string_view, 3> allowed{"from", "to", "last_days"};
  // The object keeps its keys sorted, so `start` is reported although `zeta` was written first.
  const Json object{{"zeta", 1}, {"start", 2}, {"from", 3}};
  EXPECT_EQ(moments::reject_unknown_fields(&object, allowed, "period."), "поля period.start нет; допустимы: from, to, last_days");
  const Json fine{{"to", 1}};
  EXPECT_FALSE(moments::reject_unknown_fields(&fine, allowed, ""));
  // A null pointer, standing for an absent object, has no unknown fields and raises no complaint.
  EXPECT_FALSE(moments::reject_unknown_fields(nullptr, allowed, ""));
}

}  // namespace
}  // namespace qel_executor::metrics_mcp::testing
