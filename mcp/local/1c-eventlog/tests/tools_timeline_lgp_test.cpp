// Counting a text log from its records' codes answers exactly as counting
// its records built one by one does, damaged files included.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fixtures/tools/answer_text.hpp"
#include "fixtures/tools/text_log.hpp"
#include "tools/timeline.hpp"

namespace qel_eventlog_server::tools::timeline {
namespace {

using testing::Ev;

// Past the fixture's codes: job ends of every name, a code beyond the dense
// table, application names in another letter case and empty names.
constexpr const char* kMoreCodes =
    "{4,\"_$Job$_.Terminate\",12},\r\n{4,\"_$Job$_.Cancel\",13},\r\n{4,\"_$Job$_.Fail\",14},\r\n"
    "{4,\"\",15},\r\n{4,\"_$Job$_.Succeed\",65536},\r\n{4,\"_$Job$_.Start\",70000},\r\n"
    "{3,\"jobscheduler\",70000},\r\n{3,\"\",5},\r\n{3,\"BACKGROUNDJOB\",6},\r\n";

// The seed is fixed, so a failing comparison repeats with the same records. One object is passed
// from day to day and carries its state on, which makes the days differ from one another.
class Pick {
 public:
  // The product wraps at 64 bits, as unsigned arithmetic does. The result comes from the upper
  // bits because the low bits of such a generator repeat with short periods. `n` must not be zero,
  // since it is the divisor.
  std::uint64_t below(std::uint64_t n) {
    seed_ = seed_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return (seed_ >> 33) % n;
  }
  // A value written twice in the list is drawn twice as often, which is how callers weigh the
  // choice. The list must not be empty.
  template <typename T>
  T of(std::initializer_list<T> values) {
    return *(values.begin() + below(values.size()));
  }

