// Small file helpers of the store: whole-file reads and writes, file ages,
// owner tokens, and the error texts that go into messages.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "qel_keyring/error.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/data_protection.hpp"
#include "qel_platform/files.hpp"

namespace qel_keyring::detail {

// "No such file or directory (os error 2)".
std::string os_text(std::error_code error);

// A failed read or write of the store, after `step`: os_text, and for a
// refusal also how the account gets access to the machine's secrets.
KeyringError access_error(std::string_view step, std::error_code error);

// The whole file.
std::expected<qel_platform::data_protection::Bytes, std::error_code> read_file(const std::filesystem::path& path);

// Writes everything, then flushes to disk.
std::expected<void, std::error_code> write_and_sync(qel_platform::files::WriteFile& file,
                                                    std::span<const std::uint8_t> data);

// Nanoseconds since 1970 by the clock; 0 when the clock is earlier.
std::uint64_t unix_nanos(const qel_platform::Clock& clock);

// "<pid>-<nanoseconds>", the owner token of a lock.
std::string owner_token(const qel_platform::Clock& clock);

// True when the last modification can be read, is not in the future, and
// lies strictly more than `age` in the past.
bool is_older_than(const std::filesystem::path& path, std::chrono::seconds age, const qel_platform::Clock& clock);

}  // namespace qel_keyring::detail
