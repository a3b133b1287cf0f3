#include "oslog/postgres.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "qel_exec_history/oslog/cron.hpp"

namespace qel_exec_history::oslog::postgres {

namespace {

struct Word {
  std::string_view text;
  std::optional<OsEventLevel> level;  // none: a line that goes on a message
};

// PostgreSQL's severity words and the words of the lines that go on a
// message, in English and as its Russian translation writes them.
constexpr std::array<Word, 26> kWords = {{
    {"PANIC", OsEventLevel::Critical},     {"FATAL", OsEventLevel::Error},      {"ERROR", OsEventLevel::Error},
    {"WARNING", OsEventLevel::Warning},    {"LOG", OsEventLevel::Info},         {"NOTICE", OsEventLevel::Info},
    {"INFO", OsEventLevel::Info},          {"DETAIL", std::nullopt},            {"HINT", std::nullopt},
    {"CONTEXT", std::nullopt},             {"STATEMENT", std::nullopt},         {"QUERY", std::nullopt},
    {"LOCATION", std::nullopt},            {"ПАНИКА", OsEventLevel::Critical},  {"ВАЖНО", OsEventLevel::Error},
    {"ОШИБКА", OsEventLevel::Error},       {"ПРЕДУПРЕЖДЕНИЕ", OsEventLevel::Warning},
    {"СООБЩЕНИЕ", OsEventLevel::Info},     {"ЗАМЕЧАНИЕ", OsEventLevel::Info},   {"ИНФОРМАЦИЯ", OsEventLevel::Info},
    {"ПОДРОБНОСТИ", std::nullopt},         {"ПОДСКАЗКА", std::nullopt},         {"КОНТЕКСТ", std::nullopt},
    {"ОПЕРАТОР", std::nullopt},            {"ЗАПРОС", std::nullopt},            {"ПОЛОЖЕНИЕ", std::nullopt},
}};

// The prefix a line's severity word follows (log_line_prefix: time,
// process, user, base) stays short.
constexpr std::size_t kWordWithin = 512;

// How much of its text a held message keeps: what a moment keeps, less
// the room of what its moment says of the lines past the cut.
constexpr std::size_t kHeldChars = kDetailsChars - 128;

// A key holds its source's place in its top byte and its process in the
// others: a number below kNamed (Linux's process ids stay below 2^22), or
// kNamed and its place among the named ones.
constexpr unsigned kProcessBits = 24;
constexpr std::uint64_t kNamed = std::uint64_t{1} << (kProcessBits - 1);
constexpr std::size_t kKeySources = std::size_t{1} << (32 - kProcessBits);

// A message number as a closed message's tally keeps it: one message's
// lines come before the 4·10^9th next of its process.
constexpr std::uint32_t kUnnumbered = static_cast<std::uint32_t>(-1);
std::uint32_t number_kept(std::optional<std::uint64_t> message) {
  return message ? static_cast<std::uint32_t>(*message % kUnnumbered) : kUnnumbered;
}

struct Line {
  std::optional<std::uint64_t> message;  // "[12-3]": 12
  std::uint64_t part = 1;                // "[12-3]": 3
  std::size_t text_at = 0;               // past the number and its blank
  const Word* word = nullptr;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The digits at `at`, moved past; none when there are none.
std::optional<std::uint64_t> number_at(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  std::uint64_t value = 0;
  while (at < text.size() && is_digit(text[at]) && at - from < 18) value = value * 10 + static_cast<std::uint64_t>(text[at++] - '0');
  if (at == from) return std::nullopt;
  return value;
}

// The message number syslog_sequence_numbers puts before each line.
void read_number(std::string_view text, Line& line) {
  std::size_t at = 1;
  if (!text.starts_with('[')) return;
  const auto message = number_at(text, at);
  if (!message || at >= text.size() || text[at] != '-') return;
  ++at;
  const auto part = number_at(text, at);
  if (!part || at >= text.size() || text[at] != ']') return;
  line.message = message;
  line.part = *part;
  line.text_at = text.substr(at + 1).starts_with(' ') ? at + 2 : at + 1;
}

struct Found {
  const Word* word = nullptr;
  std::size_t at = 0;
};

// The first word of the table that stands alone before a colon and a blank.
Found word_of(std::string_view text) {
  const std::string_view head = text.substr(0, kWordWithin);
  for (std::size_t colon = head.find(':'); colon != std::string_view::npos; colon = head.find(':', colon + 1)) {
    if (colon + 1 < text.size() && text[colon + 1] != ' ' && text[colon + 1] != '\t') continue;
    const std::size_t blank = head.find_last_of(" \t", colon);
    const std::size_t start = blank == std::string_view::npos ? 0 : blank + 1;
    const auto word = std::ranges::find(kWords, head.substr(start, colon - start), &Word::text);
    if (word != kWords.end()) return {&*word, start};
  }
  return {};
}

std::string& body_of(OsEvent& e) { return e.message ? *e.message : e.data; }

Line line_of(OsEvent& e) {
  const std::string_view text = body_of(e);
  Line line;
  read_number(text, line);
  line.word = word_of(text).word;
  return line;
}

// A line that goes on a message: a numbered one past the first, else one
// of DETAIL, HINT and the like.
bool continues(const Line& line) { return line.message ? line.part > 1 : line.word != nullptr && !line.word->level; }

// A line without a number and without a word of the table has no prefix:
// PostgreSQL splits a statement, a query or a context at its line breaks
// and prefixes only a message's first line and each field's.
bool bare(const Line& line) { return !line.message && line.word == nullptr; }

// Unnumbered, a bare line goes on the message its process has open.
bool goes_on(std::optional<std::uint64_t> open, const Line& line) {
  if (line.message) return open == line.message && continues(line);
  return !open && (continues(line) || bare(line));
}

// A message holds at most kHeldChars of its text: the line that passes
// them is cut inside, ending with "…", or, where none of it fits, left
// out and counted. `line_at`: where the last line, with its line break,
// begins. True once the message holds no more.
bool hold_within(std::string& body, std::size_t line_at, std::uint64_t& left_out) {
  // Bytes past the cut's characters are the only sign a cut may be due.
  if (body.size() <= kHeldChars) return false;
  const std::size_t before = body.size();
  cut_text(body, kHeldChars);
  if (body.size() == before) return false;
  if (body.size() <= line_at + 1) {
    body.resize(line_at);
    ++left_out;
  } else {
    body += "…";
  }
  return true;
}

// A line onto a held text: within what it holds, else counted.
void hold_line(std::string& body, bool& full, std::uint64_t& left_out, std::string_view text) {
  if (full) {
    ++left_out;
    return;
  }
  const std::size_t line_at = body.size();
  body += '\n';
  body += text;
  full = hold_within(body, line_at, left_out);
}

constexpr std::string_view kMayBeMissing = "\nСтроки сообщения могли не попасть в историю";
constexpr std::string_view kNotShown = "\nСтрок сообщения не показано: ";
constexpr std::string_view kText = "\nСообщение:\n";

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text at `at` moved past, in any letter case.
bool skip_word(std::string_view text, std::size_t& at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  at += word.size();
  return true;
}

// A version as PostgreSQL's packages write it: "15", "9.6".
bool skip_version(std::string_view text, std::size_t& at) {
  const std::size_t from = at;
  while (at < text.size() && (is_digit(text[at]) || (text[at] == '.' && at > from))) ++at;
  return at > from && text[at - 1] != '.';
}

// "<version>-<cluster>" to the end.
bool is_version_and_cluster(std::string_view text, std::size_t at) {
  return skip_version(text, at) && at + 1 < text.size() && text[at] == '-';
}

}  // namespace

bool is_postgres(std::string_view source) {
  std::size_t at = 0;
  if (!skip_word(source, at, "postgres")) return false;
  if (at == source.size()) return true;
  if (source[at] == '-') return is_version_and_cluster(source, at + 1);
  if (!skip_word(source, at, "ql")) return false;
  if (at == source.size()) return true;
  if (source[at] == '@') return is_version_and_cluster(source, at + 1);
  if (source[at] != ' ') return false;
  ++at;
  return skip_version(source, at) && at == source.size();
}

std::string_view from_severity(std::string_view line) {
  const Found found = word_of(line);
  return found.word == nullptr ? line : line.substr(found.at);
}

std::string untold_text(const UntoldLines& untold, const LateLines& late) {
  const Late* after = untold.tally && *untold.tally < late.size() ? &late[*untold.tally] : nullptr;
  const std::uint64_t count = untold.count + (after != nullptr ? after->lines : 0);
  std::string text;
  if (untold.may_be_missing || (after != nullptr && (after->lines > 0 || after->forgotten))) text += kMayBeMissing;
  if (count > 0) text += fmt::format("{}{}", kNotShown, count);
  return text;
}

std::string continued_details(std::string_view details, const Continued& lines) {
  // What untold_text put after the text, taken off.
  std::uint64_t count = 0;
  if (const auto at = details.rfind(kNotShown); at != std::string_view::npos) {
    const std::string_view digits = details.substr(at + kNotShown.size());
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
    if (error == std::errc() && end == digits.data() + digits.size()) details = details.substr(0, at);
  }
  if (details.ends_with(kMayBeMissing)) details.remove_suffix(kMayBeMissing.size());
  const auto text_at = details.find(kText);
  std::string out(details);
  // A text cut or followed by a count has no room: a line shown after one
  // counted would tell them out of order.
  bool full = count > 0 || text_at == std::string_view::npos || out.ends_with("…");
  if (!lines.shown) {
    // A moment folded over its label's repeats shows and counts another
    // message's lines: it only says that some of this one's are not there.
  } else if (!full) {
    std::string body = out.substr(text_at + kText.size());
    out.resize(text_at + kText.size());
    for (std::size_t from = 0; from < lines.text.size();) {
      // Each line of the text follows a line break.
      const std::size_t end = std::min(lines.text.find('\n', from + 1), lines.text.size());
      hold_line(body, full, count, std::string_view(lines.text).substr(from + 1, end - from - 1));
      from = end;
    }
    out += body;
    count += lines.left_out;
  } else {
    count += lines.lines;
  }
  out += kMayBeMissing;
  if (count > 0) out += fmt::format("{}{}", kNotShown, count);
  return out;
}

Messages::Messages(const File& dictionary, const std::vector<Handed>& handed) : dictionary_(dictionary) {
  for (const Handed& h : handed) {
    storing_.insert_or_assign(Key(h.source, h.process), stored_.size());
    stored_.push_back({.message = h.message, .lines = {.moment = h.moment, .shown = h.shown}});
  }
}

bool Messages::continues_stored(const Key& key, std::uint32_t message, bool continuing, std::string_view text) {
  if (storing_.empty()) return false;
  const auto it = storing_.find(key);
  if (it == storing_.end()) return false;
  Stored& stored = stored_[it->second];
  if (!continuing) {
    storing_.erase(it);
    return false;
  }
  // A line of another of its messages: the process went past this one,
  // which takes no more lines, while the line is of a message it knows.
  if (stored.message != message) stored.ended = true;
  if (stored.ended) return false;
  ++stored.lines.lines;
  stored.last_read = read_;
  hold_line(stored.lines.text, stored.lines.full, stored.lines.left_out, text);
  return true;
}

std::vector<Continued> Messages::continued() const {
  std::vector<Continued> out;
  for (const Stored& stored : stored_) {
    if (stored.lines.lines > 0) out.push_back(stored.lines);
  }
  return out;
}

void Messages::hand_over() {
  std::vector<std::pair<std::uint64_t, Handed>> may_go_on;
  for (const auto& [key, open] : open_) {
    if (const auto& identity = held_[open.index].identity) {
      may_go_on.push_back({open.last_read, {key.first, key.second, number_kept(open.message), *identity, false, true}});
    }
  }
  for (const auto& [key, at] : storing_) {
    const Stored& stored = stored_[at];
    // Its last line came in an earlier round: this one was its last chance.
    if (stored.lines.lines == 0 || stored.ended) continue;
    may_go_on.push_back(
        {stored.last_read, {key.first, key.second, stored.message, stored.lines.moment, true, stored.lines.shown}});
  }
  for (const ClosedAt& closed : closed_last_) {
    const auto closed_at = closed_.empty() ? std::nullopt : closed_key(closed.key, false);
    const auto it = closed_at ? closed_.find(*closed_at) : closed_.end();
    if (it == closed_.end() || it->second != closed.tally) continue;
    may_go_on.push_back(
        {closed.last_read, {closed.key.first, closed.key.second, late_[closed.tally].message, closed.identity, false, true}});
  }
  std::ranges::stable_sort(may_go_on, {}, &std::pair<std::uint64_t, Handed>::first);
  const std::size_t dropped = may_go_on.size() > kHandedClosed ? may_go_on.size() - kHandedClosed : 0;
  handover_.reserve(may_go_on.size() - dropped);
  for (std::size_t i = dropped; i < may_go_on.size(); ++i) handover_.push_back(std::move(may_go_on[i].second));
}

void Messages::append(OsEvent& message, Open& open, std::string_view text, std::uint64_t part) {
  ++open.lines;
  open.last_part = std::max(open.last_part, part);
  hold_line(body_of(message), open.full, open.left_out, text);
}

// A numbered message whose numbers go past the lines read lost some of
// them on the road.
UntoldLines Messages::untold_of(const Open& open) {
  return {.count = open.left_out,
          .may_be_missing = open.headless || (open.message && open.last_part > open.lines),
          .tally = std::nullopt};
}

void Messages::close_open(std::map<Key, Open>::iterator it, std::vector<OsEvent>& out) {
  out[it->second.index].untold = untold_of(it->second);
  by_age_.erase(it->second.opened);
  open_.erase(it);
}

void Messages::close_early(std::map<Key, Open>::iterator it, std::vector<OsEvent>& out) {
  const auto tally = static_cast<std::uint32_t>(late_.size());
  UntoldLines untold = untold_of(it->second);
  untold.tally = tally;
  untold.open = true;
  out[it->second.index].untold = untold;
  late_.push_back({.message = number_kept(it->second.message)});
  keep_key(it->first, tally);
  if (const auto& identity = out[it->second.index].identity) {
    if (closed_last_.size() >= kHandedClosed) closed_last_.pop_front();
    closed_last_.push_back({it->first, tally, *identity, it->second.last_read});
  }
  by_age_.erase(it->second.opened);
  open_.erase(it);
}

void Messages::keep_key(const Key& key, std::uint32_t tally) {
  if (closed_.size() >= kClosedKeys) forget_older_keys();
  if (const auto closed_at = closed_key(key, true)) {
    closed_.insert_or_assign(*closed_at, tally);
  } else {
    late_[tally].forgotten = 1;
  }
}

void Messages::forget_older_keys() {
  const std::size_t kept_from = late_.size() - kClosedKeys / 2;
  boost::unordered::erase_if(closed_, [&](const auto& closed) {
    if (closed.second >= kept_from) return false;
    late_[closed.second].forgotten = 1;
    return true;
  });
}

void Messages::open(Key key, std::optional<std::uint64_t> message, std::vector<OsEvent>& out, bool headless) {
  if (by_age_.size() >= kOpenMessages) close_early(open_.find(by_age_.begin()->second), out);
  Open held{.index = out.size() - 1, .message = message, .opened = opened_++, .last_read = read_, .headless = headless};
  // A first line longer than a message holds is held as far as it holds.
  held.full = hold_within(body_of(out.back()), 0, held.left_out);
  by_age_.emplace(held.opened, key);
  open_.emplace(std::move(key), held);
}

std::optional<Messages::ClosedKey> Messages::closed_key(const Key& key, bool naming) {
  const auto& [source, process] = key;
  auto known = std::ranges::find(sources_, source);
  if (known == sources_.end()) {
    if (!naming || sources_.size() >= kKeySources) return std::nullopt;
    known = sources_.insert(sources_.end(), source);
  }
  const auto source_at = static_cast<std::uint64_t>(known - sources_.begin());
  std::size_t at = 0;
  std::uint64_t who = 0;
  if (const auto number = number_at(process, at); number && at == process.size() && *number < kNamed) {
    who = *number;
  } else {
    // journald writes _PID as a number; an imported journal may hold another.
    auto named = named_.find(process);
    if (named == named_.end()) {
      if (!naming || named_.size() >= kNamed) return std::nullopt;
      named = named_.emplace(process, kNamed | named_.size()).first;
    }
    who = named->second;
  }
  return static_cast<ClosedKey>(source_at << kProcessBits | who);
}

bool Messages::counted_late(const Key& key, std::optional<std::uint64_t> message, bool continues) {
  if (closed_.empty() || !continues) return false;
  const auto closed_at = closed_key(key, false);
  if (!closed_at) return false;
  const auto it = closed_.find(*closed_at);
  if (it == closed_.end()) return false;
  Late& late = late_[it->second];
  if (late.message != number_kept(message)) {
    // Its process went on to another message: this one gets no more lines.
    closed_.erase(it);
    return false;
  }
  ++late.lines;
  return true;
}

bool Messages::knows_closed(const Key& key) {
  if (closed_.empty()) return false;
  const auto closed_at = closed_key(key, false);
  return closed_at && closed_.contains(*closed_at);
}

void Messages::forget_closed(const Key& key) {
  if (closed_.empty()) return;
  if (const auto closed_at = closed_key(key, false)) closed_.erase(*closed_at);
}

std::vector<OsEvent> Messages::add(std::vector<OsEvent> page) {
  // The held messages open the answer, where open_ points at them.
  std::vector<OsEvent> out = std::exchange(held_, {});
  out.reserve(out.size() + page.size());
  for (auto& e : page) {
    if (!e.journal || !is_postgres(e.source)) {
      out.push_back(std::move(e));
      continue;
    }
    const Line line = line_of(e);
    if (!e.process) {
      if (line.word != nullptr && line.word->level) e.level = *line.word->level;
      if (e.level != OsEventLevel::Info || explains_information(dictionary_, e)) out.push_back(std::move(e));
      continue;
    }
    Key key(e.source, *e.process);
    ++read_;
    const auto it = open_.find(key);
    if (it != open_.end() && goes_on(it->second.message, line)) {
      append(out[it->second.index], it->second, std::string_view(body_of(e)).substr(line.text_at), line.part);
      it->second.last_read = read_;
      continue;
    }
    const bool continuing = continues(line) || bare(line);
    // A process the round knows nothing of: no message of it is open,
    // closed early or handed on.
    const bool unknown = it == open_.end() && continues(line) && !knows_closed(key) && !storing_.contains(key);
    if (it == open_.end() && counted_late(key, line.message, continuing)) continue;
    if (it == open_.end() &&
        continues_stored(key, number_kept(line.message), continuing, std::string_view(body_of(e)).substr(line.text_at))) {
      continue;
    }
    // A line of a message its process went past was told by that
    // message's moment, or was of one dropped. A line of a process the
    // round knows nothing of is of a message no round hands on any more
    // (its first line read rounds before, or its key forgotten): it stands
    // as a message of its own that says lines may not have reached the
    // history, one of information no row explains dropped as its first
    // line was.
    if (continues(line) && !unknown) continue;
    if (it != open_.end()) close_open(it, out);
    forget_closed(key);
    if (line.word != nullptr && line.word->level) e.level = *line.word->level;
    // Dropped before it is held; the process has no open message, so the
    // message's other lines are dropped too.
    if (e.level == OsEventLevel::Info && !explains_information(dictionary_, e)) continue;
    out.push_back(std::move(e));
    open(std::move(key), line.message, out, unknown);
  }
  // A page is large: its moved-from events go before the answer is sorted.
  std::vector<OsEvent>().swap(page);
  constexpr std::size_t kReady = static_cast<std::size_t>(-1);
  std::vector<std::size_t> held_at(out.size(), kReady);
  for (const auto& [key, open] : open_) held_at[open.index] = 0;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (held_at[i] == kReady) {
      if (kept != i) out[kept] = std::move(out[i]);
      ++kept;
    } else {
      held_at[i] = held_.size();
      held_.push_back(std::move(out[i]));
    }
  }
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(kept), out.end());
  for (auto& [key, open] : open_) open.index = held_at[open.index];
  return out;
}

std::vector<OsEvent> Messages::rest() {
  hand_over();
  for (const auto& [key, open] : open_) {
    held_[open.index].untold = untold_of(open);
    held_[open.index].untold.open = true;
  }
  open_.clear();
  by_age_.clear();
  closed_.clear();
  return std::exchange(held_, {});
}

}  // namespace qel_exec_history::oslog::postgres
