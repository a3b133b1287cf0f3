// The infobases whose event logs the event-log history reads, their labels,
// and why marked infobases could not be used.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qel_base/json.hpp"

namespace qel_exec_history::eventlog_history {

struct EventlogInfobase {
  std::string id;  // may be empty
  std::string name;
  std::string label;
  std::string eventlog_path;
  friend bool operator==(const EventlogInfobase&, const EventlogInfobase&) = default;
};

struct SkipReasons {
  bool no_directory = false;
  bool no_name = false;
  friend bool operator==(const SkipReasons&, const SkipReasons&) = default;
};

// "no_directory", "no_name" or both joined by ",".
std::string skip_reasons_text(const SkipReasons& reasons);
std::string unusable_reasons_text(bool no_directory, bool no_name);
// Unknown and empty parts are ignored.
SkipReasons parse_unusable_reasons(std::string_view text);

// The label inside eventlog.‹label›.‹field›.
std::optional<std::string> series_label_of_key(std::string_view key);

}  // namespace qel_exec_history::eventlog_history

namespace qel_exec_history::eventlog_history::bases {

struct NoneMarked {};
struct NoneUsable {
  SkipReasons reasons;
};
using Listing = std::variant<std::vector<EventlogInfobase>, NoneMarked, NoneUsable>;

// The profile's `infobases` array walked in order; logs every skipped entry.
Listing list(const qel_base::json::Value& infobases);

}  // namespace qel_exec_history::eventlog_history::bases
