// The code tables of an event log, filled from 1Cv8.lgf or from the code
// tables of 1Cv8.lgd.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"

namespace qel_eventlog_server::format {

struct DictionaryEntry {
  std::string name;
  qel_base::Uuid uuid;
};

struct EventlogDictionary {
  std::map<std::uint64_t, DictionaryEntry> users;
  std::map<std::uint64_t, std::string> computers;
  std::map<std::uint64_t, std::string> applications;
  std::map<std::uint64_t, std::string> events;
  std::map<std::uint64_t, DictionaryEntry> metadata;
  std::map<std::uint64_t, std::string> worker_servers;
  std::map<std::uint64_t, std::uint32_t> ports;
  std::map<std::uint64_t, std::uint32_t> sync_ports;
};

// The port a code stands for. Code 0 is the platform's "no port", which its
// own export shows as port 0 when the dictionary has no entry for it.
std::optional<std::uint32_t> port_number(const std::map<std::uint64_t, std::uint32_t>& ports, std::uint64_t code);

// A name a whole-value filter wants: a dictionary name matches it whole,
// letter case aside as Unicode lower-casing sees it (Cyrillic included).
// The wanted text is lowered once.
class FoldedName {
 public:
  explicit FoldedName(std::string_view wanted);
  bool matches(std::string_view name) const;

 private:
  std::string lower_;
};

// The codes, in ascending order, of the entries whose name passes `test`;
// `name_of` gives an entry's name as its records carry it, or none.
template <typename Map, typename NameOf, typename Test>
std::vector<std::uint64_t> codes_where(const Map& map, NameOf name_of, Test test) {
  std::vector<std::uint64_t> codes;
  for (const auto& [code, entry] : map) {
    if (const std::optional<std::string_view> name = name_of(entry); name && test(*name)) codes.push_back(code);
  }
  return codes;
}

// The codes whose name is `wanted` (FoldedName), and those whose name holds
// `needle` as bytes.
template <typename Map, typename NameOf>
std::vector<std::uint64_t> codes_named(const Map& map, std::string_view wanted, NameOf name_of) {
  const FoldedName folded(wanted);
  return codes_where(map, name_of, [&](std::string_view name) { return folded.matches(name); });
}
template <typename Map, typename NameOf>
std::vector<std::uint64_t> codes_holding(const Map& map, std::string_view needle, NameOf name_of) {
  return codes_where(map, name_of, [&](std::string_view name) { return name.find(needle) != std::string_view::npos; });
}

// An entry's name as its records carry it, the empty one too.
inline std::optional<std::string_view> name_of_entry(const DictionaryEntry& entry) { return entry.name; }

// {"applications":n,"computers":n,...}: the number of entries of each map.
qel_base::json::Value dictionary_sizes(const EventlogDictionary& dictionary);

}  // namespace qel_eventlog_server::format
