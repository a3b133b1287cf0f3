// Human-readable log lines on the error stream.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "qel_observability/log.hpp"

namespace qel_observability {

// Receives whole texts, each written at once so that lines of several
// threads never interleave.
using TextSink = std::function<void(std::string_view text)>;

// The process's error stream.
TextSink process_stderr();

// Colours only on a terminal, and there unless NO_COLOR is set to a
// non-empty valid UTF-8 text: a log read from a file or a pipe holds no
// escape codes.
bool colour_for(bool terminal, const char* no_color);
// The same for this process's error stream and environment.
bool colour_from_env();

// "2025-03-07T10:00:00.123456Z  INFO outer{id=7}:inner: qel::ipc: message key=value"
class StderrLayer final : public Layer {
 public:
  StderrLayer();
  StderrLayer(TextSink sink, bool colour);

  void on_event(const Event& event) override;

  static std::string format(const Event& event, bool colour);

 private:
  TextSink sink_;
  bool colour_;
};

}  // namespace qel_observability
