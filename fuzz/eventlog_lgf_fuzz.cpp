// The dictionary reader on arbitrary bytes: a dictionary or a parse error,
// never a crash; a dictionary it reads, written out again as a dictionary
// file, reads back the same.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "format/lgf.hpp"

namespace {

using qel_eventlog_server::format::DictionaryEntry;
using qel_eventlog_server::format::EventlogDictionary;
namespace lgf = qel_eventlog_server::format::lgf;

// A quoted text of the file: quotes inside it doubled.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  // For example, a"b is written as "a""b".
  for (const char c : text) {
    out.push_back(c);
    if (c == '"') out.push_back('"');
  }
  return out + "\"";
}

// The code is the map's key but comes last in the record, after the identifier and the name. Each
// record ends in a comma, the last one included.
void write_entries(std::string& out, int kind, const std::map<std::uint64_t, DictionaryEntry>& entries) {
  for (const auto& [code, entry] : entries) {
    out += "{" + std::to_string(kind) + "," + entry.uuid.to_string() + "," + in_quotes(entry.name) + "," +
           std::to_string(code) + "},\n";
  }
}

void write_names(std::string& out, int kind, const std::map<std::uint64_t, std::string>& names) {
  for (const auto& [code, name] : names) {
    out += "{" + std::to_string(kind) + "," + in_quotes(name) + "," + std::to_string(code) + "},\n";
  }
}

// Ports are written as bare numbers, unlike names, which are quoted.
void write_ports(std::string& out, int kind, const std::map<std::uint64_t, std::uint32_t>& ports) {
  for (const auto& [code, port] : ports) {
    out += "{" + std::to_string(kind) + "," + std::to_string(port) + "," + std::to_string(code) + "},\n";
  }
}

std::string written(const EventlogDictionary& d) {
  // The identifier can be fixed because the comparison looks only at the eight maps.
  std::string out = "1CV8LOG(ver 2.0)\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\n\n";
  // The kind number tells the parser which map a record belongs to. A map added to the dictionary
  // needs a line here and a comparison in same, or its loss would go unnoticed.
  write_entries(out, 1, d.users);
  write_names(out, 2, d.computers);
  write_names(out, 3, d.applications);
  write_names(out, 4, d.events);
  write_entries(out, 5, d.metadata);
  write_names(out, 6, d.worker_servers);
  write_ports(out, 7, d.ports);
  write_ports(out, 8, d.sync_ports);
  return out;
}

bool same_entries(const std::map<std::uint64_t, DictionaryEntry>& a, const std::map<std::uint64_t, DictionaryEntry>& b) {
  // Equal sizes are checked first, since the loop below tests only one iterator for its end.
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || i->second.name != j->second.name || i->second.uuid != j->second.uuid) return false;
  }
  return true;
}

bool same(const EventlogDictionary& a, const EventlogDictionary& b) {
  return same_entries(a.users, b.users) && same_entries(a.metadata, b.metadata) && a.computers == b.computers &&
         a.applications == b.applications && a.events == b.events && a.worker_servers == b.worker_servers &&
         a.ports == b.ports && a.sync_ports == b.sync_ports;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto dictionary = lgf::parse_lgf({reinterpret_cast<const char*>(data), size});
  if (!dictionary) {
    // Every refusal must be a format error that names its position; any other text counts as a
    // failure.
    if (!dictionary.error().text.starts_with("lgf parse failed at pos InvalidFormat(")) __builtin_trap();
    return 0;
  }
  // Dictionaries are compared and not bytes, since the maps write records in code order, whatever
  // order the input had. A written file that is refused fails as well.
  const auto again = lgf::parse_lgf(written(*dictionary));
  if (!again || !same(*again, *dictionary)) __builtin_trap();
  return 0;
}
