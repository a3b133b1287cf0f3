// Seeded rounds of PostgreSQL's messages over a real journal of the test's
// own (see oslog_own_journal.hpp and oslog_message_text.hpp): messages of
// random lengths and numbers of lines, numbered or not (unnumbered ones
// with statements of random length whose lines have no prefix), each
// written by 1 to 12 processes, whole, first lines before their others,
// with their last lines in the next round or never, among random numbers
// of other processes' whole messages.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "oslog/postgres.hpp"
#include "oslog_late_scenes.hpp"
#include "oslog_message_text.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"

namespace qel_exec_history::oslog {
namespace {

using namespace own_journal;

// Where a message's lines go.
enum class Road {
  Whole,      // all in the round, between other processes' lines
  HeadFirst,  // its first line before more messages than a round holds open, the others after them
  LastNext,   // its last lines in the next round
  LastNever,  // its last lines never
  Skipped,    // a numbered line between two of the round never
};

// A message of the round as its moment must show it.
struct Expected {
  std::string title;            // its label's title, without a count of repeats
  std::vector<PgLine> lines;    // of the round, in their order
  std::size_t read_in = 0;      // of them, those the round reads into it
  bool missing = false;         // a line of it was not read into it
};

struct SeededRound {
  std::vector<PgLine> lines;
  std::vector<PgLine> next;                // for the next round, before its own
  std::map<std::string, Expected> split;   // the messages with lines in the next round, as their moments show them after it
  std::map<std::string, Expected> by_pid;  // every message of the round
  std::map<std::string, int> repeats;      // of each title
};

class SeededRounds {
 public:
  explicit SeededRounds(std::uint64_t seed) : random_(seed) {}

