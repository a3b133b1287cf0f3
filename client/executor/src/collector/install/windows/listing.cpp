// Reading the verbose listing of `schtasks /Query`, in English or Russian.
#include <algorithm>
#include <array>
#include <charconv>

#include <fmt/format.h>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_executor/collector/install/windows.hpp"

namespace qel_executor::collector::install::windows {
namespace {

struct Label {
  std::string_view english;
  std::string_view russian;
};

constexpr Label kTaskNameLabel{"TaskName", "Имя задачи"};
constexpr Label kStatus{"Status", "Состояние"};
constexpr Label kRunAs{"Run As User", "Запуск от имени"};
constexpr Label kLogonMode{"Logon Mode", "Режим входа в систему"};
constexpr Label kLastRun{"Last Run Time", "Время прошлого запуска"};
constexpr Label kLastResult{"Last Result", "Прошлый результат"};
constexpr Label kTaskToRun{"Task To Run", "Задача для выполнения"};

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n\v\f") - first + 1);
}

std::optional<std::string> field(std::string_view listing, const Label& label) {
  while (!listing.empty()) {
    const auto end = listing.find('\n');
    auto line = listing.substr(0, end);
    listing = end == std::string_view::npos ? std::string_view{} : listing.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto name = trim(line.substr(0, colon));
    const auto value = trim(line.substr(colon + 1));
    if (name != label.english && name != label.russian) continue;
    if (value.empty() || value == "N/A" || value == "Н/Д") continue;
    return std::string(value);
  }
  return std::nullopt;
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  }
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// One format of the "Last Run Time" value: d, m, Y, H, I (12-hour), M, S
// and p (AM/PM) take numbers or the marker, other characters match
// themselves; the whole text must be used.
std::optional<Civil> read_format(std::string_view text, std::string_view format) {
  Civil civil;
  std::optional<bool> pm;
  bool twelve = false;
  for (const char letter : format) {
    if (letter == 'p') {
      if (text.size() < 2) return std::nullopt;
      const auto marker = text.substr(0, 2);
      if (marker == "AM" || marker == "am") pm = false;
      else if (marker == "PM" || marker == "pm") pm = true;
      else return std::nullopt;
      text.remove_prefix(2);
      continue;
    }
    if (std::string_view("dmYHIMS").find(letter) == std::string_view::npos) {
      if (text.empty() || text[0] != letter) return std::nullopt;
      text.remove_prefix(1);
      continue;
    }
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + std::min<std::size_t>(text.size(), letter == 'Y' ? 4 : 2), value);
    if (error != std::errc{}) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    switch (letter) {
      case 'd': civil.day = value; break;
      case 'm': civil.month = value; break;
      case 'Y': civil.year = value; break;
      case 'H': civil.hour = value; break;
      case 'I': civil.hour = value; twelve = true; break;
      case 'M': civil.minute = value; break;
      default: civil.second = value; break;
    }
  }
  if (!text.empty()) return std::nullopt;
  if (twelve) {
    if (!pm || civil.hour < 1 || civil.hour > 12) return std::nullopt;
    civil.hour = civil.hour % 12 + (*pm ? 12 : 0);
  }
  if (civil.month < 1 || civil.month > 12 || civil.day < 1 ||
      static_cast<unsigned>(civil.day) > qel_base::time::days_in_month(civil.year, static_cast<unsigned>(civil.month)) ||
      civil.hour > 23 || civil.minute > 59 || civil.second > 59) {
    return std::nullopt;
  }
  return civil;
}

std::optional<std::int64_t> last_run(std::string_view value, const qel_exec_core::ZoneOffsetAt& zone) {
  constexpr std::array<std::string_view, 5> kFormats{"d.m.Y H:M:S", "m/d/Y I:M:S p", "m/d/Y H:M:S", "d/m/Y H:M:S", "Y-m-d H:M:S"};
  for (const auto format : kFormats) {
    const auto civil = read_format(trim(value), format);
    if (!civil) continue;
    if (civil->year < 2000) return std::nullopt;
    return qel_exec_core::parse_local_time(fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}", civil->year, civil->month,
                                                       civil->day, civil->hour, civil->minute, civil->second),
                                           zone);
  }
  return std::nullopt;
}

// ".exe" followed by the end or by white space, without regard to ASCII case.
std::string executable_of(std::string_view value) {
  if (value.starts_with('"')) {
    if (const auto close = value.find('"', 1); close != std::string_view::npos) return std::string(value.substr(1, close - 1));
  }
  for (std::size_t at = 0; at + 4 <= value.size(); ++at) {
    const auto piece = value.substr(at, 4);
    const bool exe = piece[0] == '.' && (piece[1] | 0x20) == 'e' && (piece[2] | 0x20) == 'x' && (piece[3] | 0x20) == 'e';
    if (!exe) continue;
    const auto rest = value.substr(at + 4);
    if (rest.empty() || qel_base::unicode::is_white_space(qel_base::unicode::decode_at(rest, 0).code_point)) return std::string(value.substr(0, at + 4));
  }
  return std::string(value);
}

}  // namespace

std::expected<TaskStatus, CollectorTaskError> parse_query_answer(std::string_view listing, const qel_exec_core::ZoneOffsetAt& zone) {
  if (!field(listing, kTaskNameLabel)) {
    return std::unexpected(CollectorTaskError{.kind = CollectorTaskError::Kind::Unparsed,
                                        .text = "в ответе schtasks нет имени задания: " + std::string(trim(listing))});
  }
  TaskStatus state{.installed = true, .state = field(listing, kStatus)};
  if (auto user = field(listing, kRunAs)) {
    const auto mode = field(listing, kLogonMode);
    state.principal = mode ? fmt::format("{} ({})", *user, *mode) : *user;
  }
  if (auto run = field(listing, kLastRun)) state.last_run_ts = last_run(*run, zone);
  if (auto result = field(listing, kLastResult)) state.last_result = parse_i64(*result);
  if (auto command = field(listing, kTaskToRun)) state.executable = executable_of(*command);
  return state;
}

bool is_task_missing(std::string_view output) {
  std::string text = qel_base::unicode::to_lower(output);
  for (auto at = text.find("ё"); at != std::string::npos; at = text.find("ё", at)) text.replace(at, std::string_view("ё").size(), "е");
  for (const std::string_view needle : {"cannot find the file", "does not exist", "не удается найти", "не существует"}) {
    if (text.find(needle) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qel_executor::collector::install::windows
