// At every start of collector mode: a staged copy of the program compares
// itself with the program folder's copy and, when that one is newer, copies
// it over its own image and exits so that the scheduler starts the new one.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "qel_metrics_store/error.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_executor::collector::update {

enum class SelfUpdateDecision : std::uint8_t {
  StandAside = 0,
  NoSource = 1,
  SameBinary = 2,
  VersionUnknown = 3,
  UpToDate = 4,
  Replace = 5,
  ReplaceFailed = 6,
};

// The variant name, as written to the log field `decision`.
std::string_view to_string(SelfUpdateDecision decision);

struct SelfUpdateContext {
  std::filesystem::path own_image;
  std::string own_version;
  std::optional<std::filesystem::path> program_dir;
  std::optional<std::filesystem::path> store_path;
  std::int64_t now = 0;
};

SelfUpdateDecision check_program_dir(const std::optional<std::filesystem::path>& program_dir,
                                     const std::optional<std::filesystem::path>& store_path, std::int64_t now);
SelfUpdateDecision self_update_from_program_dir(const SelfUpdateContext& context);

// The last word of the first non-empty line the binary prints for
// --version, when it is a dotted version; none otherwise.
std::optional<std::string> program_dir_version(const std::filesystem::path& binary);
std::optional<std::string> version_from_output(std::string_view out);

// Copies `source` over `target`; when the target is busy (a running image)
// it is renamed aside to the ".old" name first and the copy is tried again.
std::expected<void, std::error_code> copy_binary_over(const std::filesystem::path& source,
                                                      const std::filesystem::path& target);

qel_metrics_store::StoreResult<void> self_update_moment(qel_metrics_store::MetricsStore& store,
                                                        std::string_view own_version, std::string_view new_version,
                                                        std::int64_t now);

}  // namespace qel_executor::collector::update
