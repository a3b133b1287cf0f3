/*
 * Parses one record starting at a given offset of a larger text. The header is first cut at its
 * delimiters, then its time and duration are read and checked, and the rest is left to the
 * property tokenizer, which starts after the comma behind the level. Each step returns its failure
 * at once, so the first problem in header order is the one reported. The caller supplies the hour,
 * since the record itself holds only minutes, seconds and a fraction.
 */
#include "format/parser.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "format/byte_search.hpp"
#include "format/tokenizer.hpp"
#include "format/utf8_prefix.hpp"

namespace qel_techlog_server::format::parser {

namespace {

using Kind = RecordError::Kind;

// Digits with one optional leading plus sign; no sign alone, no overflow.
template <typename Number>
[[gnu::always_inline]] inline std::optional<Number> read_unsigned(std::string_view text) {
  // One sign is dropped, so "+5" gives 5, while "+" ends up empty and "++5" fails on the second
  // sign.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Times and durations are short: up to this many digits nothing overflows.
  if (text.size() <= std::numeric_limits<Number>::digits10) {
    Number value = 0;
    for (const char c : text) {
      if (c < '0' || c > '9') return std::nullopt;
      value = static_cast<Number>(value * 10 + static_cast<Number>(c - '0'));
    }
    return value;
  }
  // A longer text can still fit, such as 4294967295 or a zero-padded number in 32 bits, so
  // from_chars decides about overflow.
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  Number value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool valid_time(std::uint32_t minute, std::uint32_t second, std::uint32_t micro) {
  // Widened before multiplying: in 32 bits, 4294968 µs would wrap around to 704 ns and pass as
  // valid.
  const std::uint64_t nanos = std::uint64_t{micro} * 1000;
  if (minute >= 60 || second >= 60) return false;
  // A leap second stretches second 59 to just under two seconds.
  return nanos < 1'000'000'000 || (second == 59 && nanos <= 1'999'999'999);
}

// Logs of older platforms write the fraction with four digits; the fraction
// and the duration are then counted in units of 100 µs, not in µs.
std::uint32_t time_unit_us(std::string_view fraction_text) {
  // The length alone is not enough: "+123" has four characters and is a readable number, but
  // counts as 123 µs.
  const bool four_digits = fraction_text.size() == 4 &&
                           std::all_of(fraction_text.begin(), fraction_text.end(), [](char c) { return c >= '0' && c <= '9'; });
  return four_digits ? 100 : 1;
}

struct Header {
  timestamp::LocalDateTime datetime;
  std::uint64_t duration_us = 0;
  std::size_t event_comma = 0;  // the comma after the duration
};

// The delimiters of the header, each the text's size when missing (and so
// every one after it).
struct Cuts {
  std::size_t dash = 0;
  std::size_t duration_comma = 0;
  std::size_t level_comma = 0;
  std::size_t props_comma = 0;