  SeededRound next(int first_pid) {
    SeededRound out;
    pid_ = first_pid;
    std::vector<PgLine> heads;  // of the messages whose first lines come first
    std::vector<std::vector<PgLine>> between;  // each process's lines of the round, in order
    const int labels = uniform(20, 50);
    for (int l = 0; l < labels; ++l) {
      const std::string name = next_name();
      const std::string title = fmt::format("postgres: ERROR:  relation \"{}\" does not exist", name);
      const std::string head = fmt::format("ERROR:  relation \"{}\" does not exist", name) + padding(uniform(0, 3) == 0 ? 1500 : 0);
      const int repeats = uniform(1, 12);
      out.repeats[title] = repeats;
      for (int r = 0; r < repeats; ++r) add_message(title, head, name, out, heads, between);
    }
    // The first lines, then more whole messages of others than a round
    // holds open, so that each message of those first lines is closed
    // before any other line of it comes.
    std::ranges::shuffle(heads, random_);
    out.lines = heads;
    add_others(uniform(static_cast<int>(postgres::kOpenMessages), 2'500), out);
    interleave(between, out.lines);
    add_others(uniform(0, 1'500), out);
    return out;
  }

 private:
  int uniform(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }

  std::string next_name() {
    std::string name = "t_";
    for (std::size_t n = ++names_; name.size() < 6 || n > 0; n /= 26) name += static_cast<char>('a' + n % 26);
    return name;
  }

  // Up to `most` characters of one letter, Latin or Cyrillic, after a blank.
  std::string padding(int most) {
    const int chars = uniform(0, most);
    if (chars == 0) return {};
    const std::string_view letter = uniform(0, 1) == 0 ? "x" : "я";
    std::string out = "; ";
    for (int i = 0; i < chars; ++i) out += letter;
    return out;
  }

  Road road_of(bool numbered, std::size_t lines) {
    const int pick = uniform(1, 100);
    if (pick <= 30) return Road::Whole;
    if (pick <= 55) return Road::HeadFirst;
    if (lines < 2) return Road::Whole;
    if (pick <= 70) return Road::LastNext;
    if (pick <= 85) return Road::LastNever;
    return numbered && lines >= 3 ? Road::Skipped : Road::Whole;
  }

  void add_message(const std::string& title, const std::string& head, const std::string& name, SeededRound& out,
                   std::vector<PgLine>& heads, std::vector<std::vector<PgLine>>& between) {
    static constexpr std::array<const char*, 6> kWords = {"DETAIL", "HINT", "CONTEXT", "STATEMENT", "QUERY", "LOCATION"};
    const int pid = pid_++;
    const int number = uniform(1, 4) > 1 ? uniform(1, 50) : 0;  // none: unnumbered
    const int count = uniform(1, 8);
    std::vector<PgLine> lines;
    for (int part = 1; part <= count; ++part) {
      std::string text = pid_prefix(pid) + (part == 1 ? head : fmt::format("{}:  line {} of {}", kWords[uniform(0, 5)], part, name));
      if (part > 1) text += padding(2'500);
      lines.push_back({pid, "4", number > 0 ? fmt::format("[{}-{}] {}", number, part, text) : text});
      // Unnumbered, a statement's lines past its first come without a prefix.
      if (part == 1 && number == 0 && uniform(0, 2) == 0) {
        lines.push_back({pid, "4", pid_prefix(pid) + "STATEMENT:  SELECT"});
        const int sql = uniform(1, 250);
        for (int i = 0; i < sql; ++i) {
          lines.push_back({pid, "4", fmt::format("{}T1._fld{}rref{}", i % 2 == 0 ? "    " : "\t", i, i + 1 < sql ? "," : "")});
        }
      }
    }
    Expected want{.title = title};
    const Road road = road_of(number > 0, lines.size());
    const auto size = static_cast<int>(lines.size());
    std::vector<PgLine> in_round = lines;
    // Once the next round read its other lines, the moment holds them all
    // or counts them, and says lines may not have reached the history.
    const auto split = [&](std::size_t kept) {
      out.next.insert(out.next.end(), lines.begin() + static_cast<std::ptrdiff_t>(kept), lines.end());
      out.split[std::to_string(pid)] = {.title = title, .lines = lines, .read_in = lines.size(), .missing = true};
    };
    if (road == Road::LastNext || road == Road::LastNever) {
      const auto kept = static_cast<std::size_t>(uniform(1, size - 1));
      if (road == Road::LastNext) split(kept);
      in_round.resize(kept);
    } else if (road == Road::Skipped) {
      in_round.erase(in_round.begin() + uniform(1, size - 2));
      want.missing = true;
    } else if (road == Road::HeadFirst) {
      const auto kept = static_cast<std::size_t>(uniform(1, size));
      if (uniform(0, 1) == 0 && kept < lines.size()) split(kept);
      in_round.resize(kept);
    }
    want.lines = in_round;
    want.read_in = road == Road::HeadFirst ? 1 : in_round.size();
    if (road == Road::HeadFirst) {
      want.missing = in_round.size() > 1;
      heads.push_back(in_round.front());
      in_round.erase(in_round.begin());
    }
    if (!in_round.empty()) between.push_back(std::move(in_round));
    out.by_pid[std::to_string(pid)] = std::move(want);
  }

  // Other processes' whole messages of one label, one after another.
  void add_others(int count, SeededRound& out) {
    for (int i = 0; i < count; ++i) {
      const int pid = pid_++;
      const std::string prefix = pid_prefix(pid);
      std::vector<std::string> texts = {prefix + "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\""};
      if (uniform(0, 1) == 0) texts.push_back(prefix + fmt::format("DETAIL:  Key (_idrref)=(\\x{:04x}) already exists.", pid));
      const auto lines = pg_message(pid, 1, "4", texts);
      out.lines.insert(out.lines.end(), lines.begin(), lines.end());
      const std::string title = "postgres: ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"";
      out.by_pid[std::to_string(pid)] = {.title = title, .lines = lines, .read_in = lines.size(), .missing = false};
      ++out.repeats[title];
    }
  }

  // The processes' lines, a process at random at a time, each's in order.
  void interleave(std::vector<std::vector<PgLine>> processes, std::vector<PgLine>& out) {
    for (auto& own : processes) std::ranges::reverse(own);
    while (!processes.empty()) {
      const auto k = static_cast<std::size_t>(uniform(0, static_cast<int>(processes.size()) - 1));
      out.push_back(processes[k].back());
      processes[k].pop_back();
      if (processes[k].empty()) {
        processes[k] = std::move(processes.back());
        processes.pop_back();
      }
    }
  }

  std::mt19937_64 random_;
  std::size_t names_ = 0;
  int pid_ = 0;
};

// Each moment is of one message of its round, whose lines its text and its
// count hold exactly, and which says lines may be missing exactly where
// one was not read into it; each message of a label repeated up to ten
// times is a moment of its own, more fold into one that counts them; the
// lines of a message of the round before make none.
void expect_round(const std::vector<std::vector<std::string>>& rows, const SeededRound& round) {
  std::map<std::string, int> moments;
  for (const auto& row : rows) {
    // The process of its first line; its other lines are checked as its own.
    const auto at = row[2].find(" UTC [");
    ASSERT_NE(at, std::string::npos) << row[2].substr(0, 400);
    const auto own = round.by_pid.find(row[2].substr(at + 6, row[2].find(']', at) - at - 6));
    ASSERT_NE(own, round.by_pid.end()) << "a moment of no message of the round: " << row[2].substr(0, 400);
    const Expected& m = own->second;
    SCOPED_TRACE(fmt::format("process {}: {}", own->first, m.title));
    EXPECT_TRUE(row[1].starts_with(m.title)) << row[1];
    const int repeats = round.repeats.at(m.title);
    EXPECT_EQ(own_journal::repeats(row[1]), repeats > 10 ? static_cast<std::uint64_t>(repeats) : 1u) << row[1];
    ++moments[m.title];
    expect_lines_or_their_count(row[2], m.lines, m.read_in, m.missing);
    if (::testing::Test::HasFailure()) {
      for (const auto& line : m.lines) ADD_FAILURE() << "in round: " << line.message.substr(0, 200);
      return;
    }
  }
  for (const auto& [title, repeats] : round.repeats) EXPECT_EQ(moments[title], repeats > 10 ? 1 : repeats) << title;
}

// After the next round, each moment of the round before whose message
// went on in it holds or counts every line of that message and says lines
// may not have reached the history.
void expect_split(const std::vector<std::vector<std::string>>& rows, const std::map<std::string, Expected>& split) {
  for (const auto& row : rows) {
    const auto at = row[2].find(" UTC [");
    if (at == std::string::npos) continue;
    const auto own = split.find(row[2].substr(at + 6, row[2].find(']', at) - at - 6));
    if (own == split.end()) continue;
    SCOPED_TRACE(fmt::format("process {} after the next round: {}", own->first, own->second.title));
    expect_lines_or_their_count(row[2], own->second.lines, own->second.read_in, own->second.missing);
    if (::testing::Test::HasFailure()) return;
  }
}

TEST_F(OwnJournal, EachMomentOfSeededRoundsShowsItsMessageOrCountsWhatItDoesNot) {
  QEL_IN_OWN_JOURNAL(journal);
  constexpr std::uint64_t kSeed = 20'270'101;
  constexpr int kCases = 3;
  constexpr int kRounds = 3;
  const std::string boot = OwnJournalSetup::machine_boot();
  const std::int64_t t = now_usec() - 3600 * kSecond;
  task_.sources = system_sources();
  std::int64_t seen = 0;
  int written = 0;
  for (int c = 0; c < kCases; ++c) {
    const std::uint64_t seed = kSeed + static_cast<std::uint64_t>(c);
    SeededRounds scenes(seed);
    std::vector<PgLine> before;  // the lines of the round before that come in this one
    std::map<std::string, Expected> split;  // its messages that go on in this one
    std::int64_t before_seen = seen;         // the last moment of the rounds before it
    for (int r = 0; r <= kRounds; ++r) {
      SCOPED_TRACE(fmt::format("seed {}, round {}", seed, r));
      SeededRound round;
      if (r < kRounds) round = scenes.next(100'000 + 10'000 * (c * kRounds + r));
      std::vector<PgLine> lines = std::move(before);
      lines.insert(lines.end(), round.lines.begin(), round.lines.end());
      journal.write_exported(pg_entries(lines, t + 60 * kSecond * written), fmt::format("seeded-{}", written), boot);
      ++written;
      const auto counters = cron::round(task_);
      EXPECT_EQ(counters.read, lines.size());
      auto last = rows_after(task_.store_path, before_seen);
      std::erase_if(last, [&](const auto& row) { return std::stoll(row[0]) > seen; });
      expect_split(last, split);
      const auto rows = rows_after(task_.store_path, seen);
      before_seen = seen;
      seen = std::max(seen, last_row_id(rows));
      expect_round(rows, round);
      // The handover holds at most the messages of the round and those it
      // was handed that went on in it, however many rounds came before.
      const std::size_t handed = handover_of(task_.store_path).rows;
      EXPECT_LE(handed, std::min(round.by_pid.size() + split.size(), postgres::kHandedClosed));
      if (::testing::Test::HasFailure()) return;
      before = std::move(round.next);
      split = std::move(round.split);
    }
  }
}

}  // namespace
}  // namespace qel_exec_history::oslog
