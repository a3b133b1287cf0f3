// The daily rolling file writer and its pieces.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "qel_observability/file.hpp"
#include "qel_platform/files.hpp"

namespace qel_observability::file::detail {

using FileTime = std::chrono::system_clock::time_point;
// A file's creation time, or nothing when it cannot be read.
using CreationTime = std::function<std::optional<FileTime>(const std::filesystem::path&)>;

inline std::optional<FileTime> creation_time(const std::filesystem::path& path) {
  return qel_platform::files::birth_time(path);
}

// Several processes append to the same day's file.
using AppendFile = qel_platform::files::AppendFile;

// Deletes the oldest files of the prefix until max_files - 1 remain.
void prune(const FileLogConfig& config, const CreationTime& creation, const TextSink& errors);

class RollingAppender final : public LineSink {
 public:
  RollingAppender(FileLogConfig config, std::shared_ptr<const qel_platform::Clock> clock, CreationTime creation,
                  TextSink errors, std::chrono::system_clock::time_point next_rollover, AppendFile file);

  void write(std::string_view line) override;

 private:
  void roll(std::chrono::system_clock::time_point now);

  FileLogConfig config_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  CreationTime creation_;
  TextSink errors_;
  std::chrono::system_clock::time_point next_rollover_;
  std::optional<AppendFile> file_;
};

std::unique_ptr<LineSink> build_rolling_appender(const FileLogConfig& config,
                                                 std::shared_ptr<const qel_platform::Clock> clock,
                                                 TextSink errors, CreationTime creation);

}  // namespace qel_observability::file::detail
