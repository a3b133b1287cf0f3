#include "host_programs.hpp"

#include <algorithm>
#include <qel_observability/host_programs.hpp>
#include <qel_base/unicode.hpp>
#include <ranges>
#include <string>
#include <vector>

namespace qel_exec_core::anonymizer {

namespace {

namespace unicode = qel_base::unicode;

using qel_observability::host_programs::HostProgram;
using qel_observability::host_programs::program_named;
using qel_observability::host_programs::command_before;

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_quote(char c) { return c == '"' || c == '\''; }

// The words of a blank-separated list.
auto words_of(std::string_view list) {
  return std::views::split(list, ' ') | std::views::transform([](auto word) { return std::string_view(word); });
}

// What a program's option takes: a host, a host only in a list, or neither.
// A one-letter option's case counts ("-h" is no "-H"); a longer one's, as
// PowerShell and 1C read them, does not.
enum class Takes { Nothing, Host, HostInList };

Takes host_option_kind(const HostProgram& program, std::string_view option) {
  const std::string lowered = unicode::to_lower(option);
  for (std::string_view own : words_of(program.hosts)) {
    const bool in_list = own.ends_with(',');
    if (in_list) own.remove_suffix(1);
    if (own.empty() || own.size() != option.size()) continue;
    const bool same = own.size() == 2 && own.front() == '-' ? own == option : unicode::to_lower(own) == lowered;
    if (same) return in_list ? Takes::HostInList : Takes::Host;
  }
  return Takes::Nothing;
}

bool is_option(std::string_view token) { return token.size() >= 2 && (token[0] == '-' || token[0] == '/'); }

// Whether `option`, which starts at `at`, is a host option of its command's
// program, for a value that is a list or not.
bool host_option_at(std::string_view text, std::size_t at, std::string_view option, bool in_list) {
  if (!is_option(option)) return false;
  const HostProgram* program = qel_observability::host_programs::program_before(text, at);
  if (program == nullptr) return false;
  const Takes takes = host_option_kind(*program, option);
  return takes == Takes::Host || (takes == Takes::HostInList && in_list);
}

// Where the word that ends `before` starts: after a blank, a line break, a
// quote or a command's separator.
std::size_t word_start(std::string_view before) {
  const std::size_t opened = before.find_last_of(" \t\n\r\"';|&(`");
  return opened == std::string_view::npos ? 0 : opened + 1;
}

void drop_quote(std::string_view& text) {
  if (text.empty() || !is_quote(text.back())) return;
  text.remove_suffix(1);
  while (!text.empty() && text.back() == '\\') text.remove_suffix(1);
}

// Whether the tokens after a program, up to the word, are options and their
// values only, so that the word is the program's first argument.
bool only_options(const HostProgram& program, const std::vector<std::string_view>& tokens, std::size_t first) {
  for (std::size_t i = first; i < tokens.size(); ++i) {
    const std::string_view token = tokens[i];
    if (token.size() < 2 || program.option_openers.find(token.front()) == std::string_view::npos) return false;
    const bool letter = (token.size() == 2 && token[0] == '-' && program.any_value.find(token[1]) != std::string_view::npos) ||
                        qel_observability::host_programs::lists_option(program.takes_value, token);
    // The word itself is the value of an option that takes any ("ssh -l
    // sql", "nmap -iL hosts"); a quoted value is one word.
    if (i + 1 == tokens.size()) return !letter;
    const std::string_view next = tokens[i + 1];
    if (!next.starts_with('-') && (letter || is_ascii_digit(next.front()))) ++i;
  }
  return true;
}

}  // namespace

namespace remasker {

bool after_host_option(std::string_view text, std::size_t from, bool in_list) {
  std::string_view before = text.substr(0, from);
  drop_quote(before);
  std::size_t start = word_start(before);
  std::string_view option = before.substr(start);
  if (option.empty()) {
    // Spaced: the word before the blanks.
    if (before.empty() || !is_blank(before.back())) return false;
    while (!before.empty() && is_blank(before.back())) before.remove_suffix(1);
    start = word_start(before);
    option = before.substr(start);
  } else if (option.size() > 2 && option.back() == '=') {
    option.remove_suffix(1);
  }
  return host_option_at(text, start, option, in_list);
}

bool glued_to_host_option(std::string_view text, std::size_t from) {
  if (from < 2 || (text[from - 2] != '-' && text[from - 2] != '/') || !is_ascii_letter(text[from - 1])) return false;
  if (from > 2 && word_start(text.substr(0, from - 2)) != from - 2) return false;
  const std::size_t end = std::min(text.find_first_of(" \t\r\n\"'", from), text.size());
  const bool in_list = text.substr(from, end - from).find(',') != std::string_view::npos;
  return host_option_at(text, from - 2, text.substr(from - 2, 2), in_list);
}

bool host_argument(std::string_view text, std::size_t from) {
  std::string_view before = text.substr(0, from);
  drop_quote(before);
  // A sign glued before the word, which its program may take a host after.
  const char sign = !before.empty() && (before.back() == '+' || before.back() == '-') ? before.back() : '\0';
  if (sign != '\0') before.remove_suffix(1);
  const std::string_view command = command_before(before, before.size());
  if (command.empty() || !is_blank(command.back())) return false;
  std::vector<std::string_view> tokens = qel_observability::host_programs::command_words(command);
  for (std::size_t i = tokens.size(); i > 0; --i) {
    const HostProgram* program = program_named(tokens[i - 1]);
    if (program == nullptr) continue;
    if (!program->host_argument) return false;
    if (sign != '\0' && program->host_signs.find(sign) == std::string_view::npos) return false;
    if (!program->host_after.empty()) {
      // "getent hosts sql": the word after which the host stands, the options before it.
      const std::string_view last = tokens.back();
      const auto is_last = [last](std::string_view word) { return word == last; };
      if (tokens.size() == i || !std::ranges::any_of(words_of(program->host_after), is_last)) return false;
      tokens.pop_back();
    }
    return only_options(*program, tokens, i);
  }
  return false;
}

}  // namespace remasker
}  // namespace qel_exec_core::anonymizer
