/*
 * Decides from text alone whether a log directory is acceptable for the operating system that the
 * profile's extra data names in server_os. normalize_dir_text comes first, then
 * check_absolute_for_server picks the Windows, Linux or undecided rules, and an accepted path
 * leaves through reject_conf_dir. check_techlog_dir runs both steps and adds stricter rules on
 * names and network shares. Nothing here keeps state or looks at a disk.
 */
#include <algorithm>
#include <array>

#include "qel_base/unicode.hpp"
#include "qel_executor/commands/techlog_dir.hpp"

namespace qel_executor::commands::techlog_dir {
namespace {

namespace unicode = qel_base::unicode;

constexpr std::string_view kInvalidPath = "invalid_path";
constexpr std::string_view kAbs = "путь должен быть абсолютным для операционной системы сервера";
constexpr std::string_view kRoot = "укажите подкаталог, не корень диска";
constexpr std::string_view kNoOs =
    "в профиле не указан вид операционной системы сервера — нечем проверить, абсолютный ли путь";
constexpr std::string_view kConf =
    "это каталог настроек платформы 1С (conf), в нём лежит logcfg.xml, а не журнал — укажите каталог из атрибута "
    "location в logcfg.xml";
constexpr std::string_view kLocal = "Выберите каталог на локальном диске сервера 1С, например D:\\1c-qel\\techlog.";
constexpr std::string_view kName = "В пути журнала есть недопустимое имя или символы Windows; исправьте путь.";
constexpr std::string_view kDotDot = "В пути журнала нельзя использовать переход '..'; укажите полный путь.";

DirRejection rejection(std::string_view message) { return {std::string(kInvalidPath), std::string(message)}; }

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The separator is required: D:\logs and D:/logs match, while D:logs, which Windows resolves
// against the drive's current directory, does not.
bool is_drive_form(std::string_view text) { return text.size() >= 3 && is_ascii_letter(text[0]) && text[1] == ':' && is_separator(text[2]); }

bool only_slashes(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c == '/'; });
}

// True for empty text as well, which is_root_dir relies on for a share with nothing after it.
bool only_separators(std::string_view text) { return std::all_of(text.begin(), text.end(), is_separator); }

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_unc_with_share(std::string_view text) {
  const auto parts = parse_unc(text);
  return parts && !parts->server.empty() && !parts->share.empty();
}

// Components split at every separator, or at `/` only.
template <class Visit>
bool every_component(std::string_view text, bool both_separators, Visit visit) {
  // The loop runs one step past the last character so that the final component is visited too.
  // Empty components are passed on: "a//b" yields "a", "" and "b". The first false from visit ends
  // the walk.
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size() || (both_separators ? is_separator(text[i]) : text[i] == '/');
    if (!end) continue;
    if (!visit(text.substr(start, i - start))) return false;
    start = i + 1;
  }
  return true;
}

// Windows device names stay reserved with an extension and in any case, so only the part before
// the first dot is compared. "con.txt" gives CON and is reserved; "COM10" has a five-character
// stem and is not.
bool reserved_stem(std::string_view component) {
  std::string stem(component.substr(0, component.find('.')));
  std::transform(stem.begin(), stem.end(), stem.begin(), ascii_upper);
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9';
}

// Needs a path in drive form. The first two characters are cut off so that the drive's own colon
// does not trip the search for forbidden characters; a later colon does.
bool windows_name_ok(std::string_view path) {
  const std::string_view rest = path.substr(2);
  if (rest.find_first_of("<>:\"|?*") != std::string_view::npos) return false;
  return every_component(rest.substr(1), true, [](std::string_view component) {
    // Doubled or trailing separators give empty components, which are allowed and must return
    // before back() is called.
    if (component.empty()) return true;
    if (component == ".." || component.back() == ' ' || component.back() == '.') return false;
    return !reserved_stem(component);
  });
}

std::expected<std::string, std::string> windows_rules(const std::string& path) {
  if (!windows_name_ok(path)) return std::unexpected(std::string(kName));
  return path;
}

std::expected<std::string, std::string> linux_rules(const std::string& path) {
  // Splits at '/' only, because a backslash is an ordinary character in a Linux file name.
  if (!every_component(path, false, [](std::string_view component) { return component != ".."; })) {
    return std::unexpected(std::string(kDotDot));
  }
  return path;
}

// Accepts a drive path or a network share with both server and share named. The root test comes
// after the form test, so a relative path is told that it is not absolute.
DirChecked<std::string> check_windows(std::string_view path) {
  if (is_drive_form(path)) {
    if (is_root_dir(path)) return std::unexpected(rejection(kRoot));
    return reject_conf_dir(path);
  }
  if (!is_unc_with_share(path)) return std::unexpected(rejection(kAbs));
  if (is_root_dir(path)) return std::unexpected(rejection(kRoot));
  return reject_conf_dir(path);
}

DirChecked<std::string> check_linux(std::string_view path) {
  if (!path.starts_with('/')) return std::unexpected(rejection(kAbs));
  if (only_slashes(path)) return std::unexpected(rejection(kRoot));
  return reject_conf_dir(path);
}

// With no system named, a path absolute in either style will do. "//srv/share" is refused as a
// share root although it starts with a slash; "//srv" lacks a share, so it passes as a Linux path.
DirChecked<std::string> check_unset(std::string_view path) {
  const bool windows_absolute = is_drive_form(path) || is_unc_with_share(path);
  if (windows_absolute && !is_root_dir(path)) return reject_conf_dir(path);
  if (path.starts_with('/') && !only_slashes(path) && !is_root_dir(path)) return reject_conf_dir(path);
  if (is_root_dir(path) || only_slashes(path)) return std::unexpected(rejection(kRoot));
  return std::unexpected(rejection(kAbs));
}

}  // namespace

