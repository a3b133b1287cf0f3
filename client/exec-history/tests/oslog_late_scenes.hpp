// PostgreSQL's messages whose lines the syslog road brings late, over a
// journal of the test's own (see oslog_scenes.hpp): what the round that
// reads them may hold open, and which of their lines come after it.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "oslog_scenes.hpp"

namespace qel_exec_history::oslog::own_journal {

// One message of a scene and where each of its lines went.
struct SceneMessage {
  std::string title;          // of its moment
  int pid = 0;
  std::vector<PgLine> lines;  // in the order written
  std::vector<bool> after;    // the line was written after the round
  // The round closed it early, before any line but its first came; none
  // where the scene does not tell.
  std::optional<bool> closed_early;

  std::size_t in_round() const { return static_cast<std::size_t>(std::ranges::count(after, false)); }
  // A numbered line sent after the round before one of the round.
  bool skips_a_number() const {
    if (lines.empty() || !lines.front().message.starts_with('[')) return false;
    const auto first_after = std::ranges::find(after, true);
    return std::find(first_after, after.end(), false) != after.end();
  }
  // Some line of it that the round read was not read into its message: it
  // came after the round closed the message, or its numbers skip one.
  std::optional<bool> not_all_read() const {
    if (skips_a_number()) return true;
    if (!closed_early) return std::nullopt;
    return *closed_early && in_round() > 1;
  }
};

// A line as its message's moment holds it: the first whole, the others
// past their message number.
inline std::string held_text(const PgLine& line, bool first) {
  const std::string_view text = line.message;
  if (first || !text.starts_with('[')) return std::string(first ? "Сообщение:\n" : "\n") + std::string(text);
  return "\n" + std::string(text.substr(text.find("] ") + 2));
}

// "…\nСтрок сообщения не показано: 4…": 4; 0 without one.
inline std::uint64_t lines_not_shown(const std::string& details) {
  constexpr std::string_view kCount = "\nСтрок сообщения не показано: ";
  const auto at = details.find(kCount);
  return at == std::string::npos ? 0 : std::stoull(details.substr(at + kCount.size()));
}

// The processes whose line prefixes ("… UTC [4242] ") a moment's details hold.
inline std::set<std::string> prefixed_pids(const std::string& details) {
  std::set<std::string> pids;
  for (auto at = details.find(" UTC ["); at != std::string::npos; at = details.find(" UTC [", at + 1)) {
    pids.insert(details.substr(at + 6, details.find(']', at) - at - 6));
  }
  return pids;
}

// The moment of a message holds its lines of the round, each once, or
// counts those it does not show; it says some may be missing exactly where
// a line was not read into it, and else says nothing of them; it holds no
// other process's line.
inline void expect_message_moment(const std::string& details, const SceneMessage& m) {
  std::size_t shown = 0;
  for (std::size_t i = 0; i < m.lines.size(); ++i) {
    const std::string held = held_text(m.lines[i], i == 0);
    const auto at = details.find(held);
    if (at == std::string::npos) continue;
    EXPECT_EQ(details.find(held, at + 1), std::string::npos) << "a line held twice: " << m.lines[i].message;
    EXPECT_FALSE(m.after[i]) << "a line written after the round: " << m.lines[i].message;
    ++shown;
  }
  EXPECT_EQ(shown + lines_not_shown(details), m.in_round()) << details;
  if (const auto missing = m.not_all_read()) {
    EXPECT_EQ(details.find(kMayBeMissing) != std::string::npos, *missing) << details;
  }
  EXPECT_EQ(prefixed_pids(details), std::set<std::string>{std::to_string(m.pid)}) << details;
}

// The moments of the round that wrote those after `id`: id, title, details.
inline std::vector<std::vector<std::string>> rows_after(const fs::path& store, std::int64_t id) {
  auto rows = oslog_moment_rows(store, "id");
  std::erase_if(rows, [&](const auto& row) { return std::stoll(row[0]) <= id; });
  return rows;
}

inline std::int64_t last_row_id(const std::vector<std::vector<std::string>>& rows) {
  std::int64_t id = 0;
  for (const auto& row : rows) id = std::max<std::int64_t>(id, std::stoll(row[0]));
  return id;
}

struct Handover {
  std::size_t rows = 0;
  std::size_t bytes = 0;
};

// What the last round handed on of PostgreSQL's messages as the store keeps it.
inline Handover handover_of(const fs::path& path) {
  auto store = qel_metrics_store::MetricsStore::open(path, {}, qel_platform::system_clock());
  EXPECT_TRUE(store);
  if (!store) return {};
  const auto text = store->meta_get("oslog.continues.Application");
  EXPECT_TRUE(text && *text);
  if (!text || !*text) return {};
  const auto rows = nlohmann::json::parse(**text, nullptr, false);
  EXPECT_TRUE(rows.is_array()) << **text;
  return {rows.is_array() ? rows.size() : 0, (*text)->size()};
}

// The line prefix log_line_prefix gives a process's lines.
inline std::string pid_prefix(int pid) { return fmt::format("2026-12-30 12:00:00.123 UTC [{}] ", pid); }

inline constexpr const char* kViolation = "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"";

// One message of each of `count` processes from `pid` on, each its only one.
inline std::vector<PgLine> one_line_messages(int pid, int count) {
  std::vector<PgLine> out;
  for (int p = pid; p < pid + count; ++p) out.push_back({p, "4", fmt::format("[1-1] {}{}", pid_prefix(p), kViolation)});
  return out;
}

// A name of letters of `n`: names that differ as labels do.
inline std::string letters(std::size_t n) {
  std::string name = "t_";
  for (; name.size() < 7 || n > 0; n /= 26) name += static_cast<char>('a' + n % 26);
  return name;
}

// A message of three lines of the process, a relation of its own named in its first.
inline std::vector<PgLine> split_message(int pid) {
  const std::string relation = letters(static_cast<std::size_t>(pid));
  return pg_message(pid, 1, "4",
                    {pid_prefix(pid) + fmt::format("ERROR:  relation \"{}\" does not exist", relation),
                     pid_prefix(pid) + fmt::format("DETAIL:  {} goes on", relation), pid_prefix(pid) + "HINT:  and ends."});
}

// Rounds of new processes' one-line messages beside messages split over
// three rounds: `processes` new processes a round from pid 100,000 on, and
// `split` messages a round from `split_pid` on whose first lines end their
// round and whose other lines open each of the two after it.
struct SplitRounds {
  int rounds = 0;
  int processes = 0;
  int split = 0;
  int split_pid = 1'000'000;
  // The pid of a round's split message.
  int split_of(int round, int s) const { return split_pid + round * split + s; }
  // The lines of round `r` (up to rounds + 1, when the last lines come).
  std::vector<PgLine> lines(int r) const {
    std::vector<PgLine> out;
    for (int back = 2; back >= 1; --back) {
      if (r - back < 0 || r - back >= rounds) continue;
      for (int s = 0; s < split; ++s) out.push_back(split_message(split_of(r - back, s))[static_cast<std::size_t>(back)]);
    }
    if (r >= rounds) return out;
    const auto own = one_line_messages(100'000 + r * processes, processes);
    out.insert(out.end(), own.begin(), own.end());
    for (int s = 0; s < split; ++s) out.push_back(split_message(split_of(r, s))[0]);
    return out;
  }
};

// 5,000 server processes under load whose lines the syslog road brings one
// of each at a time: every first line, then every second, then every
// third and so on. Out-of-memory, PANIC, deadlock and FATAL messages at
// processes 0–3, 3,500–3,503 and 4,996–4,999, unique-key violations at the
// others; all but the last `open_bound` are closed early. With
// `contexts_after`, the deadlocks' CONTEXT lines come after the round.
struct LineByLine {
  std::vector<PgLine> round;
  std::vector<PgLine> after;
  std::vector<SceneMessage> incidents;
  std::uint64_t violations = 0;
};

inline LineByLine line_by_line(std::size_t open_bound, bool contexts_after) {
  constexpr int kProcesses = 5'000;
  constexpr int kFirst = 20'000;
  const auto message_of = [&](int i) {
    const int pid = kFirst + i;
    const std::string prefix = pid_prefix(pid);
    SceneMessage m{.pid = pid};
    const bool incident = i < 4 || (i >= 3'500 && i < 3'504) || i >= kProcesses - 4;
    switch (incident ? i % 4 : -1) {
      case 0:
        m.title = kPgOutOfMemory;
        m.lines = pg_message(pid, 1, "4", {prefix + "ERROR:  out of memory",
                                           prefix + "DETAIL:  Failed on request of size 1048576 in memory context \"ExecutorState\".",
                                           prefix + "STATEMENT:  SELECT * FROM _reference12 ORDER BY _description"});
        break;
      case 1:
        m.title = "postgres: Не удалось записать файл";
        m.lines = pg_message(pid, 1, "2", {prefix + fmt::format("PANIC:  could not write to file \"pg_wal/xlogtemp.{}\": No space left on device", pid),
                                           prefix + "CONTEXT:  writing WAL of transaction 7002"});
        break;
      case 2:
        m.title = kPgDeadlock;
        m.lines = pg_deadlock(pid, 1, prefix);
        break;
      case 3:
        m.title = "postgres: FATAL:  terminating connection due to conflict with recovery";
        m.lines = pg_message(pid, 1, "3", {prefix + "FATAL:  terminating connection due to conflict with recovery",
                                           prefix + "DETAIL:  User query might have needed to see row versions that must be removed.",
                                           prefix + "HINT:  In a moment you should be able to reconnect to the database and repeat your command."});
        break;
      default:
        m.lines = pg_message(pid, 1, "4", {prefix + "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"",
                                           prefix + fmt::format("DETAIL:  Key (_idrref)=(\\x{:04x}) already exists.", pid),
                                           prefix + "STATEMENT:  INSERT INTO _reference12 (_idrref) VALUES ($1)"});
    }
    m.after.assign(m.lines.size(), false);
    if (contexts_after && m.title == kPgDeadlock) m.after[4] = true;  // its CONTEXT line
    m.closed_early = static_cast<std::size_t>(i) + open_bound < kProcesses;
    return m;
  };
  LineByLine out;
  std::vector<SceneMessage> all;
  for (int i = 0; i < kProcesses; ++i) all.push_back(message_of(i));
  for (std::size_t part = 0; part < kDeadlock.size(); ++part) {
    for (const auto& m : all) {
      if (part < m.lines.size()) (m.after[part] ? out.after : out.round).push_back(m.lines[part]);
    }
  }
  for (auto& m : all) {
    if (!m.title.empty()) {
      out.incidents.push_back(std::move(m));
    } else {
      ++out.violations;
    }
  }
  return out;
}

// A round of the seeded scenes: a busy wave of more processes than the
// round holds messages open, each writing its first line before any
// other's second, then a calm one of fewer messages than that, whose
// processes' lines interleave at random; each process's lines in their
// order, messages of 1 to 6 lines, numbered or not. Lines come after the
// round only where the round can tell: any of a message the busy wave
// surely closes early (one of its first heads past the bound), or a
// numbered message's line between two that came. The checked messages have
// a title of their own each; the others are violations of one label that
// fold.
struct RandomRound {
  std::vector<PgLine> lines;
  std::vector<PgLine> after;
  std::vector<SceneMessage> checked;
  std::uint64_t violations = 0;
};

class RandomRounds {
 public:
  RandomRounds(std::uint64_t seed, std::size_t open_bound) : random_(seed), open_bound_(open_bound) {}

