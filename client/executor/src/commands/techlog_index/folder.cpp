// The folder a move may go to, and whether its volume has room.
#include <fmt/format.h>

#include <algorithm>

#include "commands/techlog_index/commands.hpp"
#include "qel_base/unicode.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace unicode = qel_base::unicode;

// The margin is this fixed floor until a tenth of the index exceeds it, which happens above about
// 2.5 GiB.
constexpr std::uint64_t kMinMargin = 268'435'456;
constexpr double kGiB = 1'073'741'824.0;

bool is_separator(char c) { return c == '\\' || c == '/'; }

template <class Split>
bool has_dot_dot(std::string_view text, Split split) {
  // The loop goes one step past the end so that the last component is tested too: /a/.. is caught
  // at i equal to the size. Only a whole component counts, so /a..b passes.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i != text.size() && !split(text[i])) continue;
    if (text.substr(start, i - start) == "..") return true;
    start = i + 1;
  }
  return false;
}

// Below one of these lie the system's own file systems, never data.
bool is_system_folder(std::string_view path) {
  for (std::string_view system : {"/proc", "/sys", "/dev", "/run", "/boot"}) {
    // The index is in range: a path that starts with the name but is not equal to it has at least
    // one more character. Asking for a slash there lets /device pass while /dev/shm is refused.
    if (path == system || (path.starts_with(system) && path[system.size()] == '/')) return true;
  }
  return false;
}

Refusable<std::string> windows_folder(std::string text) {
  // Reads the first character before the length test, so the text must not be empty; check_folder
  // has already refused that.
  const bool letter = (text[0] >= 'a' && text[0] <= 'z') || (text[0] >= 'A' && text[0] <= 'Z');
  if (text.size() < 3 || !letter || text[1] != ':' || !is_separator(text[2])) {
    return std::unexpected(invalid_path_refusal("нужна папка на диске этого компьютера с буквой диска, например E:\\qel; сетевая папка не годится"));
  }
  if (has_dot_dot(text, is_separator)) return std::unexpected(invalid_path_refusal("в пути нельзя использовать переход «..»"));
  // Starts after the colon, so a drive letter followed by one separator or by several counts as
  // the root.
  if (std::all_of(text.begin() + 2, text.end(), is_separator)) return std::unexpected(invalid_path_refusal("укажите папку, не корень диска"));
  if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
  return text;
}

Refusable<std::string> posix_folder(std::string text) {
  if (!text.starts_with('/')) return std::unexpected(invalid_path_refusal("путь должен быть полным, от корня диска"));
  if (has_dot_dot(text, [](char c) { return c == '/'; })) return std::unexpected(invalid_path_refusal("в пути нельзя использовать переход «..»"));
  if (std::all_of(text.begin(), text.end(), [](char c) { return c == '/'; })) {
    return std::unexpected(invalid_path_refusal("укажите папку, не корень диска"));
  }
  // Runs of slashes are folded first, or //proc would not match the list of system folders. The
  // folded copy serves this test alone; the folder is returned with its slashes as given.
  std::string collapsed;
  for (const char c : text) {
    if (c != '/' || !collapsed.ends_with('/')) collapsed += c;
  }
  if (is_system_folder(collapsed)) return std::unexpected(invalid_path_refusal("это системная папка — выберите папку на диске с данными"));
  return text;
}

}  // namespace

Refusable<std::string> check_folder(std::string_view text, PathRules rules) {
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return std::unexpected(invalid_path_refusal("папка не указана"));
  // Counts decoded characters, not bytes: 1024 Cyrillic letters take 2048 bytes in UTF-8 and still
  // fit.
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++scalars) {
    const auto decoded = unicode::decode_at(trimmed, i);
    const char32_t c = decoded.code_point;
    if (decoded.valid && (c < 0x20 || (c >= 0x7F && c <= 0x9F))) return std::unexpected(invalid_path_refusal("в пути есть управляющие знаки"));
    i += decoded.length;
  }
  if (scalars > 1024) return std::unexpected(invalid_path_refusal("путь длиннее 1024 знаков"));
  return rules == PathRules::Windows ? windows_folder(std::string(trimmed)) : posix_folder(std::string(trimmed));
}

std::optional<CommandRefusal> check_free_space(std::optional<std::uint64_t> free_bytes, std::uint64_t size) {
  if (!free_bytes) return CommandRefusal{"space_unknown", "не удалось узнать свободное место на томе выбранной папки"};
  // For a 1 GiB index the tenth is about 102 MiB, so the floor applies and 1.25 GiB is needed; for
  // 10 GiB the tenth wins and 11 GiB is needed.
  const std::uint64_t needed = size + std::max(size / 10, kMinMargin);
  if (*free_bytes >= needed) return std::nullopt;
  return CommandRefusal{"no_space", fmt::format("на томе выбранной папки свободно {:.1f} ГБ, а нужно не меньше {:.1f} ГБ",
                                                static_cast<double>(*free_bytes) / kGiB, static_cast<double>(needed) / kGiB)};
}

}  // namespace qel_executor::commands::techlog_index
