#include "oslog/fold.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "qel_base/unicode.hpp"
#include "qel_exec_history/oslog/cron.hpp"

namespace qel_exec_history::oslog::fold {

namespace ms = qel_metrics_store;
namespace unicode = qel_base::unicode;

namespace {

// The kernel writes one report (an out-of-memory kill, a stack trace) as
// many lines within milliseconds; a fifth of a second apart is another one.
constexpr std::int64_t kReportGapUsec = 200'000;
// The service manager writes the lines of one unit failure within a second.
constexpr std::int64_t kUnitFailureUsec = 1'000'000;
// Ends the key of a label before the mark of the lines stamped ahead.
constexpr char kAheadGroup = '\x1E';

// A line that opens a report, however close it follows the one before.
constexpr std::array<std::string_view, 6> kReportOpeners = {
    "invoked oom-killer", "segfault at", "general protection fault", "------------[ cut here ]", "BUG:", "Oops"};

// The rows of one unit failure, the most telling first: a stop on the start
// limit says the unit stays down; a dump, a watchdog or a failed start says
// why it went down.
constexpr std::array<std::string_view, 6> kTelling = {"start request repeated too quickly", "dumped", "watchdog timeout",
                                                      "failed to start", "failed with result", "scheduled restart"};

const std::string& body_of(const OsEvent& e) { return e.message ? *e.message : e.data; }

bool is_kernel_line(const OsEvent& e) { return e.journal && e.source == "kernel"; }

bool opens_report(const OsEvent& e) {
  return std::ranges::any_of(kReportOpeners, [&](std::string_view p) { return body_of(e).find(p) != std::string::npos; });
}

// Lines are of one incident only when their stamps lie within its window,
// either way round, and on one side of the step's start: after the clock
// stepped back a line read later carries an earlier stamp, and a line
// stamped ahead would lend the incident a time the clock has not reached.
bool close_together(const OsEvent& a, const OsEvent& b, std::int64_t window_usec, std::int64_t started_usec) {
  const std::int64_t apart = a.usec > b.usec ? a.usec - b.usec : b.usec - a.usec;
  return apart < window_usec && (a.usec > started_usec) == (b.usec > started_usec);
}

bool same_report(const OsEvent& previous, const OsEvent& next, std::int64_t started_usec) {
  return is_kernel_line(next) && next.boot == previous.boot && close_together(previous, next, kReportGapUsec, started_usec) &&
         !opens_report(next);
}

// Critical, then error, then warning.
bool more_severe(OsEventLevel a, OsEventLevel b) { return static_cast<int>(a) < static_cast<int>(b); }

std::string lines_text(std::string_view heading, const std::vector<const OsEvent*>& lines) {
  std::string text = fmt::format("{} ({}):", heading, lines.size());
  for (const OsEvent* e : lines) text += "\n" + first_line(body_of(*e));
  return first_chars(text, kDetailsChars);
}

// One report: its explained headlines, each with the lines after it folded
// in (the first one also with the lines before it); a line more severe than
// its headline stays a moment of its own. A report without a headline keeps
// its errors; its warnings are no moments.
void fold_report(std::vector<Explained> run, std::vector<Explained>& out) {
  const auto first = std::ranges::find_if(run, [](const Explained& x) { return x.entry != nullptr; });
  if (first == run.end()) {
    for (auto& x : run) {
      if (x.event.level != OsEventLevel::Warning) out.push_back(std::move(x));
    }
    return;
  }
  std::vector<std::vector<const OsEvent*>> folded(run.size());
  std::vector<bool> alone(run.size(), false);
  std::size_t headline = static_cast<std::size_t>(first - run.begin());
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (run[k].entry != nullptr) {
      headline = k;
    } else if (more_severe(run[k].event.level, run[headline].event.level)) {
      alone[k] = true;
    } else {
      folded[headline].push_back(&run[k].event);
    }
  }
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (run[k].entry == nullptr && !alone[k]) continue;
    if (!folded[k].empty()) run[k].lines = lines_text("Другие строки отчёта ядра", folded[k]);
  }
  for (std::size_t k = 0; k < run.size(); ++k) {
    if (run[k].entry != nullptr || alone[k]) out.push_back(std::move(run[k]));
  }
}

std::vector<Explained> fold_kernel_reports(std::vector<OsEvent> events, const File& dictionary, std::int64_t started_usec) {
  std::vector<Explained> out;
  for (std::size_t i = 0; i < events.size();) {
    std::size_t end = i + 1;
    if (is_kernel_line(events[i])) {
      while (end < events.size() && same_report(events[end - 1], events[end], started_usec)) ++end;
    }
    std::vector<Explained> run;
    for (std::size_t k = i; k < end; ++k) {
      const Entry* entry = lookup_entry(dictionary, events[k]);
      run.push_back({std::move(events[k]), entry, std::nullopt});
    }
    if (is_kernel_line(run.front().event)) {
      fold_report(std::move(run), out);
    } else {
      out.push_back(std::move(run.front()));
    }
    i = end;
  }
  return out;
}