  RandomRound next(int first_pid) {
    RandomRound out;
    checked_left_ = 800;
    const int busy = static_cast<int>(open_bound_) + uniform(100, 800);
    std::vector<std::vector<SceneMessage>> processes;
    for (int p = 0; p < busy; ++p) processes.push_back({message(first_pid + p, 1)});
    // The busy wave's first lines, in an order of their own, then the rest.
    std::vector<std::size_t> order(processes.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random_);
    for (std::size_t k = 0; k < order.size(); ++k) {
      SceneMessage& m = processes[order[k]].front();
      m.closed_early = k + open_bound_ < order.size() ? std::optional<bool>(true) : std::nullopt;
      if (m.closed_early == true && chance(30)) {
        for (std::size_t i = 1; i < m.lines.size(); ++i) m.after[i] = chance(50);
      } else {
        skip_a_middle_line(m, 10);
      }
      out.lines.push_back(m.lines.front());
    }
    interleave(processes, 1, out);
    // Fewer messages than the round holds open: none of them closes early.
    const int calm = uniform(100, static_cast<int>(open_bound_) / 3);
    std::vector<std::vector<SceneMessage>> calm_processes;
    for (int p = 0; p < calm; ++p) {
      auto& own = calm_processes.emplace_back();
      const int count = uniform(1, 3);
      for (int n = 0; n < count; ++n) {
        own.push_back(message(first_pid + busy + p, n + 1));
        own.back().closed_early = false;
        skip_a_middle_line(own.back(), 20);
      }
    }
    interleave(calm_processes, 0, out);
    for (auto* wave : {&processes, &calm_processes}) {
      for (auto& own : *wave) {
        for (auto& m : own) {
          for (std::size_t i = 0; i < m.lines.size(); ++i) {
            if (m.after[i]) out.after.push_back(m.lines[i]);
          }
          if (m.title.empty()) {
            ++out.violations;
          } else {
            out.checked.push_back(std::move(m));
          }
        }
      }
    }
    return out;
  }

