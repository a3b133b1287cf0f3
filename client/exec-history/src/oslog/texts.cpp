/*
 * Turns a log event into the texts the history keeps, and decides which events are worth keeping.
 * Titles and details share the same body, the message or, without one, the raw data, and both are
 * cut by characters rather than bytes. A dictionary entry, where one is found, replaces the
 * event's own line in the title and adds its hint at the head of the details. The layout of both
 * texts is read back when stored moments are labelled, so a change to either must be matched
 * there.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "oslog/postgres.hpp"
#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/oslog/cron.hpp"

namespace qel_exec_history::oslog {

namespace {

const std::string& body_of(const OsEvent& e) { return e.message ? *e.message : e.data; }

// The line a title shows: PostgreSQL's from its severity word, its prefix
// (time, process, user and base) left to the details.
std::string title_line(const OsEvent& e) {
  const std::string line = first_line(body_of(e));
  if (!postgres::is_postgres(e.source)) return line;
  return std::string(postgres::from_severity(line));
}

}  // namespace

// Steps over whole encoded characters, so the cut never falls inside a multi-byte one; a shorter
// text comes back entire.
std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t offset = 0;
  for (std::size_t count = 0; offset < text.size() && count < n; ++count) {
    offset += qel_base::unicode::decode_at(text, offset).length;
  }
  return std::string(text.substr(0, offset));
}

void cut_text(std::string& text, std::size_t chars) {
  // A character takes at least one byte, so a text of no more bytes than the limit cannot exceed
  // it.
  if (text.size() <= chars) return;
  const auto lead = static_cast<std::size_t>(qel_base::unicode::trim(text).data() - text.data());
  // Leading blanks are kept but not counted: "  abcdef" cut to 3 becomes "  abc".
  text = text.substr(0, lead) + first_chars(std::string_view(text).substr(lead), chars);
}

bool keep_event(const OsEvent& event, const std::vector<std::string>& watched) {
  // Only warnings are filtered by the watched names; every other level passes, information
  // included.
  if (event.level != OsEventLevel::Warning) return true;
  return std::ranges::any_of(watched, [&](const std::string& p) {
    return source_matches(p, event.source) || (event.unit && source_matches(p, *event.unit));
  });
}

// The event's level is not tested here, so the caller has to know it is an information event.
bool explains_information(const File& dictionary, const OsEvent& event) {
  const Entry* entry = lookup_entry(dictionary, event);
  return entry != nullptr && entry->info_as;
}

std::string first_line(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  // The carriage return goes only when a newline followed it: "ab\r\ncd" gives "ab". A text that
  // opens with a newline gives an empty line.
  if (line.size() < text.size() && line.ends_with('\r')) line.remove_suffix(1);
  return std::string(qel_base::unicode::trim(line));
}

std::string event_title(const OsEvent& event, const Entry* entry) {
  const std::string prefix = event.code ? fmt::format("{} {}", event.source, *event.code) : event.source;
  const std::string name = entry != nullptr ? entry->title : first_chars(title_line(event), 120);
  // With no name the colon is left out too, so the title is just "disk 7".
  return name.empty() ? prefix : prefix + ": " + name;
}

std::string event_details(const OsEvent& event, const Entry* entry, const std::optional<std::string>& extra) {
  std::vector<std::string> lines;
  if (entry != nullptr) lines.push_back("Пояснение: " + entry->hint);
  lines.push_back(fmt::format("Журнал: {}, запись {}", event.channel, event.record_id));
  if (event.unit) lines.push_back("Юнит: " + *event.unit);
  if (extra) lines.push_back(*extra);
  // The body goes last because it may span many lines; the heading before it marks where it
  // starts.
  lines.push_back(std::string(event.message ? "Сообщение" : "Данные") + ":\n" +
                  first_chars(qel_base::unicode::trim(body_of(event)), kDetailsChars));
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// Takes Unix seconds, negative ones included: 0 gives "1970-01-01 00:00:00 UTC", and a value out
// of range comes back as the bare number.
std::string utc_text(std::int64_t seconds) {
  // Years past four digits are outside the calendar the text form has.
  if (seconds < -62'135'596'800 || seconds > 253'402'300'799) return std::to_string(seconds);
  const auto t = qel_base::time::civil_from_unix(seconds);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC", t.date.year, t.date.month, t.date.day, t.hour, t.minute,
                     t.second);
}

}  // namespace qel_exec_history::oslog