bool is_unit_line(const Explained& x) { return x.event.journal && x.event.source == "systemd" && x.event.unit; }

std::size_t telling(const Explained& x) {
  const std::string text = unicode::to_lower(body_of(x.event));
  const auto it = std::ranges::find_if(kTelling, [&](std::string_view p) { return text.find(p) != std::string::npos; });
  return static_cast<std::size_t>(it - kTelling.begin());
}

// The lines the service manager writes about one unit within a second
// become one moment: the most telling explained row, at the most severe
// level among them, with the others in its details.
std::vector<Explained> merge_unit_failures(std::vector<Explained> items, std::int64_t started_usec) {
  std::vector<bool> taken(items.size(), false);
  std::vector<Explained> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (taken[i]) continue;
    std::vector<std::size_t> members = {i};
    if (is_unit_line(items[i])) {
      for (std::size_t j = i + 1; j < items.size() && close_together(items[i].event, items[j].event, kUnitFailureUsec, started_usec);
           ++j) {
        if (!taken[j] && is_unit_line(items[j]) && items[j].event.unit == items[i].event.unit) members.push_back(j);
      }
    }
    std::size_t head = i;
    for (const std::size_t m : members) {
      if (items[m].entry == nullptr) continue;
      if (items[head].entry == nullptr || telling(items[m]) < telling(items[head])) head = m;
    }
    if (members.size() == 1 || items[head].entry == nullptr) {
      out.push_back(std::move(items[i]));
      continue;
    }
    std::vector<const OsEvent*> others;
    OsEventLevel level = items[head].event.level;
    for (const std::size_t m : members) {
      taken[m] = true;
      if (more_severe(items[m].event.level, level)) level = items[m].event.level;
      if (m != head) others.push_back(&items[m].event);
    }
    Explained merged = items[head];
    merged.event.level = level;
    merged.lines = lines_text("Другие строки службы", others);
    out.push_back(std::move(merged));
  }
  return out;
}

// An explained line's label also holds the process and the device it names:
// crashes of different programs, errors of different disks are different
// incidents.
std::string label_of(const Explained& x) {
  if (x.entry != nullptr) {
    std::string subject;
    for (const auto& name : {named_process(x.event), named_device(x.event)}) {
      if (name) subject += (subject.empty() ? "" : ", ") + *name;
    }
    return subject.empty() ? x.entry->title : x.entry->title + " (" + subject + ")";
  }
  if (x.event.code) return std::to_string(*x.event.code);
  return masked_label(first_line(body_of(x.event)));
}

Explained with_cut_text(Explained x, std::size_t chars) {
  cut_text(x.event.data, chars);
  if (x.event.message) cut_text(*x.event.message, chars);
  if (x.lines) cut_text(*x.lines, chars);
  return x;
}

ms::Moment moment_of(const OsEvent& e, std::string title, std::string details, const std::string& label) {
  return {.kind = "oslog",
          .level = std::string(level_text(e.level)),
          .source = e.source,
          .ts = e.ts,
          .title = std::move(title),
          .details = std::move(details),
          .infobase = std::nullopt,
          .entry = e.identity,
          .label = label};
}

}  // namespace

void MomentFold::Group::add(Explained x, bool room) {
  if (count == 0 || x.event.ts < earliest_ts) earliest_ts = x.event.ts;
  if (more_severe(x.event.level, level)) level = x.event.level;
  if (x.event.identity) last_read = x.event.identity;
  ++count;
  // Without room for one more moment the group folds early: its one moment
  // takes the place of those it had.
  if (!folded && (count > kFoldAbove || !room)) fold();
  if (folded) {
    if (!latest || x.event.ts >= latest->event.ts) latest = with_cut_text(std::move(x), kDetailsChars);
    return;
  }
  first.push_back(with_cut_text(std::move(x), kDetailsChars));
}

void MomentFold::Group::fold() {
  folded = true;
  for (Explained& had : first) {
    if (!latest || had.event.ts >= latest->event.ts) latest = std::move(had);
  }
  first = {};
}

std::int64_t MomentFold::Group::latest_ts() const {
  if (folded) return latest->event.ts;
  std::int64_t out = first.front().event.ts;
  for (const Explained& x : first) out = std::max(out, x.event.ts);
  return out;
}

MomentFold::Rank MomentFold::rank_of(const Group& group, const std::string& key) {
  return {static_cast<int>(group.level), group.arrival, key};
}

bool MomentFold::make_room(OsEventLevel level) {
  while (yielded_ >= max_moments_ && !ranks_.empty()) {
    const Rank last = *ranks_.rbegin();
    if (std::get<0>(last) <= static_cast<int>(level)) return false;
    const auto it = groups_.find(std::get<2>(last));
    Group& group = it->second;
    // A group that gives way folds first: its events keep one moment.
    if (group.yields() > 1) {
      yielded_ -= group.yields() - 1;
      group.fold();
      continue;
    }
    const std::string shared = group.ahead ? it->first.substr(0, it->first.rfind(kAheadGroup)) : it->first;
    overflow_.add_group(shared, group.label, group.count, group.level, group.earliest_ts, group.latest_ts(),
                        group.ahead);
    yielded_ -= group.yields();
    groups_.erase(it);
    ranks_.erase(last);
  }
  return yielded_ < max_moments_;
}

