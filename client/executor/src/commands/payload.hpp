// Payload refusals that never carry the refused value: payloads may hold
// passwords and keys, and a refusal reaches the log, the trace ring and the
// window.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/records.hpp"
#include "qel_exec_proto/ipc.hpp"

namespace qel_executor::commands {

// The reader's description with every quoted value left out:
// `invalid type: string, expected u32` for `invalid type: string "s3cr3t", expected u32`.
std::string without_value(const qel_base::records::Error& error);

// invalid payload "<prefix><description without the value>".
qel_exec_proto::IpcError invalid_record(std::string type, std::string_view prefix, const qel_base::records::Error& error);

}  // namespace qel_executor::commands

namespace qel_executor::commands {

// An optional non-negative integer member read by hand: absent or null is
// none; a negative one fails "payload.{} must be >= 0", anything else that
// is no integer of the signed 64-bit range "payload.{} must be an integer".
std::expected<std::optional<std::int64_t>, qel_exec_proto::IpcError> optional_count(const std::string& type,
                                                                                     const qel_base::json::Value& payload,
                                                                                     std::string_view key);

}  // namespace qel_executor::commands

namespace qel_executor::commands {

// A unit-only enumeration may also come as an object whose only member is
// its name with the value null; the member `key` of an object payload is
// given back in the plain text form.
qel_base::json::Value with_unit_name(qel_base::json::Value payload, std::string_view key);

}  // namespace qel_executor::commands
