#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "qel_observability/logging_setup.hpp"

namespace qel_observability::detail {

// The file output of the set-up in the given log folder; nothing, after one
// error-stream line, when the folder is unknown or the file cannot be opened.
std::shared_ptr<NonBlockingWriter> build_file_writer(const std::optional<std::filesystem::path>& dir,
                                                     const LoggingConfig& config);

}  // namespace qel_observability::detail
