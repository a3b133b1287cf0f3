// The program-log digest behind the window's log screen: the warnings and
// errors of the last seven days read twice from the log files, masked,
// capped and grouped.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "qel_observability/log_digest.hpp"
#include "qel_platform/clock.hpp"

namespace qel_desktop::log_digest {

namespace digest = qel_observability::log_digest;

inline constexpr std::size_t kTargetChars = 256;
inline constexpr std::size_t kMessageChars = 4096;
inline constexpr std::size_t kCauseChars = 2048;
inline constexpr std::size_t kLineBytes = 262'144;
inline constexpr int kAttempts = 3;

using Mask = std::function<std::string(std::string_view)>;

// Masked, control characters made blanks, cut after `limit` characters.
std::string mask_and_cap(std::string_view text, std::size_t limit, const Mask& mask);

// One line of a log file as a digest record, or nothing when it is not a
// warning or an error in the file format.
std::optional<digest::LogRecord> record_from_line(std::string_view line, digest::LogSource source, const Mask& mask);

// What one digest run needs; tests pass their own.
struct DigestInputs {
  std::filesystem::path log_dir;
  const qel_platform::Clock& clock;
  // The masking value set of one attempt, and its change counter.
  std::function<Mask()> current_mask;
  std::function<std::uint64_t()> mask_generation;
};

// The digest, or one of the window's Russian texts.
std::expected<digest::LogDigest, std::string> build_digest(const DigestInputs& inputs);

}  // namespace qel_desktop::log_digest
