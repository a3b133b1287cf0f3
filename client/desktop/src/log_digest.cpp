/*
 * Turns recent log files into a digest of warnings and errors with the sensitive values masked.
 * build_digest makes an attempt with one mask, and read_once goes over the files twice: first to
 * find the recent groups, then to fill them with records. Both passes get their records from
 * record_from_line, which filters, masks and shortens a line. If the mask generation changed
 * during an attempt, its digest is thrown away and the files are read again with a new mask.
 */
#include "qel_desktop/log_digest.hpp"

#include <array>
#include <chrono>

#include "qel_base/json.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/log.hpp"
#include "qel_observability/log_digest_files.hpp"
#include "qel_observability/log_digest_support.hpp"

namespace qel_desktop::log_digest {
namespace {

namespace json = qel_base::json;
namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::logs";
constexpr std::string_view kReadFailed = "Не удалось прочитать журнал программы. Проверьте доступ к папке журналов";
constexpr std::string_view kMaskChanged =
    "Журнал не удалось подготовить: программа как раз обновляла список скрываемых значений. Повторите через "
    "несколько секунд";

// Covers codes 0 to 31 and 127 to 159, so a tab or a line break counts while the space, 32, does
// not.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

std::size_t char_count(std::string_view text) {
  std::size_t count = 0;
  // Counts characters, not bytes: "жук" counts as 3 although it takes 6 bytes in UTF-8. The loop
  // needs decode_at to move on by at least one byte.
  for (std::size_t at = 0; at < text.size(); at += qel_base::unicode::decode_at(text, at).length) ++count;
  return count;
}

// The first `limit` characters.
std::string cut_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t n = 0; n < limit && at < text.size(); ++n) at += qel_base::unicode::decode_at(text, at).length;
  return std::string(text.substr(0, at));
}

// Rebuilds the value with its strings masked at any depth. Object keys, numbers, booleans and null
// are copied as they are.
json::Value mask_values(const json::Value& value, const Mask& mask) {
  if (value.is_string()) return mask(value.get<std::string>());
  if (value.is_array()) {
    json::Value out = json::Value::array();
    for (const auto& item : value) out.push_back(mask_values(item, mask));
    return out;
  }
  if (value.is_object()) {
    json::Value out = json::Value::object();
    for (const auto& [key, item] : value.items()) out[key] = mask_values(item, mask);
    return out;
  }
  return value;
}

// Null means that the member is missing or is no string. The pointer leads into the object, so it
// is valid only while that object lives unchanged.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

// The two passes read the same bytes; a line past the limit reads as empty.
template <class Sink>
std::expected<void, std::error_code> each_line(digest::LogFile& log_file, Sink&& sink) {
  std::array<char, 8192> buffer{};
  std::string line;
  bool skipping = false;
  // The second pass gets the same open files, which the first one left at their end.
  log_file.file.rewind();
  for (;;) {
    const auto n = log_file.file.read(buffer);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    std::string_view chunk(buffer.data(), *n);
    while (!chunk.empty()) {
      const auto end = chunk.find('\n');
      const auto piece = chunk.substr(0, end == std::string_view::npos ? chunk.size() : end + 1);
      chunk.remove_prefix(piece.size());
      if (!skipping) line.append(piece);
      // The size includes the line break. Once a line is too long, its collected part is dropped
      // and the rest is skipped up to the next line break, so a huge line cannot fill the memory.
      if (line.size() > kLineBytes) {
        line.clear();
        skipping = true;
      }
      // The line goes on in the next chunk; what was collected stays in line until then.
      if (end == std::string_view::npos) continue;
      if (!skipping) sink(std::string_view(line));
      skipping = false;
      line.clear();
    }
  }
  // The last line may have no line break yet and is still passed on.
  if (!line.empty() && !skipping) sink(std::string_view(line));
  return {};
}

std::int64_t elapsed_ms(const qel_platform::Clock& clock, std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - started).count();
}

// Exactly one of the two members is set, which is why build_digest may read failure_kind without a
// check when there is no digest.
struct Attempt {
  std::optional<digest::LogDigest> digest;  // nothing after a read failure
  std::optional<std::string> failure_kind;
};

Attempt read_once(const DigestInputs& inputs, const Mask& mask) {
  const auto today = qel_base::time::civil_from_time_point(inputs.clock.now()).date;
  auto files = digest::read_recent_files(inputs.log_dir, today);
  if (!files) return {std::nullopt, files.error().code.message()};

  digest::RecentGroups recent;
  for (auto& file : *files) {
    auto read = each_line(file, [&](std::string_view line) {
      if (auto record = record_from_line(line, file.source, mask)) digest::group_records(recent, *record);
    });
    if (!read) return {std::nullopt, read.error().message()};
  }
  auto builder = digest::collect_recent(std::move(recent));
  for (auto& file : *files) {
    // The lines are parsed again instead of being kept from the first pass, so the records of all
    // files need not be held in memory. The mask must be the one used before, or a record could
    // fall into a group that the first pass did not see.
    auto read = each_line(file, [&](std::string_view line) {
      if (auto record = record_from_line(line, file.source, mask)) digest::add_record(builder, std::move(*record));
    });
    if (!read) return {std::nullopt, read.error().message()};
  }
  return {digest::support::render(std::move(builder)), std::nullopt};
}

}  // namespace