  // Every delimiter found, and the header before the properties UTF-8: then
  // each of its pieces is UTF-8 too, since they are split at ASCII bytes.
  bool whole_header_text = false;
};

// Each search starts behind the delimiter found before it. With position 0,
// "12:34.567890-15,CALL,2," gives 12, 15, 20 and 22. A delimiter that is not found stops the later
// searches, and the UTF-8 check then falls to the readers of the single pieces.
Cuts cut_header(std::string_view text, std::size_t position) {
  Cuts cuts;
  const std::size_t size = text.size();
  cuts.dash = find_any_of<'-'>(text, position);
  cuts.duration_comma = cuts.dash == size ? size : find_any_of<','>(text, cuts.dash + 1);
  cuts.level_comma = cuts.duration_comma == size ? size : find_any_of<','>(text, cuts.duration_comma + 1);
  cuts.props_comma = cuts.level_comma == size ? size : find_any_of<','>(text, cuts.level_comma + 1);
  cuts.whole_header_text = cuts.props_comma != size && valid_utf8(text.substr(position, cuts.props_comma - position));
  return cuts;
}

std::expected<Header, std::string> read_time(std::string_view text, std::size_t position, const Cuts& cuts,
                                             timestamp::LocalDateTime file_hour) {
  const std::size_t dash = cuts.dash;
  if (dash == text.size()) return std::unexpected("отсутствует разделитель `-` после времени");
  const std::size_t comma = cuts.duration_comma;
  if (comma == text.size()) return std::unexpected("отсутствует разделитель `,` после длительности");
  const std::string_view time = text.substr(position, dash - position);
  const std::string_view duration = text.substr(dash + 1, comma - dash - 1);
  // Without the check of the whole header, each piece is checked here, before the messages below
  // quote parts of it.
  if (!cuts.whole_header_text) {
    if (!valid_utf8(time)) return std::unexpected("временной префикс не UTF-8");
    if (!valid_utf8(duration)) return std::unexpected("длительность не UTF-8");
  }

  // The time is short: searched in place, not by a library call.
  const std::size_t colon = find_any_of<':'>(time, 0);
  if (colon == time.size()) return std::unexpected(fmt::format("no ':' in {}", time));
  const std::string_view rest = time.substr(colon + 1);
  const std::size_t dot = find_any_of<'.'>(rest, 0);
  if (dot == rest.size()) return std::unexpected(fmt::format("no '.' in {}", time));
  const std::string_view minute_text = time.substr(0, colon);
  const std::string_view second_text = rest.substr(0, dot);
  const std::string_view micro_text = rest.substr(dot + 1);
  const auto minute = read_unsigned<std::uint32_t>(minute_text);
  if (!minute) return std::unexpected(fmt::format("minute={}", minute_text));
  const auto second = read_unsigned<std::uint32_t>(second_text);
  if (!second) return std::unexpected(fmt::format("second={}", second_text));
  const auto fraction = read_unsigned<std::uint32_t>(micro_text);
  if (!fraction) return std::unexpected(fmt::format("microsec={}", micro_text));
  // The unit comes from the text, as the number no longer shows its length: 0123 means 12300 µs,
  // but 123 means 123 µs.
  const std::uint32_t unit_us = time_unit_us(micro_text);
  const std::uint32_t micro = *fraction * unit_us;  // four digits stay below 10^6
  if (!valid_time(*minute, *second, micro)) {
    return std::unexpected(fmt::format("hms_micro({},{},{})", *minute, *second, micro));
  }
  const auto duration_units = read_unsigned<std::uint64_t>(duration);
  // Dividing the limit instead of multiplying the duration keeps the test itself from overflowing;
  // with unit 100 the largest accepted count is 184467440737095516.
  if (!duration_units || *duration_units > std::numeric_limits<std::uint64_t>::max() / unit_us) {
    return std::unexpected(fmt::format("duration={}", duration));
  }

  // The checks above bound both values: at most 3599 seconds into the hour, and at most 1999999000
  // ns, which fits 32 bits even in a leap second.
  const auto datetime = timestamp::record_datetime(file_hour, *minute * 60 + *second, micro * 1000);
  return Header{datetime, *duration_units * unit_us, comma};
}

}  // namespace

std::string RecordError::to_string() const {
  switch (kind) {
    case Kind::Timestamp:
      return fmt::format("invalid timestamp at offset {}: {}", position,
                         timestamp::TimestampError{timestamp::TimestampError::Kind::BadTimestamp, message}.to_string());
    case Kind::Record:
      return fmt::format("invalid record at offset {}: {}", position, message);
    case Kind::Tokenizer:
      return fmt::format("tokenizer failure at offset {}: {}", position, message);
  }
  return message;
}

std::expected<void, RecordError> parse_record_into(std::string_view text, std::size_t position,
                                                   timestamp::LocalDateTime file_hour, TechlogRecord& record) {
  const Cuts cuts = cut_header(text, position);
  auto header = read_time(text, position, cuts, file_hour);
  if (!header) {
    // A missing dash also sets duration_comma to the size, so one test covers both ways the text
    // can end early. A bad number between delimiters that were found gives false.
    const bool ran_out = cuts.duration_comma == text.size();
    return std::unexpected(RecordError{Kind::Timestamp, position, std::move(header.error()), ran_out});
  }

  const std::size_t event_start = header->event_comma + 1;
  const std::size_t level_comma = cuts.level_comma;
  if (level_comma == text.size()) return std::unexpected(RecordError{Kind::Record, position, "no `,` after event name", true});
  const std::string_view event = text.substr(event_start, level_comma - event_start);
  if (!cuts.whole_header_text && !valid_utf8(event)) {
    return std::unexpected(RecordError{Kind::Record, position, "event name not UTF-8"});
  }
  const std::size_t props_comma = cuts.props_comma;
  if (props_comma == text.size()) return std::unexpected(RecordError{Kind::Record, position, "no `,` after level", true});
  const std::string_view level = text.substr(level_comma + 1, props_comma - level_comma - 1);
  if (!cuts.whole_header_text && !valid_utf8(level)) {
    return std::unexpected(RecordError{Kind::Record, position, "level not UTF-8"});
  }

  // The record is first written here, so a header error leaves it as it was. A tokenizer error
  // comes later, when the new header fields are already stored.
  record.datetime = header->datetime;
  record.duration_us = header->duration_us;
  // A reused record that already holds this event keeps its name and kind.
  if (record.event_name.text() != event) record.event_name.assign(event);
  record.level.assign(level);
  const std::size_t props_start = props_comma + 1;
  auto end = tokenize_properties(text, props_start, record);
  // Tokenizer errors carry the offset where the properties start; header errors carry the start of
  // the record.
  if (!end) return std::unexpected(RecordError{Kind::Tokenizer, props_start, std::move(end.error())});
  // Counted from the record's start, header included, so position plus consumed is the offset the
  // tokenizer returned.
  record.consumed = *end - position;
  return {};
}

std::expected<TechlogRecord, RecordError> parse_record(std::string_view text, std::size_t position,
                                                       timestamp::LocalDateTime file_hour) {
  // Starts from a fresh record, so nothing from an earlier parse or a failed one reaches the
  // caller.
  TechlogRecord record;
  if (auto parsed = parse_record_into(text, position, file_hour, record); !parsed) {
    return std::unexpected(std::move(parsed.error()));
  }
  return record;
}

}  // namespace qel_techlog_server::format::parser
