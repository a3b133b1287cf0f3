#include "host_programs.hpp"

#include <algorithm>
#include <array>
#include <qel_base/unicode.hpp>
#include <string>
#include <vector>

namespace qel_exec_core::anonymizer::remasker {

namespace {

namespace unicode = qel_base::unicode;

// A program that takes a host: the options whose value is one, whether its
// first argument is one, the letters of its one-letter options that take a
// value of any shape (any other takes one only of digits: "ping -c 1 sql"),
// and what opens an option on its command line.
struct HostProgram {
  std::string_view name;  // lowered, without ".exe"
  std::array<std::string_view, 2> host_options{};
  bool host_argument = false;
  std::string_view any_value{};
  std::string_view option_openers = "-";
};

constexpr std::array<HostProgram, 34> kHostPrograms = {{
    {"psql", {"-h"}},
    {"pg_dump", {"-h"}},
    {"pg_restore", {"-h"}},
    {"pg_basebackup", {"-h"}},
    {"mysql", {"-h"}},
    {"mysqldump", {"-h"}},
    {"redis-cli", {"-h"}},
    {"clickhouse-client", {"-h"}},
    {"sqlcmd", {"-S"}},
    {"bcp", {"-S"}},
    {"osql", {"-S"}},
    {"1cv8", {"/S"}},
    {"1cv8c", {"/S"}},
    {"1cestart", {"/S"}},
    {"mstsc", {"/v:"}},
    {"enter-pssession", {}, true},
    {"test-netconnection", {}, true},
    {"test-connection", {}, true},
    {"resolve-dnsname", {"-Name"}, true},
    {"ssh", {"-J", "-W"}, true, "bcDEeFIiJLlmOopQRSWwB"},
    {"scp", {"-J"}, true, "cFiJloPS"},
    {"sftp", {"-J"}, true, "BbcDFiJlPRSs"},
    {"rsync", {}, true, "e"},
    {"telnet", {}, true, "lbenX"},
    {"nc", {}, true, "IiMmOPpqsTVWwX"},
    {"netcat", {}, true, "IiMmOPpqsTVWwX"},
    {"ncat", {}, true, "cdegGimps"},
    {"ping", {}, true, "IMpQS"},
    {"traceroute", {}, true, "isg"},
    {"tracert", {}, true},
    {"pathping", {}, true},
    {"mtr", {}, true, "a"},
    {"nslookup", {}, true},
    {"dig", {}, true, "bcfkpqtxy", "-+@"},
}};

// "host" is a program too ("host sql"), kept apart from the table's
// options: it takes no host option.
constexpr HostProgram kHostLookup = {"host", {}, true, "cNRtW"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_quote(char c) { return c == '"' || c == '\''; }

std::string_view unquoted(std::string_view token) {
  while (!token.empty() && is_quote(token.front())) token.remove_prefix(1);
  while (!token.empty() && (is_quote(token.back()) || token.back() == '\\')) token.remove_suffix(1);
  return token;
}

const HostProgram* host_program(std::string_view word) {
  word = unquoted(word);
  const std::size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  // Most words are no program: only a word as long as a name is lowered.
  if (word.size() < 2 || word.size() > 24) return nullptr;
  std::string name = unicode::to_lower(word);
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  if (name == kHostLookup.name) return &kHostLookup;
  const auto found = std::ranges::find(kHostPrograms, name, &HostProgram::name);
  return found == kHostPrograms.end() ? nullptr : &*found;
}

// A one-letter option's case counts ("-h" is no "-H"); a longer one's, as
// PowerShell and 1C read them, does not.
bool takes_host_option(const HostProgram& program, std::string_view option) {
  return std::ranges::any_of(program.host_options, [option](std::string_view own) {
    if (own.empty() || own.size() != option.size()) return false;
    return own.size() == 2 && own.front() == '-' ? own == option : unicode::to_lower(own) == unicode::to_lower(option);
  });
}

// How far back a command is looked for: a command line is shorter, and a
// longer text of no separators costs no more a word.
constexpr std::size_t kCommandReach = 1024;

// The command `at` stands in, up to `at`: from the line's start or the last
// ";", "|", "&", "(" or "`" on.
std::string_view command_before(std::string_view text, std::size_t at) {
  const std::size_t reach = at > kCommandReach ? at - kCommandReach : 0;
  const std::size_t opened = text.substr(reach, at - reach).find_last_of("\n\r;|&(`");
  const std::size_t start = opened == std::string_view::npos ? reach : reach + opened + 1;
  return text.substr(start, at - start);
}

std::vector<std::string_view> blank_tokens(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && is_blank(text[at])) ++at;
    const std::size_t start = at;
    while (at < text.size() && !is_blank(text[at])) ++at;
    if (at > start) tokens.push_back(text.substr(start, at - start));
  }
  return tokens;
}

// The nearest program of the table before `at` in its command.
const HostProgram* program_before(std::string_view text, std::size_t at) {
  const std::vector<std::string_view> tokens = blank_tokens(command_before(text, at));
  for (std::size_t i = tokens.size(); i > 0; --i) {
    if (const HostProgram* program = host_program(tokens[i - 1])) return program;
  }
  return nullptr;
}

bool is_option(std::string_view token) { return token.size() >= 2 && (token[0] == '-' || token[0] == '/'); }

// Whether `option`, which starts at `at`, is a host option of its command's program.
bool host_option_at(std::string_view text, std::size_t at, std::string_view option) {
  if (!is_option(option)) return false;
  const HostProgram* program = program_before(text, at);
  return program != nullptr && takes_host_option(*program, option);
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
    const bool letter = token.size() == 2 && token[0] == '-' && program.any_value.find(token[1]) != std::string_view::npos;
    // The word itself is the value of an option that takes any ("ssh -l sql").
    if (i + 1 == tokens.size()) return !letter;
    const std::string_view next = tokens[i + 1];
    if (!next.starts_with('-') && (letter || is_ascii_digit(next.front()))) ++i;
  }
  return true;
}

}  // namespace

bool after_host_option(std::string_view text, std::size_t from) {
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
  return host_option_at(text, start, option);
}

bool glued_to_host_option(std::string_view text, std::size_t from) {
  if (from < 2 || (text[from - 2] != '-' && text[from - 2] != '/') || !is_ascii_letter(text[from - 1])) return false;
  if (from > 2 && word_start(text.substr(0, from - 2)) != from - 2) return false;
  return host_option_at(text, from - 2, text.substr(from - 2, 2));
}

bool host_argument(std::string_view text, std::size_t from) {
  std::string_view before = text.substr(0, from);
  drop_quote(before);
  const std::string_view command = command_before(before, before.size());
  if (command.empty() || !is_blank(command.back())) return false;
  const std::vector<std::string_view> tokens = blank_tokens(command);
  for (std::size_t i = tokens.size(); i > 0; --i) {
    const HostProgram* program = host_program(tokens[i - 1]);
    if (program == nullptr) continue;
    return program->host_argument && only_options(*program, tokens, i);
  }
  return false;
}

}  // namespace qel_exec_core::anonymizer::remasker
