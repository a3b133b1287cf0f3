// Texts of the argument check: the refusal shown to users and the short
// paths written to the log.
#include <fmt/format.h>

#include "qel_exec_core/tool_args.hpp"

namespace qel_exec_core::tool_args {

namespace {

// Counted in characters: 64 Cyrillic letters fill the limit with 128 bytes.
constexpr std::size_t max_chars = 64;
constexpr std::size_t shown_issues = 10;

// Takes the length from the lead byte alone, without checking the bytes after it; 0xD0, for
// example, gives 2. A stray continuation byte counts as 1, so the result is never zero and
// take_chars always moves on.
std::size_t utf8_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

// C0 controls, DEL and the C1 controls U+0080–U+009F.
bool is_control(std::string_view character) {
  // Needs a non-empty view, which take_chars ensures because `at` is still below the text size.
  const auto first = static_cast<unsigned char>(character[0]);
  if (first < 0x20 || first == 0x7F) return true;
  // The C1 controls are encoded as C2 80 to C2 9F; C2 A0, the no-break space, is just past them
  // and is kept.
  return character.size() == 2 && first == 0xC2 && static_cast<unsigned char>(character[1]) <= 0x9F;
}

// Paths may hold names chosen by the caller, so they are shortened and stripped of controls.
// `detail` goes in as it is, because append_issues fills it from the type table or from a keyword.
std::string issue_text(const ArgIssue& issue) {
  switch (issue.kind) {
    case ArgIssueKind::ExtraField:
      return "лишнее поле «" + take_chars(issue.path) + "»";
    case ArgIssueKind::WrongType:
      return describe_location(issue.path) + " не того типа — нужно: " + issue.detail;
    case ArgIssueKind::MissingField:
      return "не задано обязательное поле «" + take_chars(issue.path) + "»";
    case ArgIssueKind::SchemaRule:
      break;
  }
  return describe_location(issue.path) + " не проходит условие схемы «" + issue.detail + "»";
}

}  // namespace

std::string take_chars(std::string_view text) {
  std::string out;
  std::size_t taken = 0;
  for (std::size_t at = 0; at < text.size() && taken < max_chars; ++taken) {
    // A multi-byte character cut off by the end of the text claims more bytes than remain; the
    // minimum keeps `at` from passing the end.
    const auto length = std::min(utf8_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const auto character = text.substr(at, length);
    // A control character turns into one "?" and still counts towards the limit. Nothing marks the
    // cut when the text is longer.
    out += is_control(character) ? std::string_view("?") : character;
    at += length;
  }
  return out;
}

// An empty path means the error concerns the argument value as a whole, not a field in it.
std::string describe_location(std::string_view path) {
  if (path.empty()) return "аргументы целиком";
  return "поле «" + take_chars(path) + "»";
}

// Segments {"extra"} and name "port" give "extra.port"; with no segments the name stands alone.
// Dots inside a name are not escaped, so the path is for reading and can't be split back reliably.
std::string property_path(const std::vector<std::string>& segments, std::string_view name) {
  std::string path;
  for (const auto& segment : segments) path += segment + ".";
  return path + std::string(name);
}

std::string to_string(const ToolArgsRejection& rejection) {
  std::string text = "Инструмент «" + rejection.tool + "» не принял аргументы: ";
  for (std::size_t i = 0; i < rejection.issues.size() && i < shown_issues; ++i) {
    if (i > 0) text += "; ";
    text += issue_text(rejection.issues[i]);
  }
  // 12 issues show 10 and "и ещё 2". check_arguments stops at 100, so for its refusals the number
  // is at most 90.
  if (rejection.issues.size() > shown_issues) text += fmt::format("; и ещё {}", rejection.issues.size() - shown_issues);
  text +=
      ". Вызов не выполнен: передайте только поля из схемы инструмента нужных типов — адрес, базу и учётку клиент "
      "берёт из профиля.";
  return text;
}

// Has the same limit of 10 as the user text but adds no count of the rest. An issue about the
// arguments as a whole gives an empty string.
std::vector<std::string> rejection_fields(const ToolArgsRejection& rejection) {
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < rejection.issues.size() && i < shown_issues; ++i) {
    fields.push_back(take_chars(rejection.issues[i].path));
  }
  return fields;
}

}  // namespace qel_exec_core::tool_args
