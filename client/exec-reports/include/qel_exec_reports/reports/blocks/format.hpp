// Russian number, count and duration texts of the report's blocks, and the
// local calendar days they count.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel_exec_reports::reports::format {

// The three Russian forms of a counted word: 1, 2–4 and 5–20 of it.
struct PluralForms {
  std::string_view one;
  std::string_view few;
  std::string_view many;
};

inline constexpr PluralForms kExecutions{"выполнение", "выполнения", "выполнений"};
inline constexpr PluralForms kJobs{"задание", "задания", "заданий"};
inline constexpr PluralForms kHours{"час", "часа", "часов"};
inline constexpr PluralForms kDays{"день", "дня", "дней"};
inline constexpr PluralForms kPostings{"проведение", "проведения", "проведений"};
inline constexpr PluralForms kTimes{"раз", "раза", "раз"};
inline constexpr PluralForms kPostingsDative{"проведению", "проведениям", "проведениям"};
inline constexpr PluralForms kReports{"отчёт", "отчёта", "отчётов"};
inline constexpr PluralForms kCalls{"вызов", "вызова", "вызовов"};

std::string_view plural(std::uint64_t n, const PluralForms& forms);
// "{n} {word}".
std::string counted(std::uint64_t n, const PluralForms& forms);

// At most one decimal, halves away from zero, decimal comma, no grouping;
// "—" for a value that is not a finite number.
std::string one_decimal(double x);
// «в 2 раза», «в 5 раз», «в 1,5 раза»; "—" when not finite.
std::string times(double x);
// "меньше 1 мс", "120 мс", "2,5 с", "42 с", "1,5 мин", "2 ч".
std::string duration_us(double us);
// Digits grouped by three with a no-break space.
std::string group_thousands(std::uint64_t n);

// a + b held at the limits of the signed range.
std::int64_t saturating_add(std::int64_t a, std::int64_t b);

// Days since 1970-01-01 of the local time t + offset, or none when its date
// lies outside the years -9999..9999.
std::optional<std::int64_t> local_day(std::int64_t t, std::int32_t offset);
// "%d.%m" of a day number, or none outside the calendar's range.
std::optional<std::string> day_month(std::int64_t day);
// Local calendar days that [from, to) touches, both ends included.
std::uint32_t days_touched(std::int64_t from, std::int64_t to, std::int32_t offset);
// Distinct local days of the times, saturating.
std::uint32_t distinct_days(std::span<const std::int64_t> times, std::int32_t offset);

}  // namespace qel_exec_reports::reports::format
