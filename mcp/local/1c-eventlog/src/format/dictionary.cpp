/*
 * Helpers over the code tables of an event log: entry counts, name matching without regard to
 * case, and port lookup.
 */
#include "format/dictionary.hpp"

#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format {

qel_base::json::Value dictionary_sizes(const EventlogDictionary& d) {
  return {{"users", d.users.size()},     {"computers", d.computers.size()},
          {"applications", d.applications.size()}, {"events", d.events.size()},
          {"metadata", d.metadata.size()}, {"worker_servers", d.worker_servers.size()},
          {"ports", d.ports.size()},     {"sync_ports", d.sync_ports.size()}};
}

FoldedName::FoldedName(std::string_view wanted) : lower_(qel_base::unicode::to_lower(wanted)) {}

// Only `name` is lowered here; the constructor has already lowered the wanted text with the same
// function, so the two compare directly.
bool FoldedName::matches(std::string_view name) const { return qel_base::unicode::to_lower(name) == lower_; }

std::optional<std::uint32_t> port_number(const std::map<std::uint64_t, std::uint32_t>& ports, std::uint64_t code) {
  // The table comes first, so an entry stored for code 0 overrides the default of 0.
  if (const auto found = ports.find(code); found != ports.end()) return found->second;
  if (code == 0) return 0;
  return std::nullopt;
}

}  // namespace qel_eventlog_server::format
