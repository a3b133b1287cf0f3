// Reading probe answers and the results of earlier phases.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_launcher/autodetect/phase.hpp"

namespace qel_exec_launcher::autodetect::phases {

// The found field `key` of an earlier phase's outcome.
std::optional<Json> earlier_field(const Outcomes& results, PhaseId phase, std::string_view key);

// Copies the answer's member `source_key` under `target_key` when it is a
// text of at least one character, unchanged.
void copy_string_field(Fields& fields, std::string_view target_key, const Json& answer, std::string_view source_key);

// One event-log directory of the server.
struct EventlogEntry {
  std::string path;                       // trimmed, never empty
  std::optional<std::string> infobase_id;  // trimmed, never empty
  friend bool operator==(const EventlogEntry&, const EventlogEntry&) = default;
};

// The entries of an array, in order; anything else gives none.
std::vector<EventlogEntry> collect_entries(const Json& value);
// An element with a path that is not blank; others are skipped silently.
std::optional<EventlogEntry> next_entry(const Json& element);

struct EntryChoice {
  enum class Kind : std::uint8_t { Found, NoEntries, NotFound };
  Kind kind = Kind::NotFound;
  std::string path;  // for Found
  friend bool operator==(const EntryChoice&, const EntryChoice&) = default;
};

// The directory of an infobase (matched on its id, ASCII case-insensitive),
// or without an infobase the only directory there is.
EntryChoice entry_for_infobase(const std::vector<EventlogEntry>& entries, const Json* infobase);

// The chat's infobase among T2's records: the first object whose
// `db_server` is a text that is not blank, else the first element; none for
// a missing or empty list.
std::optional<Json> chat_infobase(const std::optional<Json>& infobases);

// ASCII letters fold; every other character compares exactly.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

}  // namespace qel_exec_launcher::autodetect::phases
