#include "host_program_forms.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ranges>

#include "qel_base/regex.hpp"
#include "qel_observability/host_programs.hpp"

namespace qel_observability::password_forms::detail {

namespace {

using host_programs::HostProgram;

auto words_of(std::string_view list) {
  return std::views::split(list, ' ') | std::views::transform([](auto word) { return std::string_view(word); }) |
         std::views::filter([](std::string_view word) { return !word.empty(); });
}

// An option as the table writes it, read as getopt reads it: a one-letter
// one glued or after blanks, by case; a longer one after "=" or blanks; one
// ending in ":" glued; one ending in "?" glued alone (after "=" when long);
// an ssh_config key after its -o.
std::string option_form(std::string_view option) {
  if (option.size() > 3 && option[0] == '-' && option[1] != '-' && option.ends_with('=')) {
    return "(?-i: " + std::string(option.substr(0, 2)) + R"re( ) [\x20\t]* )re" + std::string(option.substr(2)) + " ";
  }
  const bool optional = option.ends_with('?');
  if (optional) option.remove_suffix(1);
  const std::string written(option);
  if (option.ends_with(':')) return "(?: " + written + " )";
  if (option.size() == 2) return "(?-i: " + written + " )" + (optional ? "" : R"re( [\x20\t]* (?! - ))re");
  return "(?: " + written + (optional ? " = )" : R"re( (?: = | [\x20\t]+ (?! - ) ) ))re");
}

std::string alternatives(const std::vector<std::string>& forms) {
  std::string out = "(?: ";
  for (std::size_t i = 0; i < forms.size(); ++i) out += (i > 0 ? " | " : "") + forms[i];
  return out + " )";
}

// The rest of one command after a program's name: never past a ";", a pipe
// or an "&", which start another command, nor past a line's end, written
// or escaped as JSON writes it (\n), or a JSON string's closing quote, so
// that an option of a later line or item is never this command's.
constexpr std::string_view kCommand =
    R"re((?![\w-]) (?: [^\n;|&"\\] | \\ (?! [nr] ) | " (?! [\x20\t]* [,\]}:] ) )*? [\x20\t])re";

// The programs' names as the start of a command: the name, its ".exe", then
// the rest of the command.
std::string programs_form(const std::vector<std::string_view>& names) {
  std::vector<std::string> written(names.begin(), names.end());
  // A longer name first, so that no shorter one takes its start.
  std::ranges::sort(written, std::ranges::greater{}, &std::string::size);
  return R"re(\b )re" + alternatives(written) + R"re( (?: \.exe )? )re" + std::string(kCommand);
}

// The rows' programs by the list of options they share.
std::map<std::string_view, std::vector<std::string_view>> grouped(std::string_view HostProgram::*list) {
  std::map<std::string_view, std::vector<std::string_view>> groups;
  for (const HostProgram& program : host_programs::programs()) {
    if (!(program.*list).empty()) groups[program.*list].push_back(program.name);
  }
  return groups;
}

// A DN's login is its cn= or uid= ("-D cn=kadr,dc=corp").
std::string login_value(std::string_view login) { return R"re((?: ['"]? (?: cn | uid ) = )? )re" + std::string(login); }

// smbclient alone writes a domain before its login with "/" ("-U
// CORP/login"); elsewhere "n/a" is no domain and login.
constexpr std::string_view kSlashedDomain = R"re((?: [^\s'"%:;,&=/\\()\[\]{}<>|*@«»]+ / )? )re";

bool slashes_domains(std::string_view name) { return name == "smbclient"; }

// The forms of one program's login options: each user option with its
// value, and each "[user@]host" option with the login before its host.
std::vector<std::string> login_option_forms(std::string_view users, std::string_view user_at, bool slashed,
                                            std::string_view login) {
  std::vector<std::string> forms;
  std::vector<std::string> each;
  for (std::string_view option : words_of(users)) each.push_back(option_form(option));
  if (!each.empty()) {
    forms.push_back(alternatives(each) + " " + std::string(slashed ? kSlashedDomain : "") + login_value(login));
  }
  each.clear();
  for (std::string_view option : words_of(user_at)) each.push_back(option_form(option));
  if (!each.empty()) forms.push_back(alternatives(each) + " " + std::string(login) + R"re((?= @ [\w\[] ))re");
  return forms;
}

}  // namespace