 private:
  int uniform(int from, int to) { return std::uniform_int_distribution<int>(from, to)(random_); }
  bool chance(int percent) { return uniform(1, 100) <= percent; }

  // The message `number` of a process, numbered three times in four.
  SceneMessage message(int pid, int number) {
    static constexpr std::array<const char*, 6> kWords = {"DETAIL", "HINT", "CONTEXT", "STATEMENT", "QUERY", "LOCATION"};
    SceneMessage m{.pid = pid};
    std::string name = "violation";
    std::string head = "ERROR:  duplicate key value violates unique constraint \"_reference12_byidrref\"";
    if (checked_left_ > 0 && chance(35)) {
      --checked_left_;
      name = "t_";
      for (std::size_t n = ++checked_; name.size() < 7 || n > 0; n /= 26) name += static_cast<char>('a' + n % 26);
      head = fmt::format("ERROR:  relation \"{}\" does not exist", name);
      m.title = "postgres: " + head;
    }
    const bool numbered = chance(75);
    const std::string prefix = pid_prefix(pid);
    const int lines = uniform(1, 6);
    for (int part = 1; part <= lines; ++part) {
      std::string text = part == 1 ? head : fmt::format("{}:  line {} of {}", kWords[uniform(0, 5)], part, name);
      text = prefix + text;
      m.lines.push_back({pid, "4", numbered ? fmt::format("[{}-{}] {}", number, part, text) : text});
    }
    m.after.assign(m.lines.size(), false);
    return m;
  }

