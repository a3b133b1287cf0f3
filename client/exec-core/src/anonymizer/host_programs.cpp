#include "host_programs.hpp"

#include <algorithm>
#include <array>
#include <qel_exec_core/anonymizer/host_program_table.hpp>
#include <qel_base/unicode.hpp>
#include <ranges>
#include <string>
#include <vector>

namespace qel_exec_core::anonymizer {

namespace {

namespace unicode = qel_base::unicode;

// The database, 1C and Windows tools with the host options their manuals
// give; and every program bash-completion completes a host name for, with
// the options it completes one after. `ansible` takes a host list where an
// inventory file may stand, so only a list is a host there.
constexpr auto kHostPrograms = std::to_array<HostProgram>({
    {"psql", "-h"},
    {"pg_dump", "-h"},
    {"pg_restore", "-h"},
    {"pg_basebackup", "-h"},
    {"pg_isready", "-h"},
    {"createdb", "-h"},
    {"dropdb", "-h"},
    {"mysql", "-h"},
    {"mysqldump", "-h"},
    {"mysqladmin", "-h"},
    {"redis-cli", "-h"},
    {"clickhouse-client", "-h"},
    {"sqlcmd", "-S"},
    {"bcp", "-S"},
    {"osql", "-S"},
    {"ldapsearch", "-h"},
    {"ldapadd", "-h"},
    {"ldapmodify", "-h"},
    {"ldapdelete", "-h"},
    {"ldapcompare", "-h"},
    {"ldapmodrdn", "-h"},
    {"ldapwhoami", "-h"},
    {"ldappasswd", "-h"},
    {"ipmitool", "-H"},
    {"chronyc", "-h"},
    {"iperf", "-c --client"},
    {"iperf3", "-c --client"},
    {"curl", "-x --proxy --preproxy --socks4 --socks4a --socks5 --noproxy --dns-servers"},
    {"ansible", "-i, --inventory, --inventory-file,"},
    {"ansible-playbook", "-i, --inventory, --inventory-file,"},
    {"1cv8", "/S"},
    {"1cv8c", "/S"},
    {"1cestart", "/S"},
    {"mstsc", "/v:"},
    {"xfreerdp", "/v:", false, {}, "/-+"},
    {"rdesktop", {}, true, "kaxrudscpngSTX"},
    {"vncviewer", "-via", true},
    {"tightvncviewer", "-via", true},
    {"xvnc4viewer", "-via", true},
    {"enter-pssession", {}, true},
    {"test-netconnection", {}, true},
    {"test-connection", {}, true},
    {"resolve-dnsname", "-Name", true},
    {"ssh", "-J -W", true, "bcDEeFIiJLlmOopQRSWwB"},
    {"slogin", "-J -W", true, "bcDEeFIiJLlmOopQRSWwB"},
    {"autossh", "-J -W", true, "bcDEeFIiJLlmOopQRSWwB"},
    {"scp", "-J", true, "cFiJloPS"},
    {"sftp", "-J", true, "BbcDFiJlPRSs"},
    {"ssh-copy-id", {}, true, "ipoF"},
    {"ssh-keyscan", {}, true, "fOpTt"},
    {"ssh-installkeys", {}, true},
    {"rsync", {}, true, "e"},
    {"rsh", {}, true, "l"},
    {"rlogin", {}, true, "l"},
    {"telnet", {}, true, "lbenX"},
    {"ftp", {}, true},
    {"lftp", {}, true, "fceup"},
    {"showmount", {}, true},
    {"nc", "-x", true, "IiMmOPpqsTVWwX"},
    {"netcat", "-x", true, "IiMmOPpqsTVWwX"},
    {"ncat", {}, true, "cdegGimps"},
    {"ping", {}, true, "IMpQS"},
    {"ping6", {}, true, "IMpQS"},
    {"arping", {}, true, "cwIs"},
    {"arp", {}, true, "iApfHt"},
    {"fping", {}, true, "IS"},
    {"fping6", {}, true, "IS"},
    {"hping", "-a --spoof", true, "IoEa"},
    {"hping2", "-a --spoof", true, "IoEa"},
    {"hping3", "-a --spoof", true, "IoEa"},
    {"traceroute", {}, true, "isg"},
    {"traceroute6", {}, true, "isg"},
    {"tracepath", {}, true},
    {"tracepath6", {}, true},
    {"tracert", {}, true},
    {"pathping", {}, true},
    {"mtr", {}, true, "a"},
    {"ntpdate", {}, true, "kUpaeot"},
    {"xhost", {}, true, {}, "+-", {}, "+-"},
    {"nslookup", {}, true},
    {"dig", {}, true, "bcfkpqtxy", "-+@"},
    {"host", {}, true, "cNRtW"},
    {"getent", {}, true, "s", "-", "hosts ahosts ahostsv4 ahostsv6"},
});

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
  const auto found = std::ranges::find(kHostPrograms, name, &HostProgram::name);
  return found == kHostPrograms.end() ? nullptr : &*found;
}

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
  for (std::string_view own : words_of(program.host_options)) {
    const bool in_list = own.ends_with(',');
    if (in_list) own.remove_suffix(1);
    if (own.empty() || own.size() != option.size()) continue;
    const bool same = own.size() == 2 && own.front() == '-' ? own == option : unicode::to_lower(own) == lowered;
    if (same) return in_list ? Takes::HostInList : Takes::Host;
  }
  return Takes::Nothing;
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

// Whether `option`, which starts at `at`, is a host option of its command's
// program, for a value that is a list or not.
bool host_option_at(std::string_view text, std::size_t at, std::string_view option, bool in_list) {
  if (!is_option(option)) return false;
  const HostProgram* program = program_before(text, at);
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
    const bool letter = token.size() == 2 && token[0] == '-' && program.any_value.find(token[1]) != std::string_view::npos;
    // The word itself is the value of an option that takes any ("ssh -l sql").
    if (i + 1 == tokens.size()) return !letter;
    const std::string_view next = tokens[i + 1];
    if (!next.starts_with('-') && (letter || is_ascii_digit(next.front()))) ++i;
  }
  return true;
}

}  // namespace

std::span<const HostProgram> host_programs() { return kHostPrograms; }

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
  std::vector<std::string_view> tokens = blank_tokens(command);
  for (std::size_t i = tokens.size(); i > 0; --i) {
    const HostProgram* program = host_program(tokens[i - 1]);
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