std::vector<ProgramForm> login_forms(std::string_view login) {
  std::vector<ProgramForm> forms;
  for (const auto& [options, names] : grouped(&HostProgram::users)) {
    const bool slashed = std::ranges::any_of(names, slashes_domains);
    forms.push_back({names, programs_form(names) + login_option_forms(options, "", slashed, login).front()});
  }
  std::vector<std::string_view> at_host;
  for (const HostProgram& program : host_programs::programs()) {
    if (program.user_at_host) at_host.push_back(program.name);
  }
  forms.push_back({at_host, programs_form(at_host) + std::string(login) + R"re((?= @ [\w\[] ))re"});
  for (const auto& [options, names] : grouped(&HostProgram::user_at_options)) {
    forms.push_back({names, programs_form(names) + login_option_forms("", options, false, login).front()});
  }
  return forms;
}

namespace {

// A password list's forms after what stands before its options: the
// options that take the password, and those that take it after a mark of
// the login they are given ("-u login,PW"), by the mark.
std::vector<std::string> option_forms(std::string_view options, std::string_view value) {
  std::vector<std::string> plain;
  std::map<char, std::vector<std::string>> after_mark;
  for (std::string_view option : words_of(options)) {
    const std::size_t plus = option.find('+', 1);
    if (plus == std::string_view::npos || plus + 1 >= option.size()) {
      plain.push_back(option_form(option));
    } else {
      after_mark[option[plus + 1]].push_back(option_form(option.substr(0, plus)));
    }
  }
  std::vector<std::string> forms;
  if (!plain.empty()) forms.push_back(alternatives(plain) + " (?P<value> " + std::string(value) + " )");
  for (const auto& [mark, each] : after_mark) {
    const std::string escaped = std::string("\\") + mark;
    forms.push_back(alternatives(each) + R"re( ['"]? [^\s'")re" + escaped + "]+ " + escaped + R"re( (?P<value> [^\s'"]+ ))re");
  }
  return forms;
}

// Each program's password or login options alone, the rest of its command
// read after the first: a command may give several ("ldappasswd -w X -s Y",
// "sudo -u a -U b").
struct ProgramOptions {
  const HostProgram* program;
  qel_base::regex::Regex regex;
};

qel_base::regex::Regex options_regex(const std::vector<std::string>& forms, std::string_view what,
                                     std::string_view program) {
  std::string pattern = "(?ix)(?|";
  for (const std::string& form : forms) {
    pattern += (pattern.size() > 8 ? "\n| (?<= [\\x20\\t] ) " : " (?<= [\\x20\\t] ) ") + form;
  }
  auto regex = qel_base::regex::Regex::compile(pattern + ")");
  if (!regex) {
    std::fprintf(stderr, "%s of %s: %s\n", std::string(what).c_str(), std::string(program).c_str(),
                 regex.error().message.c_str());
    std::abort();
  }
  return std::move(*regex);
}

const std::vector<ProgramOptions>& program_options(std::string_view value) {
  static const std::vector<ProgramOptions> table = [value] {
    std::vector<ProgramOptions> out;
    for (const HostProgram& program : host_programs::programs()) {
      if (program.passwords.empty()) continue;
      out.push_back(
          {&program, options_regex(option_forms(program.passwords, value), "password options", program.name)});
    }
    return out;
  }();
  return table;
}

const std::vector<ProgramOptions>& program_logins(std::string_view login) {
  static const std::vector<ProgramOptions> table = [login] {
    std::vector<ProgramOptions> out;
    for (const HostProgram& program : host_programs::programs()) {
      const auto forms =
          login_option_forms(program.users, program.user_at_options, slashes_domains(program.name), login);
      if (!forms.empty()) out.push_back({&program, options_regex(forms, "login options", program.name)});
    }
    return out;
  }();
  return table;
}

// Where the command that goes on at `at` ends, as a program's form reads
// one (`kCommand`): at a ";", a pipe or an "&", at a line's end, written or
// escaped as JSON writes it, and at a JSON string's closing quote, past
// which stands another item.
std::size_t command_end(std::string_view text, std::size_t at) {
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (std::string_view("\n\r;|&").find(c) != std::string_view::npos) return at;
    if (c == '\\' && at + 1 < text.size() && (text[at + 1] == 'n' || text[at + 1] == 'r')) return at;
    if (c == '"') {
      const std::size_t next = text.find_first_not_of(" \t", at + 1);
      if (next == std::string_view::npos || std::string_view(",]}:").find(text[next]) != std::string_view::npos) {
        return at;
      }
    }
  }
  return at;
}