// Unset and Other lead to different results: a missing or blank server_os allows both path styles,
// while a value of another type or an unknown name makes check_absolute_for_server refuse every
// path.
ServerOsKind server_os_kind(const Value& extra) {
  if (!extra.is_object()) return ServerOsKind::Unset;
  const auto it = extra.find("server_os");
  if (it == extra.end()) return ServerOsKind::Unset;
  if (!it->is_string()) return ServerOsKind::Other;
  const auto trimmed = unicode::trim(it->get_ref<const std::string&>());
  if (trimmed.empty()) return ServerOsKind::Unset;
  const std::string lower = ascii_lower(trimmed);
  if (lower == "windows") return ServerOsKind::Windows;
  if (lower == "linux") return ServerOsKind::Linux;
  return ServerOsKind::Other;
}

// The two leading separators must be the same character, so "//srv/share" parses and "\/srv" does
// not. For \\srv\share\logs\a the parts are srv, share and logs\a. Server or share may come back
// empty, so callers have to test them.
std::optional<UncParts> parse_unc(std::string_view text) {
  if (text.size() < 2 || !is_separator(text[0]) || text[1] != text[0]) return std::nullopt;
  const std::string_view rest = text.substr(2);
  const auto first = std::find_if(rest.begin(), rest.end(), is_separator);
  UncParts parts;
  parts.server.assign(rest.begin(), first);
  if (first == rest.end()) return parts;
  const std::string_view after(first + 1, rest.end());
  const auto second = std::find_if(after.begin(), after.end(), is_separator);
  parts.share.assign(after.begin(), second);
  if (second != after.end()) parts.remainder.assign(second + 1, after.end());
  return parts;
}

bool is_root_dir(std::string_view text) {
  if (is_drive_form(text)) return only_separators(text.substr(2));
  const auto parts = parse_unc(text);
  return parts && !parts->server.empty() && !parts->share.empty() && only_separators(parts->remainder);
}

DirChecked<std::string> normalize_dir_text(std::string_view text) {
  const std::string_view trimmed = unicode::trim(text);
  if (trimmed.empty()) return std::unexpected(rejection("каталог пустой"));
  // Counts code points, not bytes, so 1024 Cyrillic letters fit the limit although they take 2048
  // bytes in UTF-8.
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < trimmed.size();) {
    const auto decoded = unicode::decode_at(trimmed, i);
    if (decoded.valid && is_control(decoded.code_point)) return std::unexpected(rejection("в пути есть управляющие знаки"));
    i += decoded.length;
    ++scalars;
  }
  // The directory goes into an attribute of logcfg.xml.
  if (trimmed.find_first_of("\"<>&") != std::string_view::npos) {
    return std::unexpected(rejection("в пути есть знаки \", <, > или & — в logcfg.xml такой путь не записать"));
  }
  if (scalars > 1024) return std::unexpected(rejection("путь длиннее 1024 знаков"));
  return std::string(trimmed);
}

DirChecked<std::string> reject_conf_dir(std::string_view absolute) {
  std::string_view stripped = absolute;
  while (!stripped.empty() && is_separator(stripped.back())) stripped.remove_suffix(1);
  // The reverse search stops on the last separator, and base() then points just behind it, at the
  // start of the component. Without a separator it points at the start of the text.
  const auto last = std::find_if(stripped.rbegin(), stripped.rend(), is_separator);
  const std::string_view component(last.base(), stripped.end());
  if (ascii_lower(component) == "conf") return std::unexpected(rejection(kConf));
  return std::string(absolute);
}

DirChecked<std::string> check_absolute_for_server(std::string_view normalized, const Value& extra) {
  switch (server_os_kind(extra)) {
    case ServerOsKind::Other:
      return std::unexpected(rejection(kNoOs));
    case ServerOsKind::Windows:
      return check_windows(normalized);
    case ServerOsKind::Linux:
      return check_linux(normalized);
    case ServerOsKind::Unset:
      break;
  }
  return check_unset(normalized);
}

// Returns only the message of a refusal, without its code.
std::expected<std::string, std::string> check_techlog_dir(std::string_view text, const Value& extra) {
  auto normalized = normalize_dir_text(text);
  if (!normalized) return std::unexpected(normalized.error().message);
  auto absolute = check_absolute_for_server(*normalized, extra);
  if (!absolute) return std::unexpected(absolute.error().message);
  const std::string& path = *absolute;
  switch (server_os_kind(extra)) {
    case ServerOsKind::Windows:
      // check_windows also lets network shares through, so what is not a drive path here is a
      // share, and it is refused in favour of a local disk.
      if (!is_drive_form(path)) return std::unexpected(std::string(kLocal));
      return windows_rules(path);
    case ServerOsKind::Unset:
      if (is_drive_form(path)) return windows_rules(path);
      // The drive and share forms are tested before the Linux rules, so with no system set
      // "//srv/share/logs" is refused as a share. With Linux set the same text passes.
      if (is_unc_with_share(path)) return std::unexpected(std::string(kLocal));
      return linux_rules(path);
    case ServerOsKind::Linux:
    // Other was already refused by check_absolute_for_server; the label only completes the switch.
    case ServerOsKind::Other:
      break;
  }
  return linux_rules(path);
}

}  // namespace qel_executor::commands::techlog_dir
