/*
 * Installs a GLib log writer that picks the message and domain out of each structured record and
 * passes them to the program's logger at a matching level.
 */
#include "glib_log.hpp"

#include <mutex>
#include <string>

#include "qel_observability/log.hpp"

namespace qel_web_view {
namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel_web_view::glib";

// Returns an empty string when the key is absent or has no value.
std::string field(const GLogField* fields, gsize count, std::string_view key) {
  for (gsize i = 0; i < count; ++i) {
    if (key != fields[i].key || fields[i].value == nullptr) continue;
    const auto* text = static_cast<const char*>(fields[i].value);
    // GLib gives a negative length for zero-terminated text; otherwise the value need not be
    // terminated and the length must be used.
    return fields[i].length < 0 ? std::string(text) : std::string(text, static_cast<std::size_t>(fields[i].length));
  }
  return {};
}

GLogWriterOutput write_record(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  const std::string text = field(fields, count, "MESSAGE");
  const std::string domain = field(fields, count, "GLIB_DOMAIN");
  const std::initializer_list<log::Field> record = {{"domain", domain}, {"text", text}};
  // `level` is a set of bits that can also hold flags, so bits are tested, the most severe first.
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) != 0) {
    log::error(kTarget, "web view library error", record);
  } else if ((level & G_LOG_LEVEL_WARNING) != 0) {
    log::warn(kTarget, "web view library warning", record);
  } else if ((level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
    log::info(kTarget, "web view library message", record);
  } else {
    log::debug(kTarget, "web view library message", record);
  }
  // Tells GLib that the record is dealt with.
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

// GLib allows one writer per process.
void route_glib_log() {
  static std::once_flag once;
  std::call_once(once, [] { g_log_set_writer_func(&write_record, nullptr, nullptr); });
}

}  // namespace qel_web_view
