/*
 * Reads a YAML dictionary of known system events and finds the entry that best explains an event.
 * Parsing goes from the document to its two lists, to their entries and to single fields; each
 * step returns either a value or an error text, so the first bad field refuses the whole file.
 * Lookup picks the list by where the event came from, tests the entries with rule_matches and
 * keeps the one with the highest weight. The result points into the File, which must outlive it
 * and stay unchanged meanwhile.
 */
#include "qel_exec_history/oslog/dictionary.hpp"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <set>

#include "oslog/postgres.hpp"
#include "qel_base/unicode.hpp"

namespace qel_exec_history::oslog {

const std::vector<std::pair<std::string_view, std::string_view>>& embedded_dictionary();

namespace {

using Fail = std::unexpected<std::string>;

// The pairs of a mapping by key, refusing a key given twice.
std::expected<std::map<std::string, YAML::Node>, std::string> members(const YAML::Node& node, std::string_view type) {
  if (!node.IsMap()) return Fail("invalid type: expected struct " + std::string(type));
  std::map<std::string, YAML::Node> out;
  for (const auto& pair : node) {
    const std::string key = pair.first.Scalar();
    // emplace does not overwrite, so a repeated key shows up as a failed insertion. Keys that no
    // reader below asks for are passed over without an error.
    if (!out.emplace(key, pair.second).second) return Fail("duplicate field `" + key + "`");
  }
  return out;
}

// For required fields: a missing key, a null, a list or a mapping is an error. An unquoted number
// is accepted as its text.
std::expected<std::string, std::string> text(const std::map<std::string, YAML::Node>& m, const std::string& key) {
  const auto it = m.find(key);
  if (it == m.end()) return Fail("missing field `" + key + "`");
  if (!it->second.IsScalar()) return Fail("invalid type of `" + key + "`: expected a string");
  return it->second.Scalar();
}

std::expected<std::vector<std::string>, std::string> texts(const std::map<std::string, YAML::Node>& m,
                                                           const std::string& key) {
  const auto it = m.find(key);
  // Absent and null both mean an empty list here, in contrast to list_of, where the key has to be
  // present.
  if (it == m.end() || it->second.IsNull()) return std::vector<std::string>{};
  if (!it->second.IsSequence()) return Fail("invalid type of `" + key + "`: expected a sequence");
  std::vector<std::string> out;
  for (const auto& item : it->second) {
    if (!item.IsScalar()) return Fail("invalid type in `" + key + "`: expected a string");
    out.push_back(item.Scalar());
  }
  return out;
}

std::expected<std::optional<std::uint32_t>, std::string> code_of(const std::map<std::string, YAML::Node>& m) {
  const auto it = m.find("code");
  if (it == m.end()) return std::optional<std::uint32_t>{};
  const std::string s = it->second.IsScalar() ? it->second.Scalar() : std::string();
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  // The whole text must be digits: `12a` stops early at the letter, and `-1` and an empty text do
  // not parse at all. The number is read as 64 bits wide, so 4294967296 gets past this line and is
  // refused below as out of range.
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return Fail("invalid type of `code`: expected u32");
  if (value > UINT32_MAX) return Fail("invalid value: " + s + ", expected u32");
  return static_cast<std::uint32_t>(value);
}

std::expected<std::optional<OsEventLevel>, std::string> info_as_of(const std::map<std::string, YAML::Node>& m) {
  const auto it = m.find("info_as");
  if (it == m.end()) return std::optional<OsEventLevel>{};
  const std::string s = it->second.IsScalar() ? it->second.Scalar() : std::string();
  // Only these three levels are compared, so an entry cannot ask for an information line to stay
  // at the information level.
  for (const auto level : {OsEventLevel::Critical, OsEventLevel::Error, OsEventLevel::Warning}) {
    if (s == level_text(level)) return level;
  }
  return Fail("invalid value of `info_as`: expected critical, error or warning");
}

std::expected<Entry, std::string> entry_of(const YAML::Node& node) {
  // An empty item counts as a mapping without keys, so its error names the missing `source` and
  // not a wrong type.
  auto m = node.IsNull() ? std::expected<std::map<std::string, YAML::Node>, std::string>{} : members(node, "Entry");
  if (!m) return Fail(m.error());
  Entry e;
  auto source = text(*m, "source");
  if (!source) return Fail(source.error());
  auto title = text(*m, "title");
  if (!title) return Fail(title.error());
  auto hint = text(*m, "hint");
  if (!hint) return Fail(hint.error());
  e.source = *source;
  e.title = *title;
  e.hint = *hint;
  // Tested first because text() reports an absent key as an error, while the channel is optional.
  if (m->contains("channel")) {
    auto channel = text(*m, "channel");
    if (!channel) return Fail(channel.error());
    e.channel = *channel;
  }
  auto code = code_of(*m);
  if (!code) return Fail(code.error());
  e.code = *code;
  auto matches = texts(*m, "matches");
  if (!matches) return Fail(matches.error());
  e.matches = *matches;
  auto any = texts(*m, "any");
  if (!any) return Fail(any.error());
  e.any = *any;
  auto info_as = info_as_of(*m);
  if (!info_as) return Fail(info_as.error());
  e.info_as = *info_as;
  return e;
}

std::expected<std::vector<Entry>, std::string> list_of(const std::map<std::string, YAML::Node>& m, const std::string& key) {
  const auto it = m.find(key);
  if (it == m.end()) return Fail("missing field `" + key + "`");
  if (!it->second.IsSequence()) return Fail("invalid type of `" + key + "`: expected a sequence");
  std::vector<Entry> out;
  for (const auto& item : it->second) {
    auto e = entry_of(item);
    // The size of the list so far is the index of the failing item, as all earlier ones were
    // added: a bad third item is reported as `linux[2]: ...`.
    if (!e) return Fail(key + "[" + std::to_string(out.size()) + "]: " + e.error());
    out.push_back(std::move(*e));
  }
  return out;
}

// The haystack must already be in lower case; only the piece is lowered here. An empty piece is
// found in any text.
bool contains_lower(const std::string& haystack_lower, const std::string& piece) {
  return haystack_lower.find(qel_base::unicode::to_lower(piece)) != std::string::npos;
}

// A code outweighs text pieces and an exact source together: a code with a wildcard source weighs
// 4, pieces with an exact source 2 + 1 = 3, and all of them 7. A channel adds no weight.
int weight(const Entry& e) {
  return (e.code ? 4 : 0) + (!e.matches.empty() || !e.any.empty() ? 2 : 0) + (e.source.ends_with('*') ? 0 : 1);
}

// A row of PostgreSQL's (`postgres*`, `PostgreSQL*`) is of its own
// identifiers only, not of another program whose name begins so.
bool source_of_row(std::string_view pattern, std::string_view source) {
  // Here the row's own pattern is the text being tested, to see whether the row belongs to
  // PostgreSQL; the event's source is then judged by is_postgres instead of by the pattern.
  if (source_matches("postgres*", pattern)) return postgres::is_postgres(source);
  return source_matches(pattern, source);
}

}  // namespace

// Takes the first embedded pair, so the embedded list must never be empty.
std::string_view builtin_dictionary() { return embedded_dictionary().front().second; }

std::expected<File, std::string> parse_dictionary(std::string_view text_in) {
  std::vector<YAML::Node> docs;
  try {
    docs = YAML::LoadAll(std::string(text_in));
  } catch (const YAML::Exception& e) {
    return Fail(e.what());
  }
  // A text with no document is refused, as is one with several.
  if (docs.size() != 1) return Fail("expected exactly one document, found " + std::to_string(docs.size()));
  auto m = docs[0].IsNull() ? std::expected<std::map<std::string, YAML::Node>, std::string>{} : members(docs[0], "File");
  if (!m) return Fail(m.error());
  auto windows = list_of(*m, "windows");
  if (!windows) return Fail(windows.error());
  auto linux_list = list_of(*m, "linux");
  if (!linux_list) return Fail(linux_list.error());
  return File{std::move(*windows), std::move(*linux_list)};
}

bool rule_matches(const OsEvent& event, const Entry& entry) {
  if (!source_of_row(entry.source, event.source)) return false;
  if (entry.channel && *entry.channel != event.channel) return false;
  // An entry with a code never matches an event that has none.
  if (entry.code && (!event.code || *event.code != *entry.code)) return false;
  // The raw data is searched only when the event has no message; the two are never searched
  // together.
  const std::string haystack = qel_base::unicode::to_lower(event.message ? *event.message : event.data);
  for (const auto& piece : entry.matches) {
    if (!contains_lower(haystack, piece)) return false;
  }
  // Every piece of `matches` has to occur, but just one of `any`: with `matches` disk and full and
  // `any` sda and sdb, the text "disk sdb is full" fits.
  if (entry.any.empty()) return true;
  return std::ranges::any_of(entry.any, [&](const std::string& piece) { return contains_lower(haystack, piece); });
}

const Entry* lookup_entry(const File& file, const OsEvent& event) {
  const auto& list = event.journal || event.channel == "journal" ? file.linux_entries : file.windows;
  const Entry* best = nullptr;
  for (const auto& entry : list) {
    // With >= a later entry wins a tie: weights 5, 3, 5 select the third. The order of entries in
    // the file therefore matters, and the result is null when none matches.
    if (rule_matches(event, entry) && (best == nullptr || weight(entry) >= weight(*best))) best = &entry;
  }
  return best;
}

}  // namespace qel_exec_history::oslog
