/*
 * Turns event levels and log-read errors into text, and matches an event's source against a
 * pattern.
 */
#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog {

namespace {

// Changes only A to Z; bytes of other letters pass through, so letters outside ASCII match only in
// the same case.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string_view level_text(OsEventLevel level) {
  switch (level) {
    case OsEventLevel::Critical: return "critical";
    case OsEventLevel::Error: return "error";
    case OsEventLevel::Warning: return "warning";
    case OsEventLevel::Info: return "info";
  }
  // Only a value outside the four levels gets here.
  return "error";
}

std::string OsLogError::text() const {
  switch (kind_) {
    case Kind::Store: return text_;
    case Kind::SourceUnavailable: return "system log source unavailable: " + text_;
    case Kind::ReadFailed: return "system log read failed: " + text_;
    case Kind::TimedOut: return "system log read timed out after " + text_;
  }
  return text_;
}

bool source_matches(std::string_view pattern, std::string_view source) {
  // Only a trailing star is special: "disk*" leaves the prefix "disk" and matches "Disk7", while a
  // lone "*" leaves an empty prefix and matches every source.
  if (pattern.ends_with('*')) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    return source.size() >= prefix.size() && equal_ascii_case(source.substr(0, prefix.size()), prefix);
  }
  return equal_ascii_case(pattern, source);
}

}  // namespace qel_exec_history::oslog