void MomentFold::add_one(Explained x) {
  const std::string label = label_of(x);
  const std::string key = x.event.channel + "\x1F" + unicode::to_lower(x.event.source) + "\x1F" + label_key(label);
  // Events stamped ahead fold among themselves, apart from those of the
  // clock's time: a folded moment takes the latest time it holds, so a
  // group of both would give the clock's lines a time it has not reached,
  // while one of them alone stays in their own time. A group for each of
  // them would let a flood stamped ahead take every place of the step.
  const bool stamped_ahead = ahead(x.event);
  const std::string ahead_key = stamped_ahead ? key + kAheadGroup : std::string();
  const std::string& group_key = stamped_ahead ? ahead_key : key;
  auto it = groups_.find(group_key);
  if (it == groups_.end()) {
    // Once a line went into the summary, no line of its level or a lower
    // one that comes later has a moment of its own: a step keeps the most
    // severe first, and within a level those that came first.
    const auto counted = overflow_.level();
    const bool outranks = !counted || more_severe(x.event.level, *counted);
    if (!outranks || (yielded_ >= max_moments_ && !make_room(x.event.level))) {
      overflow_.add(x.event, key, x.event.source + ": " + label_text(label), stamped_ahead);
      return;
    }
    Group group;
    group.label = x.event.source + ": " + label_text(label);
    group.key = label_key(label);
    group.level = x.event.level;
    group.ahead = stamped_ahead;
    group.arrival = arrivals_++;
    it = groups_.emplace(group_key, std::move(group)).first;
    ranks_.insert(rank_of(it->second, group_key));
  }
  if (x.event.untold.open && x.event.identity) {
    if (open_order_.size() >= kHeldOpen) {
      open_groups_.erase(open_order_.front());
      open_order_.pop_front();
    }
    open_order_.push_back(*x.event.identity);
    open_groups_.insert_or_assign(*x.event.identity, group_key);
  }
  Group& group = it->second;
  const Rank before = rank_of(group, group_key);
  const std::size_t yields = group.yields();
  group.add(std::move(x), yielded_ < max_moments_);
  yielded_ = yielded_ - yields + group.yields();
  if (const Rank now = rank_of(group, group_key); now != before) {
    ranks_.erase(before);
    ranks_.insert(now);
  }
}

void MomentFold::add(std::vector<OsEvent> events) {
  for (auto& x : merge_unit_failures(fold_kernel_reports(std::move(events), dictionary_, started_usec_), started_usec_)) {
    add_one(std::move(x));
  }
}

std::vector<ms::Moment> MomentFold::moments(const postgres::LateLines& late) const {
  std::vector<ms::Moment> out;
  for (const auto& [key, group] : groups_) {
    if (group.folded) {
      const Explained& latest = *group.latest;
      std::string extra = fmt::format("Повторов: {}, первое {}, последнее {}", group.count, utc_text(group.earliest_ts),
                                      utc_text(latest.event.ts));
      if (latest.entry != nullptr) {
        if (const auto process = named_process(latest.event)) extra += "\nПроцесс: " + *process;
      }
      auto moment = moment_of(latest.event, fmt::format("{} — повторилось {} раз", event_title(latest.event, latest.entry), group.count),
                              event_details(latest.event, latest.entry, extra) + postgres::untold_text(latest.event.untold, late),
                              group.key);
      moment.entry = group.last_read;
      out.push_back(std::move(moment));
      continue;
    }
    for (const auto& x : group.first) {
      out.push_back(moment_of(x.event, event_title(x.event, x.entry),
                              event_details(x.event, x.entry, x.lines) + postgres::untold_text(x.event.untold, late),
                              group.key));
    }
  }
  if (auto summary = overflow_.moment()) out.push_back(std::move(*summary));
  std::ranges::stable_sort(out, [](const ms::Moment& a, const ms::Moment& b) { return a.ts < b.ts; });
  return out;
}

std::optional<MomentFold::Holder> MomentFold::holder_of(const std::string& identity) const {
  const auto at = open_groups_.find(identity);
  if (at == open_groups_.end()) return std::nullopt;
  const auto it = groups_.find(at->second);
  if (it == groups_.end()) return std::nullopt;  // gone into the summary
  const Group& group = it->second;
  if (group.folded) {
    if (!group.last_read) return std::nullopt;
    return Holder{*group.last_read, group.latest->event.identity == identity};
  }
  const bool held = std::ranges::any_of(group.first, [&](const Explained& x) { return x.event.identity == identity; });
  return held ? std::optional<Holder>(Holder{identity, true}) : std::nullopt;
}

}  // namespace qel_exec_history::oslog::fold
