// What a tool caller of profile.set may write, and the texts of a refusal.
#include <algorithm>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "profile_mcp/ascii_case.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/profile_mcp/model_gate.hpp"

namespace qel_exec_core::profile_mcp::model_gate {

namespace {

constexpr std::size_t shown_keys = 10;
// shown_key counts this limit in decoded characters, not bytes.
constexpr std::size_t max_key_chars = 64;

// The match is exact and case-sensitive, so a listed key written with a capital letter counts as
// closed.
bool is_writable(std::string_view key) {
  return std::ranges::find(writable_extra_keys, key) != writable_extra_keys.end();
}

// The result points into `arguments` and is valid only while that JSON lives unchanged. It is null
// when `arguments` is not an object, or when `extra` is absent or of another type, so callers
// treat all three as nothing to look at.
const nlohmann::json* extra_object(const nlohmann::json& arguments) {
  if (!arguments.is_object()) return nullptr;
  const auto extra = arguments.find("extra");
  return extra != arguments.end() && extra->is_object() ? &*extra : nullptr;
}

bool is_ascii_case_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  return std::ranges::any_of(choices,
                             [&](std::string_view choice) { return equals_ignoring_ascii_case(text, choice); });
}

// Judges the value alone and stores nothing, so " Linux " passes for server_os and the caller
// still holds the untrimmed text. Keys without a rule of their own need only the string, blank and
// length checks.
bool passes_value_rule(std::string_view key, const nlohmann::json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  const std::string_view trimmed = qel_base::unicode::trim(text);
  // Blankness is tested on the trimmed text but length on the full text, so outer spaces use up
  // the limit.
  if (trimmed.empty() || qel_base::unicode::count_scalars(text) > max_value_chars) return false;
  if (key == "server_access_kind") return is_ascii_case_one_of(trimmed, {"ssh", "winrm"});
  if (key == "server_os") return is_ascii_case_one_of(trimmed, {"linux", "windows"});
  if (key == "dbms_kind") return db::dbms_kind_from_text(trimmed).has_value();
  return true;
}

// The first 64 characters and "…" for a longer key.
std::string shown_key(std::string_view key) {
  // `at` is a byte offset that moves by whole characters, so the cut can't split a multi-byte one.
  // A key of 64 ASCII letters ends with `at` equal to its size and is returned whole; one of 65 is
  // cut at byte 64.
  std::size_t at = 0;
  for (std::size_t taken = 0; taken < max_key_chars && at < key.size(); ++taken) {
    at += qel_base::unicode::decode_at(key, at).length;
  }
  if (at >= key.size()) return std::string(key);
  return std::string(key.substr(0, at)) + "…";
}

}  // namespace

// Names from the top level and from `extra` go into one list without a prefix, so a closed key
// present at both levels appears twice. An `extra` that is not an object adds nothing here;
// parse_patch is what refuses it.
std::vector<std::string> closed_keys(const nlohmann::json& arguments) {
  std::vector<std::string> keys;
  if (!arguments.is_object()) return keys;
  // A top-level `_meta` counts too: unlike the schema check, the gate does not set it aside.
  for (const auto& [key, value] : arguments.items()) {
    if (key != "extra") keys.push_back(key);
  }
  if (const nlohmann::json* extra = extra_object(arguments)) {
    for (const auto& [key, value] : extra->items()) {
      if (!is_writable(key)) keys.push_back(key);
    }
  }
  return keys;
}

// Doesn't ask whether a key is writable: an unknown key with a non-blank string of allowed length
// passes. closed_keys is needed beside it to catch those.
std::vector<std::string> invalid_value_keys(const nlohmann::json& arguments) {
  std::vector<std::string> keys;
  if (const nlohmann::json* extra = extra_object(arguments)) {
    for (const auto& [key, value] : extra->items()) {
      if (!passes_value_rule(key, value)) keys.push_back(key);
    }
  }
  return keys;
}

std::vector<std::string> shown_closed_keys(const std::vector<std::string>& keys) {
  std::vector<std::string> shown;
  for (std::size_t i = 0; i < keys.size() && i < shown_keys; ++i) shown.push_back(shown_key(keys[i]));
  // The last entry is a count, not a key: 13 keys give 10 names and then "и ещё 3".
  if (keys.size() > shown_keys) shown.push_back(fmt::format("и ещё {}", keys.size() - shown_keys));
  return shown;
}

std::string invalid_values_text(const std::vector<std::string>& keys) {
  return fmt::format(
      "{}: модель пишет сюда непустую строку до {} символов; server_os — linux или windows, server_access_kind — ssh "
      "или winrm, dbms_kind — PostgreSQL или MS SQL Server",
      fmt::join(keys, ", "), max_value_chars);
}

}  // namespace qel_exec_core::profile_mcp::model_gate
