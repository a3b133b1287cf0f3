/*
 * Reads a date-time in one pass from left to right, driven by a table of fields: a number, its
 * range check, then the separator, six times over. After that nothing may be left in the text, and
 * make_datetime has the last word on whether the date exists. The first failure ends the reading
 * and its text becomes the error.
 */
#include "tools/datetime_text.hpp"

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel_eventlog_server::tools {

namespace {

constexpr std::string_view kOutOfRange = "input is out of range";
constexpr std::string_view kInvalid = "input contains invalid characters";
constexpr std::string_view kTooShort = "premature end of input";
constexpr std::string_view kTrailing = "trailing input";

// `max_digits` is a ceiling, not a fixed width: 2024-1-5T7:3:9 is read like its zero-padded form.
struct Field {
  std::size_t max_digits;
  unsigned min;
  unsigned max;
  char separator_after;  // '\0' for the last field
};

// Year, month, day, hour, minute, second. The day's upper bound here is the
// longest month; the calendar check follows once every field is known. 60
// seconds pass here and fail there, as a leap second has no naive form.
constexpr std::array<Field, 6> kFields{{
    {4, 0, 9999, '-'},
    {2, 1, 12, '-'},
    {2, 1, 31, 'T'},
    {2, 0, 23, ':'},
    {2, 0, 59, ':'},
    {2, 0, 60, '\0'},
}};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // Takes digits up to the field's width and leaves the rest for the next step: in 20245-01 the
  // year is 2024 and the separator check then fails on the 5. The width also keeps `value` at 9999
  // or less, so it cannot overflow.
  std::expected<unsigned, std::string_view> number(const Field& field) {
    if (pos_ == text_.size()) return std::unexpected(kTooShort);
    unsigned value = 0;
    std::size_t digits = 0;
    while (digits < field.max_digits && pos_ < text_.size() && is_digit(text_[pos_])) {
      value = value * 10 + static_cast<unsigned>(text_[pos_] - '0');
      ++pos_;
      ++digits;
    }
    if (digits == 0) return std::unexpected(kInvalid);
    if (value < field.min || value > field.max) return std::unexpected(kOutOfRange);
    return value;
  }

  // The position moves only on a match. Text that ends here is reported as too short, not as an
  // invalid character.
  std::expected<void, std::string_view> literal(char expected) {
    if (pos_ == text_.size()) return std::unexpected(kTooShort);
    if (text_[pos_] != expected) return std::unexpected(kInvalid);
    ++pos_;
    return {};
  }

  bool at_end() const { return pos_ == text_.size(); }

 private:
  // A view, not a copy: the caller's text must outlive the scanner.
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::expected<format::NaiveDateTime, std::string> parse_argument_datetime(std::string_view text) {
  Scanner scanner(text);
  std::array<unsigned, kFields.size()> values{};
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    auto value = scanner.number(kFields[i]);
    if (!value) return std::unexpected(std::string(value.error()));
    values[i] = *value;
    if (kFields[i].separator_after != '\0') {
      if (auto sep = scanner.literal(kFields[i].separator_after); !sep) return std::unexpected(std::string(sep.error()));
    }
  }
  // Checked before the calendar, so a trailing Z or a third digit in the seconds is reported as
  // trailing input even when the date does not exist.
  if (!scanner.at_end()) return std::unexpected(std::string(kTrailing));
  auto datetime = format::make_datetime(values[0], values[1], values[2], values[3], values[4], values[5]);
  // Catches what single-field ranges let through, such as 30 February, where the day is within 1
  // to 31.
  if (!datetime) return std::unexpected(std::string(kOutOfRange));
  return *datetime;
}

}  // namespace qel_eventlog_server::tools