  // A numbered line between two that come, sent after the round.
  void skip_a_middle_line(SceneMessage& m, int percent) {
    if (m.lines.size() < 3 || !m.lines.front().message.starts_with('[') || !chance(percent)) return;
    m.after[static_cast<std::size_t>(uniform(1, static_cast<int>(m.lines.size()) - 2))] = true;
  }

  // The processes' lines from the `from`-th of each on, a process at random
  // at a time, each process's in their order; those of the round only.
  void interleave(const std::vector<std::vector<SceneMessage>>& processes, std::size_t from, RandomRound& out) {
    std::vector<std::vector<std::pair<const PgLine*, bool>>> left(processes.size());
    for (std::size_t p = 0; p < processes.size(); ++p) {
      std::size_t skip = from;
      for (const auto& m : processes[p]) {
        for (std::size_t i = 0; i < m.lines.size(); ++i) {
          if (skip > 0) {
            --skip;
            continue;
          }
          left[p].emplace_back(&m.lines[i], m.after[i]);
        }
      }
      std::ranges::reverse(left[p]);
    }
    std::vector<std::size_t> active;
    for (std::size_t p = 0; p < left.size(); ++p) {
      if (!left[p].empty()) active.push_back(p);
    }
    while (!active.empty()) {
      const auto k = static_cast<std::size_t>(uniform(0, static_cast<int>(active.size()) - 1));
      auto& own = left[active[k]];
      if (!own.back().second) out.lines.push_back(*own.back().first);
      own.pop_back();
      if (own.empty()) {
        active[k] = active.back();
        active.pop_back();
      }
    }
  }

  std::mt19937_64 random_;
  std::size_t open_bound_;
  std::size_t checked_ = 0;
  int checked_left_ = 0;
};

}  // namespace qel_exec_history::oslog::own_journal