 private:
  std::uint64_t seed_ = 7;
};

// A day's records in time order with ties: every code the counting reads,
// codes the dictionary does not name, transactions that end later in the
// file, multi-line comments with doubled quotes and nested data values.
std::vector<Ev> random_day(Pick& pick, unsigned day, int count) {
  // The moments are drawn first and sorted before any record is made, because the file must run in
  // time order. 700 draws out of 86,400 seconds give a few equal ones, and these are the ties.
  std::vector<std::uint64_t> seconds;
  for (int i = 0; i < count; ++i) seconds.push_back(pick.below(86'400));
  std::ranges::sort(seconds);
  std::vector<Ev> events;
  for (const auto second : seconds) {
    Ev e;
    // Second 3725 of day 1 becomes 20240301010205: 3725 / 3600 is 1 hour, 62 % 60 is 2 minutes,
    // 3725 % 60 is 5 seconds.
    e.when = fmt::format("202403{:02}{:02}{:02}{:02}", day, second / 3600, second / 60 % 60, second % 60);
    // 65536 and 70000 are named in kMoreCodes as a job's success and start, so large codes must
    // reach the same counters as small ones. 99999 has no name there.
    e.event = pick.of({0, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 99, 65536, 70000, 99999});
    e.level = pick.of({'I', 'E', 'W', 'N'});
    // `U` stands twice, so two records in five get it.
    e.status = pick.of({'N', 'U', 'U', 'C', 'R'});
    // Two of the identifiers differ only in the last digit, and each is shared by many scattered
    // records. The last one has a line break inside its braces.
    e.transaction = pick.of<const char*>({"{0,0}", "{2444a6a8a4b40,5e2d1}", "{2444a6a8a4b40,5e2d2}", "{1f,\r\n2}"});
    e.app = pick.of({0, 1, 2, 3, 5, 6, 42, 70000});
    e.session = pick.below(6);
    e.connection = pick.below(3);
    e.comment = pick.of<const char*>({"", "Проведение", "Ошибка:\r\nнарушение \"уникальности\"", "\"\""});
    // The third value keeps a comma and a closing brace inside a quoted string: a reader that
    // matched braces without regard to quotes would end the record too early.
    e.data = pick.of<const char*>({"{\"U\"}", "{\"R\",12:8f2b00155d01cd08}", "{\"S\",\"a,}b\",{\"N\",1},{1,{2}}}",
                                   "{\r\n\"P\",\r\n{1}\r\n}"});
    e.presentation = pick.of<const char*>({"", "Заказ № 1", "a\"\"b"});
    events.push_back(std::move(e));
  }
  return events;
}

// Changes the first occurrence only. Text without `from` comes back as it was, so the pattern has
// to match the fixture's output byte for byte.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// One record of each kind the full reading refuses or lets through oddly,
// amid plain ones: the file's name in the answer, or its counts, must be the
// same either way.
struct OddRecord {
  std::string what;
  std::string text;  // of the whole event file
  // True when the file must be named in `damaged_files` and none of its records counted, the plain
  // ones around the odd one included.
  bool damaged;
};

// Each file holds three records, at 08:00, 09:00 and 10:00, with the odd one in the middle. A
// plain record on either side shows whether the rest of the file is still counted.
std::vector<OddRecord> odd_records() {
  const auto file = [](const Ev& odd) {
    return testing::lgp_text({{.when = "20240310080000", .event = testing::kSessionStart},
                              odd,
                              {.when = "20240310100000", .event = testing::kJobStart, .app = testing::kBackgroundJob}});
  };
  Ev plain{.when = "20240310090000", .event = testing::kJobFinish, .level = 'E'};
  // Works on a copy of `plain`, so a change made for one case does not reach the next.
  const auto with = [&](auto change) {
    Ev e = plain;
    change(e);
    return file(e);
  };
  // 301 opening braces in all, none of them closed.
  std::string deep = "{";
  for (int i = 0; i < 300; ++i) deep += "{";
  return {
      {"plain", file(plain), false},
      {"comment not UTF-8", with([](Ev& e) { e.comment = "\xff"; }), true},
      {"presentation not UTF-8", with([](Ev& e) { e.presentation = "\xd0"; }), true},
      {"string in data not UTF-8", with([](Ev& e) { e.data = "{\"S\",\"\xd0\"}"; }), true},
      {"token in data not UTF-8", with([](Ev& e) { e.data = "{1\xff}"; }), true},
      {"token in transaction not UTF-8", with([](Ev& e) { e.transaction = "{\xff,0}"; }), false},
      {"bytes between records not UTF-8",
       replaced(file(plain), "},\r\n{20240310090000", "},\r\n\xff\xfe{20240310090000"), false},
      {"lone quote inside a string", with([](Ev& e) { e.data = "{\"a\"b\"}"; }), false},
      {"unknown severity", with([](Ev& e) { e.level = 'X'; }), true},
      {"unknown status", with([](Ev& e) { e.status = 'Q'; }), true},
      {"impossible date", with([](Ev& e) { e.when = "20240231090000"; }), true},
      {"port past 64 bits", replaced(file(plain), ",0,0,0,1},\r\n{20240310100000", ",0,99999999999999999999,0,1},\r\n{20240310100000"), true},
      {"letter in a code", with([](Ev& e) { e.data = "{\"U\"},\"\",0,x"; }), true},
      {"nesting too deep", with([&](Ev& e) { e.data = deep; }), true},
      {"text after a closing brace", with([](Ev& e) { e.data = "{\"U\"}x"; }), true},
      {"newest record still being written", file(plain) + "{20240310110000,N,\r\n{0,0},1,1,1,1,1,I,\"cut", false},
  };
}

// The zero error threshold and the session threshold of 1 bring out as many notable moments as
// possible, so those are compared as well as the counts. The bounds that fall inside an hour make
// both ways cut at the same record.
const std::vector<std::string> kArguments = {
    "{}",
    R"({"limit":10000})",
    R"({"step":"10min","limit":10000,"error_spike_per_hour":0,"mass_session_drop":1})",
    R"({"step":"day"})",
    R"({"limit":3})",
    R"({"from":"2024-03-01T10:30:00","to":"2024-03-02T05:15:07","step":"10min"})",
    R"({"to":"2024-03-02T12:00:00","limit":5})",
};

// Compares the whole text of the two answers, so a difference in any field fails. A failed ASSERT
// leaves only this function: the calling test goes on.
void expect_same_answers(const testing::TextLog& log, const std::string& what) {
  for (const auto& arguments : kArguments) {
    const auto value = *qel_base::json::parse(arguments);
    const auto counted = run(log.path(), value, testing::still_env());
    ASSERT_TRUE(counted) << what << " " << arguments << ": " << counted.error().human_message;
    EXPECT_EQ(testing::answer_text(counted),
              testing::answer_text(run_by_records(log.path(), value, testing::still_env())))
        << what << " " << arguments;
  }
}

TEST(TimelineLgp, CountsAsTheRecordWalkDoes) {
  testing::TextLog log;
  log.dir().write("1Cv8.lgf", testing::lgf_text() + kMoreCodes);
  Pick pick;
  for (const unsigned day : {1u, 2u, 3u}) {
    log.file(fmt::format("202403{:02}000000.lgp", day), random_day(pick, day, 700));
  }
  expect_same_answers(log, "random days");
}

// Every case gets a log of its own, so one file's damage cannot show in the answer for another.
TEST(TimelineLgp, OddAndDamagedRecordsAnswerAsTheRecordWalk) {
  for (const auto& odd : odd_records()) {
    testing::TextLog log;
    log.dir().write("20240310000000.lgp", odd.text);
    expect_same_answers(log, odd.what);
    const auto answer = run(log.path(), *qel_base::json::parse("{}"), testing::still_env());
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["damaged_files"].size(), odd.damaged ? 1u : 0u) << odd.what;
    // A damaged file adds nothing to the totals, not even its two plain records. In the case of
    // the record still being written, the unfinished fourth one is left out and the three before
    // it count.
    EXPECT_EQ((*answer)["totals"]["events"], odd.damaged ? 0 : 3) << odd.what;
  }
}

}  // namespace
}  // namespace qel_eventlog_server::tools::timeline
