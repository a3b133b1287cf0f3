/*
 * Replaces exact numbers behind known labels by coarse buckets, so that the text keeps the order
 * of magnitude but not the figure. quantities runs one pattern after another over the whole text,
 * each on the result of the one before, and hands every match to that field's function. Counts and
 * labels of what was changed go into the caller's stats.
 */
#include <array>
#include <limits>

#include <qel_base/unicode.hpp>

#include "contour3_detail.hpp"
#include "qel_exec_core/anonymizer/contour3.hpp"

namespace qel_exec_core::anonymizer::contour3 {

namespace {

using qel_base::regex::Captures;

// Digits that are not ASCII, or a number past 64 bits, count as 0.
std::uint64_t number_of(const Captures& captures, std::string_view text) {
  std::uint64_t value = 0;
  for (const char c : captures.name("num")->in(text)) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned overflow would wrap unnoticed: after
    // 1844674407370955161 a digit 5 still fits, a 6 makes the result 0.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

// Empty when the unit is left out, which suits neither test in duration_bucket and so ends as
// "средний".
std::string unit_of(const Captures& captures, std::string_view text) {
  const auto unit = captures.name("unit");
  return unit ? qel_base::unicode::to_lower(unit->in(text)) : std::string();
}

std::string field_text(std::string_view label, std::string_view bucket) {
  std::string out = "[";
  out.append(label).append("] ").append(bucket);
  return out;
}

// Units are told by their first letters, so full and short forms fall together, and are not
// converted: 59 seconds are quick and 60 are average; 30 minutes are average and 31 are long.
std::string_view duration_bucket(std::uint64_t num, std::string_view unit) {
  if (unit.starts_with("сек") && num < 60) return "быстрый (<60 сек)";
  if (unit.starts_with("мин") && num >= 31) return "продолжительный (>30 мин)";
  return "средний";
}

// Without a unit the match ends in the blanks after the number; they are
// kept, so that the bucket is not glued to the next word.
std::string duration(const Captures& captures, std::string_view text) {
  std::string out = field_text("длительность", duration_bucket(number_of(captures, text), unit_of(captures, text)));
  if (!captures.name("unit")) {
    const std::size_t num_end = captures.name("num")->end;
    out.append(text.substr(num_end, captures.whole().end - num_end));
  }
  return out;
}

// 100 is still small, 101 to 1000 average, 1001 large.
std::string count(const Captures& captures, std::string_view text) {
  const std::uint64_t num = number_of(captures, text);
  if (num > 1000) return field_text("количество", "значительный объём (>1000)");
  if (num <= 100) return field_text("количество", "небольшой");
  return field_text("количество", "средний");
}

// Only gigabytes can make a large base, from 11 up; a size in megabytes is average whatever its
// number.
std::string size(const Captures& captures, std::string_view text) {
  const std::string unit = unit_of(captures, text);
  const bool gigabytes = unit == "гб" || unit == "gb";
  if (gigabytes && number_of(captures, text) > 10) return field_text("размер", "крупная база (>10 ГБ)");
  return field_text("размер", "средняя база");
}

// 100 is still ordinary, 101 is high.
std::string speed(const Captures& captures, std::string_view text) {
  return field_text("скорость", number_of(captures, text) > 100 ? "высокая" : "обычная");
}

// The first three parts as written; a fourth is dropped.
std::string version(const Captures& captures, std::string_view text) {
  std::string out = "[платформа] ";
  out.append(captures.name("major")->in(text)).append(".");
  out.append(captures.name("minor")->in(text)).append(".");
  out.append(captures.name("patch")->in(text)).append("+");
  return out;
}

// The label serves the stats only; each function writes its own label into the text.
struct QuantityField {
  std::string_view label;
  const regex_pack::BuiltinRegex& pattern;
  std::string (*replacement)(const Captures&, std::string_view);
};

}  // namespace

std::string quantities(std::string_view text, StagingStats& stats) {
  const std::array<QuantityField, 5> fields = {{
      {"длительность", RE_DURATION, duration},
      {"количество", RE_COUNT, count},
      {"размер", RE_SIZE, size},
      {"скорость", RE_SPEED, speed},
      {"версия", RE_VERSION, version},
  }};
  std::string current(text);
  for (const QuantityField& field : fields) {
    // The captures hold offsets into `current`, which the lambda reads too. That works because the
    // assignment comes only after replace_matches has returned its new string.
    current = replace_matches(field.pattern, current, [&](const Captures& captures) {
      ++stats.numbers_generalized;
      // One entry for each match, so a label repeats when its field does.
      stats.metadata_fields_touched.emplace_back(field.label);
      return field.replacement(captures, current);
    });
  }
  return current;
}

}  // namespace qel_exec_core::anonymizer::contour3
