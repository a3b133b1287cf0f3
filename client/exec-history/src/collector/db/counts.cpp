/*
 * Turns the output of one database poll into totals and then into named series points.
 * compute_counts sums the sessions and settles the waits, which may come from the poll itself or
 * from the difference to earlier cumulative totals supplied by the caller. to_points names the
 * values, using BaseLabels for the databases that get their own series, and debug renders the same
 * values as text.
 */
#include "qel_exec_history/collector/db/counts.hpp"

#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_exec_history::collector::db {

bool names_match(std::string_view a, std::string_view b, bool ignore_case) {
  if (!ignore_case) return a == b;
  return qel_base::unicode::to_lower(a) == qel_base::unicode::to_lower(b);
}

// The first matching entry wins, which matters with ignore_case, where entries differing only in
// case match the same name.
std::optional<std::string> BaseLabels::label_of(std::string_view name) const {
  for (const auto& [database, label] : labels) {
    if (names_match(database, name, ignore_case)) return label;
  }
  return std::nullopt;
}

DbCounts compute_counts(const DbPollOutput& output, const std::optional<WaitTotals>& previous_waits) {
  DbCounts counts;
  for (const auto& group : output.by_category) {
    counts.sessions += group.sessions;
    counts.blocked += group.blocked;
  }
  // Without cumulative totals the groups' own waits are used. They are added up by slot, since
  // several groups may share a category; a category's value must be a valid index into the four
  // slots.
  if (!output.cumulative_waits) {
    WaitTotals now;
    for (const auto& group : output.by_category) {
      const auto slot = static_cast<std::size_t>(group.category);
      now.count[slot] += group.sessions;
      now.ms[slot] += group.wait_ms;
    }
    // With cumulative totals but nothing to compare them with, neither branch runs and waits stays
    // empty.
    counts.waits = now;
  } else if (previous_waits) {
    WaitTotals delta;
    bool grown = true;
    for (std::size_t i = 0; i < 4; ++i) {
      delta.count[i] = output.cumulative_waits->count[i] - previous_waits->count[i];
      delta.ms[i] = output.cumulative_waits->ms[i] - previous_waits->ms[i];
      grown = grown && delta.count[i] >= 0 && delta.ms[i] >= 0;
    }
    // One falling counter among the eight discards the whole delta: a count going from 120 to 5
    // would give -115. Empty waits then make to_points leave out the wait series instead of
    // writing false values.
    if (grown) counts.waits = delta;
  }
  counts.by_database = output.by_database;
  return counts;
}

SeriesPoints DbCounts::to_points(const BaseLabels& labels) const {
  SeriesPoints points;
  points.emplace_back("db.sessions", sessions);
  points.emplace_back("db.sessions.blocked", blocked);
  if (waits) {
    for (const auto category : kWaitCategories) {
      const auto slot = static_cast<std::size_t>(category);
      points.emplace_back(fmt::format("db.wait.{}.count", category_name(category)), waits->count[slot]);
      points.emplace_back(fmt::format("db.wait.{}.ms", category_name(category)), waits->ms[slot]);
    }
  }
  // Goes through the labels, not the databases found, so a labelled database without sessions
  // still gets zeros and its series has no gap. Databases without a label add no points.
  for (const auto& [database, label] : labels.labels) {
    const DbBaseGroup* found = nullptr;
    for (const auto& group : by_database) {
      if (names_match(group.name, database, labels.ignore_case)) {
        found = &group;
        break;
      }
    }
    points.emplace_back("db.base." + label + ".active", found ? found->sessions : 0.0);
    points.emplace_back("db.base." + label + ".blocked", found ? found->blocked : 0.0);
  }
  return points;
}

namespace {

std::string float_text(double value) {
  // Whole numbers keep one decimal so that counts read as floats.
  const std::string text = fmt::format("{}", value);
  // The letter n catches "nan" and "inf", which must not get a decimal. So 5 becomes "5.0", while
  // 2.5 and 1e+20 stay as they are.
  return text.find_first_of(".eEn") == std::string::npos ? text + ".0" : text;
}

std::string four(const std::array<double, 4>& values) {
  return fmt::format("[{}, {}, {}, {}]", float_text(values[0]), float_text(values[1]), float_text(values[2]),
                     float_text(values[3]));
}

}  // namespace

std::string DbCounts::debug() const {
  std::string out = fmt::format("DbCounts {{ sessions: {}, blocked: {}, waits: ", float_text(sessions), float_text(blocked));
  if (waits) {
    out += fmt::format("Some(WaitTotals {{ count: {}, ms: {} }})", four(waits->count), four(waits->ms));
  } else {
    out += "None";
  }
  out += ", by_database: [";
  for (std::size_t i = 0; i < by_database.size(); ++i) {
    const auto& group = by_database[i];
    if (i > 0) out += ", ";
    // The :? format quotes and escapes the name, so a quote or line break in it cannot blur the
    // output.
    out += fmt::format("DbBaseGroup {{ name: {:?}, sessions: {}, blocked: {} }}", group.name, float_text(group.sessions),
                       float_text(group.blocked));
  }
  out += "] }";
  return out;
}

}  // namespace qel_exec_history::collector::db
