// The one way command answers are built: each writer puts one named entry
// of one value type into a JSON object (keys in byte order; a key written
// twice keeps the second value).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"

namespace qel_executor::commands::entries {

using qel_base::json::Value;

void put_entry(Value& object, std::string key, std::string value);
void put_entry(Value& object, std::string key, std::optional<std::string> value);
// Not finite is written as null, like an absent value.
void put_entry(Value& object, std::string key, std::optional<double> value);
void put_entry(Value& object, std::string key, std::vector<std::string> value);
void put_entry(Value& object, std::string key, bool value);
void put_entry(Value& object, std::string key, std::uint32_t value);
void put_entry(Value& object, std::string key, std::uint64_t value);
void put_entry(Value& object, std::string key, std::int64_t value);
void put_entry(Value& object, std::string key, std::optional<bool> value);
void put_entry(Value& object, std::string key, std::optional<std::int64_t> value);
// A string literal is a text, not a boolean.
inline void put_entry(Value& object, std::string key, const char* value) { put_entry(object, std::move(key), std::string(value)); }

// "YYYY-MM-DDTHH:MM:SS[.fff|.ffffff|.fffffffff]Z", the fraction only when
// not zero and as short as holds it exactly.
std::string utc_text(std::chrono::system_clock::time_point instant);

// `created_at`: the instant as utc_text.
void put_created_at(Value& object, std::chrono::system_clock::time_point instant);
// `source`: the value unchanged.
void put_source(Value& object, Value value);
// `size_bytes`: a number, or null.
void put_size_bytes(Value& object, std::optional<std::uint64_t> value);

}  // namespace qel_executor::commands::entries
