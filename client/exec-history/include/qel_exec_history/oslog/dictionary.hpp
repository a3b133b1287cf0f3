// The built-in dictionary that explains notable system-log events in Russian.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog {

struct Entry {
  std::string source;
  std::optional<std::string> channel;
  std::optional<std::uint32_t> code;
  std::vector<std::string> matches;
  std::vector<std::string> any;
  std::string title;
  std::string hint;
  // The level of a moment made from an information line this entry
  // explains; without it the entry leaves information lines unread.
  std::optional<OsEventLevel> info_as;
};

struct File {
  std::vector<Entry> windows;
  std::vector<Entry> linux_entries;  // the `linux` list
};

// The text compiled into the program.
std::string_view builtin_dictionary();
std::expected<File, std::string> parse_dictionary(std::string_view text);
bool rule_matches(const OsEvent& event, const Entry& entry);
// The matching entry of highest weight; the later one among equals.
const Entry* lookup_entry(const File& file, const OsEvent& event);

}  // namespace qel_exec_history::oslog
