/*
 * Formats an event as a line of text and hands it to a sink, by default the process's error
 * stream. The time and level come first, then the spans with their fields, the target, the message
 * and the event's fields. Messages and text values have their control characters escaped, and
 * sensitive values are hidden. Colour adds only escape sequences, so the text is the same without
 * it.
 */
#include "qel_observability/stderr_layer.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/masking_layer.hpp"
#include "qel_platform/process.hpp"

namespace qel_observability {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";

std::string_view level_colour(Level level) {
  switch (level) {
    case Level::Trace: return "\x1b[35m";
    case Level::Debug: return "\x1b[34m";
    case Level::Info: return "\x1b[32m";
    case Level::Warn: return "\x1b[33m";
    case Level::Error: return "\x1b[31m";
  }
  return "";
}

class Painter {
 public:
  Painter(std::string& out, bool colour) : out_(out), colour_(colour) {}
  void put(std::string_view text, std::string_view style) {
    if (colour_) out_.append(style);
    out_.append(text);
    // Resetting after each piece keeps its style from running on into the next.
    if (colour_) out_.append(kReset);
  }
  void put(std::string_view text) { out_.append(text); }

 private:
  std::string& out_;
  bool colour_;
};

// Quotes and line ends as escapes, and every other control or format
// character as \u{…}, so that a line stays one line of text.
std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  // Runs last, over the finished text: the short escapes added above are printable by now and pass
  // unchanged.
  return qel_base::unicode::escape_controls(out + "\"");
}

std::string value_text(const Field& field) {
  // A sensitive name hides the value whatever its type, unless is_hidden_secret accepts the field,
  // which then prints as it stands.
  if (log_mask::is_sensitive_field(field.name) && !is_hidden_secret(field)) return "***";
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return quoted_text(v);
        } else if constexpr (std::is_same_v<T, DebugText>) {
          return qel_base::unicode::escape_controls(v.text);
        } else {
          return fmt::format("{}", v);
        }
      },
      field.value);
}

// The first separator is empty inside a span's braces and a space after the message; later fields
// get a space in both cases.
void put_fields(Painter& p, std::span<const Field> fields, std::string_view first_separator) {
  std::string_view separator = first_separator;
  for (const auto& field : fields) {
    p.put(separator);
    p.put(field.name, kItalic);
    p.put("=");
    p.put(value_text(field));
    separator = " ";
  }
}

// A span "outer" with the field id=1 followed by a span "inner" without fields gives
// "outer{id=1}:inner: ".
void put_spans(Painter& p, std::span<const std::shared_ptr<const SpanData>> spans) {
  for (const auto& span : spans) {
    p.put(span->name, kBold);
    if (!span->fields.empty()) {
      p.put("{");
      put_fields(p, span->fields, "");
      p.put("}");
    }
    p.put(":");
  }
  if (!spans.empty()) p.put(" ");
}

}  // namespace

TextSink process_stderr() {
  return [](std::string_view text) {
    // Being static, the mutex is shared by all sinks made here, so lines from different layers do
    // not mix.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

bool colour_for(bool terminal, const char* no_color) {
  if (!terminal) return false;
  // NO_COLOR turns colour off when it holds text such as "1"; unset, empty or not valid UTF-8, it
  // leaves colour on.
  return no_color == nullptr || *no_color == '\0' || !qel_base::unicode::is_valid_utf8(no_color);
}

bool colour_from_env() { return colour_for(qel_platform::process::stderr_is_terminal(), std::getenv("NO_COLOR")); }

StderrLayer::StderrLayer() : StderrLayer(process_stderr(), colour_from_env()) {}

StderrLayer::StderrLayer(TextSink sink, bool colour) : sink_(std::move(sink)), colour_(colour) {}

void StderrLayer::on_event(const Event& event) { sink_(format(event, colour_)); }

std::string StderrLayer::format(const Event& event, bool colour) {
  std::string out;
  Painter p(out, colour);
  p.put(qel_base::time::format_log_ts(event.time), kDim);
  p.put(" ");
  // The name is padded before it is coloured, so the escape bytes do not count towards the five
  // columns.
  p.put(fmt::format("{:>5}", level_name(event.level)), level_colour(event.level));
  p.put(" ");
  put_spans(p, event.spans);
  p.put(event.target, kDim);
  p.put(": ");
  p.put(qel_base::unicode::escape_controls(event.message));
  put_fields(p, event.fields, " ");
  p.put("\n");
  return out;
}

}  // namespace qel_observability