std::string mask_and_cap(std::string_view text, std::size_t limit, const Mask& mask) {
  // Masking has to come before the cut: a hidden value cut in half might no longer be recognised,
  // and its first part would show.
  const std::string masked = mask(text);
  std::string out;
  std::size_t count = 0;
  for (std::size_t at = 0; at < masked.size() && count < limit; ++count) {
    const auto decoded = qel_base::unicode::decode_at(masked, at);
    // Control characters become spaces, so a message with line breaks stays on one line. Bytes
    // that do not decode are copied unchanged.
    if (decoded.valid && is_control(decoded.code_point)) {
      out += ' ';
    } else {
      out.append(masked, at, decoded.length);
    }
    at += decoded.length;
  }
  return out;
}

std::optional<digest::LogRecord> record_from_line(std::string_view line, digest::LogSource source, const Mask& mask) {
  // A cheap test that spares most parsing work on lines of other levels. It can let a line through
  // whose message merely contains "ERROR"; the exact comparison of the level below sorts that out.
  if (line.size() < 4 || (line.find("WARN") == std::string_view::npos && line.find("ERROR") == std::string_view::npos))
    return std::nullopt;
  auto value = json::parse(qel_base::unicode::trim(line));
  if (!value || !value->is_object()) return std::nullopt;
  const auto* level = text_member(*value, "level");
  const auto* timestamp = text_member(*value, "timestamp");
  const auto* target = text_member(*value, "target");
  const auto fields = value->find("fields");
  if (!level || !timestamp || !target || fields == value->end() || !fields->is_object()) return std::nullopt;
  const auto* message = text_member(*fields, "message");
  if (!message || (*level != "WARN" && *level != "ERROR")) return std::nullopt;
  const auto time = qel_base::rfc3339::parse_time_point(*timestamp);
  if (!time) return std::nullopt;

  std::string text = mask_and_cap(*message, kMessageChars, mask);
  if (const auto error = fields->find("error"); error != fields->end() && !error->is_null()) {
    // Strings inside a structured error are masked before they are written as JSON, since escaping
    // could change them so that a mask no longer matches. mask_and_cap then masks the whole text
    // again, which also covers the object's keys.
    const std::string raw = error->is_string() ? error->get<std::string>() : json::write_compact(mask_values(*error, mask));
    const std::string cause = mask_and_cap(raw, kCauseChars, mask);
    if (!cause.empty()) {
      // The cause takes precedence and the message gives way. If the cap were 300, a cause of 40
      // characters and a separator of 2 would leave 258 for the message. std::min keeps the
      // unsigned subtraction from wrapping: when cause and separator fill the cap, the room is 0.
      const std::size_t room = kMessageChars - std::min(kMessageChars, char_count(cause) + char_count(digest::kCauseSeparator));
      text = cut_chars(text, room);
      text += digest::kCauseSeparator;
      text += cause;
    }
  }
  return digest::LogRecord{std::chrono::time_point_cast<std::chrono::nanoseconds>(*time),
                           *level == "WARN" ? digest::LogLevel::Warn : digest::LogLevel::Error, source,
                           mask_and_cap(*target, kTargetChars, mask), std::move(text)};
}

std::expected<digest::LogDigest, std::string> build_digest(const DigestInputs& inputs) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const auto started = inputs.clock.steady_now();
    // The generation must be read before the mask is taken. A change between the two then shows up
    // as a difference and costs one more attempt; in the opposite order an outdated mask could
    // pass as current.
    const auto before = inputs.mask_generation();
    auto outcome = read_once(inputs, inputs.current_mask());
    // A read failure ends the work at once; only a changed mask is worth another attempt.
    if (!outcome.digest) {
      log::warn(kTarget, "program log digest read failed",
                {{"duration_ms", elapsed_ms(inputs.clock, started)}, {"kind", *outcome.failure_kind}});
      return std::unexpected(std::string(kReadFailed));
    }
    // With generation 7 before and 8 after, the digest was made with outdated masks and may show a
    // value that is now to be hidden, so it is not returned.
    if (inputs.mask_generation() == before) {
      log::info(kTarget, "program log digest read",
                {{"duration_ms", elapsed_ms(inputs.clock, started)},
                 {"groups", outcome.digest->groups.size()},
                 {"omitted_records", outcome.digest->omitted_records}});
      return std::move(*outcome.digest);
    }
    log::warn(kTarget, "program log digest privacy mask changed", {{"duration_ms", elapsed_ms(inputs.clock, started)}});
  }
  // Reached when the masks changed during each of the kAttempts attempts; the user is asked to try
  // again in a few seconds.
  return std::unexpected(std::string(kMaskChanged));
}

}  // namespace qel_desktop::log_digest