// Whether an option may start in `rest`: a blank and then one of
// `openers`. Most commands name one login or password, and a
// search of each rest would cost an answer of many a good part of its mask.
bool opens_an_option(std::string_view rest, std::string_view openers) {
  for (std::size_t at = rest.find_first_of(" \t"); at != std::string_view::npos;
       at = rest.find_first_of(" \t", at + 1)) {
    if (at + 1 < rest.size() && openers.find(rest[at + 1]) != std::string_view::npos) return true;
  }
  return false;
}

// Every opener a row of the table names (`HostProgram::option_openers`).
std::string_view every_opener() {
  static const std::string openers = [] {
    std::string out;
    for (const HostProgram& program : host_programs::programs()) {
      for (const char c : program.option_openers) {
        if (out.find(c) == std::string::npos) out += c;
      }
    }
    return out;
  }();
  return openers;
}

// The groups `group` of `options`' searches of the rest of the command
// after each of `found`, as spans of `text`.
std::optional<std::vector<Value>> later_in_commands(std::string_view text, const std::vector<Value>& found,
                                                    const std::vector<ProgramOptions>& options,
                                                    std::string_view group) {
  std::vector<Value> more;
  for (const Value& first : found) {
    // What follows is looked at before the program is found, which is the
    // dearer step; each row's search keeps to its own openers.
    const std::string_view rest = text.substr(first.end, command_end(text, first.end) - first.end);
    if (!opens_an_option(rest, every_opener())) continue;
    const HostProgram* program = host_programs::program_before(text, first.start);
    if (program == nullptr) continue;
    const auto own = std::ranges::find(options, program, &ProgramOptions::program);
    if (own == options.end()) continue;
    const auto all = own->regex.captures_all(rest);
    if (!all) return std::nullopt;
    for (const auto& captures : *all) {
      const auto span = captures.name(group);
      if (span && span->end > span->start) more.push_back({first.end + span->start, first.end + span->end});
    }
  }
  return more;
}

}  // namespace

std::vector<ProgramForm> password_forms(std::string_view value) {
  std::vector<ProgramForm> forms;
  for (const auto& [options, names] : grouped(&HostProgram::passwords)) {
    const std::string head = programs_form(names);
    for (const std::string& form : option_forms(options, value)) forms.push_back({names, head + form});
  }
  return forms;
}

std::optional<std::vector<Value>> later_option_values(std::string_view text, const std::vector<Value>& found,
                                                      std::string_view value) {
  auto more = later_in_commands(text, found, program_options(value), "value");
  if (!more) return std::nullopt;
  for (Value& password : *more) password.end = value_end(text, password.start, password.end);
  return more;
}

std::optional<std::vector<Value>> later_option_logins(std::string_view text, const std::vector<Value>& found,
                                                      std::string_view login) {
  return later_in_commands(text, found, program_logins(login), "login");
}

bool follows_a_flag(std::string_view text, std::size_t start) {
  std::size_t end = start;
  while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (end == start || end == 0) return false;
  std::size_t from = end;
  while (from > 0 && text[from - 1] != ' ' && text[from - 1] != '\t' && text[from - 1] != '\n') --from;
  const HostProgram* program = host_programs::program_before(text, from);
  return program != nullptr && host_programs::lists_option(program->flags, text.substr(from, end - from));
}

}  // namespace qel_observability::password_forms::detail
