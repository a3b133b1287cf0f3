// The process-wide log set-up shared by the programs: one filter over the
// error stream, the caller's extra layers and the rolling log files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qel_observability/log.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/nonblocking.hpp"
#include "qel_observability/stderr_layer.hpp"
#include "qel_platform/clock.hpp"

namespace qel_observability {

struct LoggingConfig {
  // Used when the environment variable is unset, not UTF-8 or not parseable.
  std::string default_directives;
  std::string directives_env = "QEL_LOG";
  std::string file_prefix;
  std::uint64_t max_files = 7;
  // Stacked between the error stream and the file layer, in this order.
  std::vector<std::shared_ptr<Layer>> extra_layers;
  // Known values hidden in the error stream and the files, beside the
  // patterns; empty: patterns only.
  log_mask::KnownMask mask_known;
  TextSink error_stream = process_stderr();
  bool colour = colour_from_env();
  std::shared_ptr<const qel_platform::Clock> clock = qel_platform::system_clock();
};

// Keeps the file writer running; on destruction writes every queued line
// and stops its thread.
class LoggingGuard {
 public:
  LoggingGuard() = default;
  explicit LoggingGuard(std::shared_ptr<NonBlockingWriter> writer) : writer_(std::move(writer)) {}
  LoggingGuard(LoggingGuard&&) noexcept = default;
  LoggingGuard& operator=(LoggingGuard&& other) noexcept;
  LoggingGuard(const LoggingGuard&) = delete;
  LoggingGuard& operator=(const LoggingGuard&) = delete;
  ~LoggingGuard();

  bool has_file_output() const { return writer_ != nullptr; }

 private:
  void release();
  std::shared_ptr<NonBlockingWriter> writer_;
};

// The filter of the set-up: the environment's directives when usable.
Filter directives_from_env(const LoggingConfig& config);

// Builds the subscriber and installs it. An existing subscriber is kept
// silently, before any log file is opened or pruned (the guard then has no
// file output).
LoggingGuard init_logging(LoggingConfig config);

}  // namespace qel_observability
