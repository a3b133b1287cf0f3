#include "commands/log.hpp"

#include "commands/payload.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_observability/log.hpp"
#include "qel_observability/log_mask.hpp"

namespace qel_executor::commands::log {

enum class UiLevel { Error, Warn, Info, Debug };

constexpr auto qel_record(qel_base::records::Tag<UiLevel>) {
  using namespace qel_base::records;
  return enum_record<UiLevel>("UiLevel", {{"error", UiLevel::Error}, {"warn", UiLevel::Warn}, {"info", UiLevel::Info},
                                           {"debug", UiLevel::Debug}});
}

struct LogWritePayload {
  UiLevel level = UiLevel::Info;
  std::string message;
  Value context;
};

constexpr auto qel_record(qel_base::records::Tag<LogWritePayload>) {
  using namespace qel_base::records;
  return struct_record<LogWritePayload>("LogWritePayload", required("level", &LogWritePayload::level),
                                        required("message", &LogWritePayload::message),
                                        optional("context", &LogWritePayload::context));
}

namespace {

namespace asio = boost::asio;
namespace observability = qel_observability;

// Masking reads the whole text, so a runaway record is cut once before it
// (with room for what masking changes) and once after.
constexpr std::size_t kMaskedInputBytes = 4 * kMaxTextBytes;

std::string masked(std::string_view text) {
  const std::string bounded = cap_text(text, kMaskedInputBytes);
  const std::string out = observability::log_mask::mask_text(bounded, [](std::string_view known) {
    return qel_exec_core::anonymizer::adapter_log_mask::registry().mask_line(known);
  });
  return cap_text(out);
}

observability::Level level_of(UiLevel level) {
  switch (level) {
    case UiLevel::Error: return observability::Level::Error;
    case UiLevel::Warn: return observability::Level::Warn;
    case UiLevel::Info: return observability::Level::Info;
    case UiLevel::Debug: break;
  }
  return observability::Level::Debug;
}

struct LogBody {
  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto record = qel_base::records::from_value<LogWritePayload>(with_unit_name(request.payload, "level"));
    if (!record) co_return IpcOutcome::failure(invalid_record("qel.log.write", "", record.error()));
    const std::string message = masked(record->message);
    const std::string context =
        record->context.is_null() ? std::string() : masked(qel_base::json::write_compact(record->context));
    observability::log(level_of(record->level), "qel::ui", message,
                       {{"trace_id", request.trace_id.to_string()}, {"source", "ui"}, {"context_json", context}});
    co_return IpcOutcome::ack();
  }
};

// A byte that starts a character (not a UTF-8 continuation byte).
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

std::string cap_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t end = max_bytes > kCutMark.size() ? max_bytes - kCutMark.size() : 0;
  while (end > 0 && !starts_character(text[end])) --end;
  return std::string(text.substr(0, end)).append(kCutMark);
}

std::shared_ptr<const qel_exec_proto::IpcHandler> handler() { return make_handler(LogBody{}); }

}  // namespace qel_executor::commands::log
