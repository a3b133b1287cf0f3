/*
 * Rewords the record reader's errors so that they do not repeat what was sent, and reads or
 * normalises single payload members by hand. The rewording works on the message text, so it
 * depends on the reader's exact phrases: a changed wording there would slip past the prefixes
 * tested here. invalid_record joins the cleaned text to a prefix and wraps it as an IPC error.
 */
#include "commands/payload.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace qel_executor::commands {
namespace {

constexpr std::string_view kExpected = ", expected ";

// "string \"…\"" → "string", "integer `5`" → "integer"; kinds that carry no
// value stay as they are.
std::string_view kind_only(std::string_view found) {
  for (const std::string_view kind : std::array<std::string_view, 4>{"string", "integer", "floating point", "boolean"}) {
    if (found.starts_with(kind)) return kind;
  }
  return found;
}

}  // namespace

std::string without_value(const qel_base::records::Error& error) {
  const std::string_view message = error.message;
  for (const std::string_view prefix : {std::string_view("invalid type: "), std::string_view("invalid value: ")}) {
    if (!message.starts_with(prefix)) continue;
    // Searches from the end because the quoted value may contain the same phrase: string "a,
    // expected b", expected u32 must be cut at the second one, or part of the value would stay.
    const auto expected = message.rfind(kExpected);
    if (expected == std::string_view::npos || expected < prefix.size()) break;
    const std::string_view found = message.substr(prefix.size(), expected - prefix.size());
    return std::string(prefix).append(kind_only(found)).append(message.substr(expected));
  }
  // The name of an unknown variant comes from the payload too, so it is cut out and the list of
  // expected names is kept.
  if (message.starts_with("unknown variant ")) {
    const auto expected = message.rfind(kExpected);
    if (expected != std::string_view::npos) return std::string("unknown variant").append(message.substr(expected));
  }
  // Drops whatever follows the phrase, since the parser's details may quote the input.
  if (message.starts_with("UUID parsing failed")) return "UUID parsing failed";
  return std::string(message);
}

qel_exec_proto::IpcError invalid_record(std::string type, std::string_view prefix, const qel_base::records::Error& error) {
  return qel_exec_proto::IpcError::invalid_payload(std::move(type), std::string(prefix).append(without_value(error)));
}

}  // namespace qel_executor::commands

namespace qel_executor::commands {

std::expected<std::optional<std::int64_t>, qel_exec_proto::IpcError> optional_count(const std::string& type,
                                                                                     const qel_base::json::Value& payload,
                                                                                     std::string_view key) {
  // A payload that is no object counts as having no such member, not as an error.
  if (!payload.is_object()) return std::nullopt;
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::nullopt;
  // is_number_integer also holds for unsigned numbers, so they are excluded here and get their own
  // range check below.
  if (it->is_number_integer() && !it->is_number_unsigned()) {
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::unexpected(qel_exec_proto::IpcError::invalid_payload(type, fmt::format("payload.{} must be >= 0", key)));
    return value;
  }
  // Compared as unsigned before the cast: 9223372036854775807 passes, and one more falls through
  // to the integer error instead of turning negative.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
    return static_cast<std::int64_t>(it->get<std::uint64_t>());
  }
  return std::unexpected(qel_exec_proto::IpcError::invalid_payload(type, fmt::format("payload.{} must be an integer", key)));
}

}  // namespace qel_executor::commands

namespace qel_executor::commands {

qel_base::json::Value with_unit_name(qel_base::json::Value payload, std::string_view key) {
  if (!payload.is_object()) return payload;
  const auto it = payload.find(key);
  // With key "mode", {"mode": {"fast": null}} becomes {"mode": "fast"}; a member of another shape
  // is left for the decoder to judge.
  if (it == payload.end() || !it->is_object() || it->size() != 1 || !it->begin().value().is_null()) return payload;
  // The name is copied first because the assignment below destroys the object that owns the key.
  std::string name = it->begin().key();
  *it = std::move(name);
  return payload;
}

}  // namespace qel_executor::commands
