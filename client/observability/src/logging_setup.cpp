/*
 * Builds the logging pipeline and ties the file writer's shutdown to a guard. init_logging puts a
 * masked stderr layer first, then the caller's extra layers, then a masked file layer if a writer
 * could be built, and installs them under one filter. The file layer and the returned guard share
 * the writer.
 */
#include "qel_observability/logging_setup.hpp"

#include <cstdlib>

#include "qel_base/unicode.hpp"
#include "qel_observability/file.hpp"
#include "qel_observability/file_layer.hpp"
#include "qel_observability/masking_layer.hpp"
#include "logging_setup_detail.hpp"

namespace qel_observability {
namespace detail {

std::shared_ptr<NonBlockingWriter> build_file_writer(const std::optional<std::filesystem::path>& dir,
                                                     const LoggingConfig& config) {
  if (!dir) {
    config.error_stream(
        "qel_observability::file: local application data folder is unknown; file output is disabled\n");
    return nullptr;
  }
  auto appender = file::build_rolling_appender(
      {.directory = *dir, .file_prefix = config.file_prefix, .max_files = config.max_files}, config.clock,
      config.error_stream);
  if (!appender) return nullptr;
  return std::make_shared<NonBlockingWriter>(std::move(appender));
}

}  // namespace detail

LoggingGuard& LoggingGuard::operator=(LoggingGuard&& other) noexcept {
  if (this != &other) {
    // The writer held so far is shut down before it is replaced; the self-assignment check keeps a
    // guard from shutting down its own.
    release();
    writer_ = std::move(other.writer_);
  }
  return *this;
}

LoggingGuard::~LoggingGuard() { release(); }

void LoggingGuard::release() {
  if (!writer_) return;
  // Held events go out before the shutdown, while the writer is still running.
  release_held_events();
  writer_->shutdown();
  writer_.reset();
}

Filter directives_from_env(const LoggingConfig& config) {
  const char* value = std::getenv(config.directives_env.c_str());
  // An unset, badly encoded or unparsable variable falls through to the default directives, which
  // must parse because nothing stands behind them.
  if (value != nullptr && qel_base::unicode::is_valid_utf8(value)) {
    if (auto filter = Filter::parse(value)) return std::move(*filter);
  }
  return Filter::parse(config.default_directives).value();
}

LoggingGuard init_logging(LoggingConfig config) {
  if (installed()) return LoggingGuard();
  std::vector<std::shared_ptr<Layer>> layers;
  layers.push_back(
      std::make_shared<MaskingLayer>(std::make_shared<StderrLayer>(config.error_stream, config.colour), config.mask_known));
  // Extra layers are added as given, without a MaskingLayer around them.
  for (auto& layer : config.extra_layers) layers.push_back(std::move(layer));
  auto writer = detail::build_file_writer(file::log_dir(), config);
  if (writer) layers.push_back(std::make_shared<MaskingLayer>(std::make_shared<FileLayer>(writer), config.mask_known));
  auto subscriber = std::make_shared<Subscriber>(directives_from_env(config), std::move(layers));
  // When installing fails, the caller gets an empty guard, whose release does nothing.
  if (!install(std::move(subscriber))) return LoggingGuard();
  return LoggingGuard(std::move(writer));
}

}  // namespace qel_observability
