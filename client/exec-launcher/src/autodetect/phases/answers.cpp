/*
 * Reads values out of probe answers and earlier outcomes without trusting their shape: a missing
 * member or one of the wrong type gives an empty result, not an exception. On top of that it
 * matches event-log directories to an infobase and picks the infobase that the later phases work
 * with. T4 and T6 both pick it through chat_infobase, so from the same T2 list they get the same
 * one.
 */
#include "qel_exec_launcher/autodetect/phases/answers.hpp"

#include <algorithm>

#include "qel_base/unicode.hpp"

namespace qel_exec_launcher::autodetect::phases {

namespace {

// The member's text trimmed, when it is a text that is not blank.
std::optional<std::string> trimmed_text(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  const auto trimmed = qel_base::unicode::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Leaves bytes outside A-Z alone, so UTF-8 text is compared exactly and the locale has no effect.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return fold(x) == fold(y); });
}

// A field that holds JSON null still comes back as a value, so callers check its type as well.
std::optional<Json> earlier_field(const Outcomes& results, PhaseId phase, std::string_view key) {
  const auto outcome = results.find(phase);
  if (outcome == results.end()) return std::nullopt;
  const auto field = outcome->second.fields.find(key);
  if (field == outcome->second.fields.end()) return std::nullopt;
  return field->second;
}

// An empty text leaves the target as it was, but a text of spaces is copied, since nothing is
// trimmed here.
void copy_string_field(Fields& fields, std::string_view target_key, const Json& answer, std::string_view source_key) {
  if (!answer.is_object()) return;
  const auto it = answer.find(source_key);
  if (it == answer.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) return;
  fields.insert_or_assign(std::string(target_key), *it);
}

std::optional<EventlogEntry> next_entry(const Json& element) {
  auto path = trimmed_text(element, "path");
  if (!path) return std::nullopt;
  return EventlogEntry{*std::move(path), trimmed_text(element, "infobase_id")};
}

// Elements without a usable path are dropped and the rest keep their order: [{"path":" /a
// "},{"path":""},5] gives the one entry "/a".
std::vector<EventlogEntry> collect_entries(const Json& value) {
  std::vector<EventlogEntry> entries;
  if (!value.is_array()) return entries;
  for (const auto& element : value) {
    if (auto entry = next_entry(element)) entries.push_back(*std::move(entry));
  }
  return entries;
}

// Without an infobase a lone entry is taken, but several are ambiguous and give NotFound. With an
// infobase the ids must match, even for a lone entry, and the first match wins; an entry without
// an id is passed over.
EntryChoice entry_for_infobase(const std::vector<EventlogEntry>& entries, const Json* infobase) {
  if (entries.empty()) return {EntryChoice::Kind::NoEntries, {}};
  if (infobase == nullptr) {
    if (entries.size() == 1) return {EntryChoice::Kind::Found, entries.front().path};
    return {EntryChoice::Kind::NotFound, {}};
  }
  const auto id = trimmed_text(*infobase, "id");
  if (!id) return {EntryChoice::Kind::NotFound, {}};
  for (const auto& entry : entries) {
    if (entry.infobase_id && equals_ignoring_ascii_case(*entry.infobase_id, *id)) {
      return {EntryChoice::Kind::Found, entry.path};
    }
  }
  return {EntryChoice::Kind::NotFound, {}};
}

std::optional<Json> chat_infobase(const std::optional<Json>& infobases) {
  if (!infobases || !infobases->is_array() || infobases->empty()) return std::nullopt;
  for (const auto& infobase : *infobases) {
    // A known database server makes an infobase preferable: of A without db_server and B with one,
    // B is chosen. If none has it, the first in the list is.
    if (trimmed_text(infobase, "db_server")) return infobase;
  }
  return infobases->front();
}

}  // namespace qel_exec_launcher::autodetect::phases
