/*
 * Reads names out of log data: the process kind from a directory name and the infobase from a
 * process name, using the configured infobase rules. Results are views, not copies, so the text
 * behind them must stay alive.
 */
#include "grouping/naming.hpp"

#include <algorithm>

#include "grouping/rules.hpp"
#include "qel_base/unicode.hpp"

namespace qel_techlog_server::grouping::naming {
namespace {

constexpr std::size_t guid_length = 36;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_guid(std::string_view text) {
  if (text.size() != guid_length) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash_place ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

// `rphost_1234` gives `rphost`; a name without an underscore is returned whole.
std::string_view process_kind(std::string_view process_dir) { return process_dir.substr(0, process_dir.find('_')); }

std::optional<std::string_view> call_infobase(std::string_view process_kind,
                                              std::optional<std::string_view> process_name) {
  const auto& rules = grouping::rules().infobase;
  if (process_kind != rules.process || !process_name) return std::nullopt;
  auto value = qel_base::unicode::trim(*process_name);
  // Background jobs write the infobase followed by "_" and their GUID; the
  // value is not trimmed again after the tail goes.
  if (value.size() > guid_length && value[value.size() - guid_length - 1] == '_' &&
      is_guid(value.substr(value.size() - guid_length))) {
    // Removes 37 characters, the GUID and its underscore: `base_` and a GUID leave `base`.
    value.remove_suffix(guid_length + 1);
  }
  // Tested after the tail is gone, so a value of only an underscore and a GUID gives none, as does
  // a service mark that carried a tail.
  if (value.empty() || std::ranges::find(rules.service_marks, value) != rules.service_marks.end()) return std::nullopt;
  return value;
}

}  // namespace qel_techlog_server::grouping::naming
