/*
 * Holds a constant table of command-line programs and the options after which they take a host, a
 * login or a password, and tells which row's program a place in a text belongs to. program_before
 * does this in three steps: command_before cuts out the command that leads up to the place,
 * command_words splits it into words, and program_named looks the words up from the last one back.
 * lists_option then tells whether an option stands in one of a row's lists. A name index over the
 * table is built once, on first use. Returned rows point into the table.
 */
#include "qel_observability/host_programs.hpp"

#include <algorithm>
#include <array>
#include <ranges>
#include <string>

#include "qel_base/unicode.hpp"

namespace qel_observability::host_programs {

namespace {

namespace unicode = qel_base::unicode;

// The ssh family's one-letter options that take a value.
constexpr std::string_view kSshValues = "bcDEeFIiJLlmOopQRSWwB";

// Each row from its program's manual; the programs shell completion
// completes a host for, with the options it completes one after.
// `ansible` takes a host list where an inventory file may stand, so only
// a list is a host there.
constexpr auto kPrograms = std::to_array<HostProgram>({
    // PostgreSQL's clients: -W and a password file prompt or point, and hide nothing
    {.name = "psql", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "pg_dump", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "pg_dumpall", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "pg_restore", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "pg_basebackup", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "pg_isready", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "createdb", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "dropdb", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "createuser", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "dropuser", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "vacuumdb", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "reindexdb", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "clusterdb", .hosts = "-h", .users = "-U --username", .passwords = ""},
    {.name = "pgbench", .hosts = "-h", .users = "-U --username", .passwords = ""},
    // MySQL's and MariaDB's clients: -p alone prompts
    {.name = "mysql", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mysqldump", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mysqladmin", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mysqlcheck", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mysqlimport", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mysqlshow", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mariadb", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mariadb-dump", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "mariadb-admin", .hosts = "-h", .users = "-u --user", .passwords = "-p? --password"},
    {.name = "redis-cli", .hosts = "-h", .users = "--user", .passwords = "-a --pass"},
    {.name = "clickhouse-client", .hosts = "-h", .users = "-u --user", .passwords = "--password"},
    {.name = "influx", .hosts = "-host", .users = "-username", .passwords = "-password"},
    // SQL Server's tools
    {.name = "sqlcmd", .hosts = "-S", .users = "-U", .passwords = "-P"},
    {.name = "bcp", .hosts = "-S", .users = "-U", .passwords = "-P"},
    {.name = "osql", .hosts = "-S", .users = "-U", .passwords = "-P"},
    // The OpenLDAP clients: -W prompts, -y names a password file
    {.name = "ldapsearch", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapadd", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapmodify", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapdelete", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapcompare", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapmodrdn", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapwhoami", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldappasswd", .hosts = "-h", .users = "-D -U", .passwords = "-w -a -s", .takes_value = "-y"},
    {.name = "ldapexop", .hosts = "-h", .users = "-D -U", .passwords = "-w", .takes_value = "-y"},
    {.name = "ldapvi", .hosts = "-h --host", .users = "-D --user", .passwords = "-w --password"},
    // ipmitool: -a prompts, -f names a password file
    // smbclient: -U login%password
    {.name = "smbclient", .hosts = "-I", .users = "-U --user", .passwords = "-U+% --user+% --password"},
    {.name = "ipmitool", .hosts = "-H", .users = "-U", .passwords = "-P", .takes_value = "-f"},
    {.name = "chronyc", .hosts = "-h", .users = "", .passwords = ""},
    {.name = "iperf", .hosts = "-c --client", .users = "", .passwords = ""},
    {.name = "iperf3", .hosts = "-c --client", .users = "--username", .passwords = ""},
    {.name = "curl",
     .hosts = "-x --proxy --preproxy --socks4 --socks4a --socks5 --socks5-hostname --noproxy --dns-servers",
     .users = "-u --user -U --proxy-user",
     .passwords = "-u+: --user+: -U+: --proxy-user+:"},
    {.name = "wget",
     .hosts = "-D --domains --exclude-domains",
     .users = "--user --http-user --ftp-user --proxy-user",
     .passwords = "--password --http-password --ftp-password --proxy-password"},
    {.name = "ansible", .hosts = "-i, --inventory, --inventory-file,", .users = "-u --user", .passwords = ""},
    {.name = "ansible-playbook", .hosts = "-i, --inventory, --inventory-file,", .users = "-u --user", .passwords = ""},
    // 1C's: its /N and /P are the free text's places, read on every line
    {.name = "1cv8", .hosts = "/S", .users = "", .passwords = ""},
    {.name = "1cv8c", .hosts = "/S", .users = "", .passwords = ""},
    {.name = "1cestart", .hosts = "/S", .users = "", .passwords = ""},
    // Remote desktops: rdesktop's "-p -" prompts
    {.name = "mstsc", .hosts = "/v:", .users = "", .passwords = ""},
    {.name = "xfreerdp", .hosts = "/v: /g:", .users = "/u: /gu:", .passwords = "/p: /gp:", .option_openers = "/-+"},
    {.name = "rdesktop", .hosts = "", .users = "-u", .passwords = "-p", .host_argument = true, .any_value = "kaxrudscpngSTX"},
    // The VNC viewers: -passwd names a password file
    {.name = "vncviewer", .hosts = "-via", .users = "", .passwords = "", .host_argument = true, .takes_value = "-passwd"},
    {.name = "tightvncviewer", .hosts = "-via", .users = "", .passwords = "", .host_argument = true, .takes_value = "-passwd"},
    {.name = "xvnc4viewer", .hosts = "-via", .users = "", .passwords = "", .host_argument = true, .takes_value = "-passwd"},
    // PowerShell's: a credential is a user's name where it is a word
    {.name = "enter-pssession", .hosts = "", .users = "-Credential", .passwords = "", .host_argument = true},
    {.name = "test-netconnection", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "test-connection", .hosts = "", .users = "-Credential", .passwords = "", .host_argument = true},
    {.name = "resolve-dnsname", .hosts = "-Name", .users = "", .passwords = "", .host_argument = true},
    // ssh's family: its remote command is a command line of its own
    {.name = "ssh", .hosts = "-J -W", .users = "-l", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = kSshValues, .user_at_options = "-J -oProxyJump="},
    {.name = "slogin", .hosts = "-J -W", .users = "-l", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = kSshValues, .user_at_options = "-J -oProxyJump="},
    {.name = "autossh", .hosts = "-J -W", .users = "-l", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = "bcDEeFIiJLlmMOopQRSWwB", .user_at_options = "-J -oProxyJump="},
    {.name = "scp", .hosts = "-J", .users = "", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = "cFiJloPS", .user_at_options = "-J -oProxyJump="},
    {.name = "sftp", .hosts = "-J", .users = "", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = "BbcDFiJlPRSs", .user_at_options = "-J -oProxyJump="},
    {.name = "sshfs", .hosts = "", .users = "", .passwords = "", .user_at_host = true, .any_value = "op", .user_at_options = "-oProxyJump="},
    {.name = "ssh-copy-id", .hosts = "", .users = "", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = "ipoF", .user_at_options = "-oProxyJump="},
    {.name = "ssh-keyscan", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "fOpTt"},
    {.name = "ssh-keygen", .hosts = "-F -R", .users = "", .passwords = ""},
    {.name = "ssh-installkeys", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "mussh", .hosts = "-h -p", .users = "-l", .passwords = "", .user_at_host = true, .any_value = "CcdHhLlmopstu", .user_at_options = "-h -p"},
    {.name = "rsync", .hosts = "", .users = "", .passwords = "", .user_at_host = true, .host_argument = true, .any_value = "e"},
    {.name = "rsh", .hosts = "", .users = "-l", .passwords = "", .host_argument = true, .any_value = "l"},
    {.name = "rlogin", .hosts = "", .users = "-l", .passwords = "", .host_argument = true, .any_value = "l"},
    {.name = "telnet", .hosts = "", .users = "-l", .passwords = "", .host_argument = true, .any_value = "lbenX"},
    // ftp asks the login at its prompt, which the free text's places read
    {.name = "ftp", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    // lftp: -e and -c take a command, -f a file
    {.name = "lftp", .hosts = "", .users = "-u --user", .passwords = "-u+, --user+, --password", .host_argument = true, .any_value = "fceup"},
    {.name = "sudo", .hosts = "-h --host", .users = "-u --user -U --other-user", .passwords = "", .any_value = "CDghpRrTtUu"},
    {.name = "showmount", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "nc", .hosts = "-x", .users = "-P", .passwords = "", .host_argument = true, .any_value = "IiMmOPpqsTVWwX"},
    {.name = "netcat", .hosts = "-x", .users = "-P", .passwords = "", .host_argument = true, .any_value = "IiMmOPpqsTVWwX"},
    {.name = "ncat", .hosts = "--proxy", .users = "--proxy-auth", .passwords = "--proxy-auth+:", .host_argument = true, .any_value = "cdegGimps"},
    {.name = "nmap",
     .hosts = "-b --dns-servers",
     .users = "",
     .passwords = "",
     .host_argument = true,
     .any_value = "bDegipS",
     .takes_value = "-iL -iR -oN -oX -oS -oG -oA --exclude --excludefile --script --script-args --top-ports --data-length"},
    {.name = "ping", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "IMpQS"},
    {.name = "ping6", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "IMpQS"},
    {.name = "arping", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "cwIs"},
    {.name = "arp", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "iApfHt"},
    {.name = "arpspoof", .hosts = "-t", .users = "", .passwords = "", .host_argument = true, .any_value = "it"},
    {.name = "fping", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "IS"},
    {.name = "fping6", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "IS"},
    {.name = "hping", .hosts = "-a --spoof", .users = "", .passwords = "", .host_argument = true, .any_value = "IoEa"},
    {.name = "hping2", .hosts = "-a --spoof", .users = "", .passwords = "", .host_argument = true, .any_value = "IoEa"},
    {.name = "hping3", .hosts = "-a --spoof", .users = "", .passwords = "", .host_argument = true, .any_value = "IoEa"},
    {.name = "traceroute", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "isg"},
    {.name = "traceroute6", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "isg"},
    {.name = "tracepath", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "tracepath6", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "tracert", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "pathping", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "mtr", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "a"},
    {.name = "ntpdate", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "kUpaeot"},
    {.name = "xhost", .hosts = "", .users = "", .passwords = "", .host_argument = true, .option_openers = "+-", .host_signs = "+-"},
    {.name = "nslookup", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "dig", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "bcfkpqtxy", .option_openers = "-+@"},
    {.name = "host", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "cNRtW"},
    {.name = "getent", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "s", .host_after = "hosts ahosts ahostsv4 ahostsv6"},
    {.name = "geoiplookup", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "df"},
    {.name = "geoiplookup6", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "df"},
    {.name = "jps", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "J"},
    {.name = "sshmitm", .hosts = "", .users = "", .passwords = "", .host_argument = true, .any_value = "p"},
    {.name = "webmitm", .hosts = "", .users = "", .passwords = "", .host_argument = true},
    {.name = "wol", .hosts = "-h -i --host --ipaddr", .users = "", .passwords = "", .any_value = "hipw"},
    {.name = "cancel", .hosts = "-h", .users = "-U", .passwords = ""},
    {.name = "dhclient", .hosts = "-s", .users = "", .passwords = ""},
    {.name = "fio", .hosts = "--client", .users = "", .passwords = ""},
    {.name = "gkrellm", .hosts = "-s --server", .users = "", .passwords = ""},
    {.name = "gkrellm2", .hosts = "-s --server", .users = "", .passwords = ""},
    {.name = "ifstat", .hosts = "-s", .users = "", .passwords = ""},
    {.name = "ktutil", .hosts = "-a --admin-server", .users = "", .passwords = ""},
    {.name = "links", .hosts = "-lookup", .users = "", .passwords = ""},
    {.name = "links2", .hosts = "-lookup", .users = "", .passwords = ""},
    {.name = "medusa", .hosts = "-h", .users = "-u", .passwords = "-p", .takes_value = "-H -U -P -C -O"},
    {.name = "munin-node-configure", .hosts = "--snmp", .users = "", .passwords = ""},
    {.name = "munin-update", .hosts = "--host", .users = "", .passwords = ""},
    {.name = "openssl", .hosts = "-connect", .users = "", .passwords = ""},
    {.name = "osslsigncode", .hosts = "-i -p", .users = "", .passwords = "-pass", .takes_value = "-readpass"},
    {.name = "reportbug", .hosts = "--smtphost", .users = "--smtpuser", .passwords = "--smtppasswd"},
    {.name = "vpnc", .hosts = "--gateway", .users = "--username", .passwords = ""},
    {.name = "puppet", .hosts = "--server --certname --fqdn", .users = "", .passwords = ""},
    {.name = "freeciv", .hosts = "-s --server -M --Meta", .users = "", .passwords = ""},
    {.name = "civclient", .hosts = "-s --server -M --Meta", .users = "", .passwords = ""},
    {.name = "chromium", .hosts = "--proxy-server", .users = "", .passwords = ""},
    {.name = "google-chrome", .hosts = "--proxy-server", .users = "", .passwords = ""},
    // systemd's and the package tools' --user is a flag: no login follows it
    {.name = "systemctl", .hosts = "-H", .users = "", .passwords = "", .flags = "--user --system", .user_at_options = "-H --host"},
    {.name = "journalctl", .hosts = "", .users = "", .passwords = "", .flags = "--user --system"},
    {.name = "loginctl", .hosts = "-H", .users = "", .passwords = "", .flags = "--user", .user_at_options = "-H --host"},
    {.name = "busctl", .hosts = "-H", .users = "", .passwords = "", .flags = "--user --system", .user_at_options = "-H --host"},
    {.name = "systemd-run", .hosts = "-H", .users = "", .passwords = "", .flags = "--user --system", .user_at_options = "-H --host"},
    {.name = "pip", .hosts = "--proxy", .users = "", .passwords = "", .flags = "--user"},
    {.name = "pip3", .hosts = "--proxy", .users = "", .passwords = "", .flags = "--user"},
    {.name = "flatpak", .hosts = "", .users = "", .passwords = "", .flags = "--user --system"},
});

// The backquote is not among the quotes: command_before takes it as the start of another command
// instead.
bool is_quote(char c) { return c == '"' || c == '\''; }
// Line ends are no blanks here. The commands that program_before splits hold none, because
// command_before starts anew after each \n or \r.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A word without the quotes around it, and the guillemet or bracket a
// text quotes a command in («systemctl …»).
std::string_view unquoted(std::string_view token) {
  while (!token.empty() && (is_quote(token.front()) || token.front() == '(' || token.front() == '[')) token.remove_prefix(1);
  // The guillemet takes more than one byte in UTF-8, so it is compared and dropped as a string, by
  // the literal's own size, where the loop above can compare single chars.
  if (token.starts_with("«")) token.remove_prefix(std::string_view("«").size());
  while (!token.empty() && (is_quote(token.back()) || token.back() == '\\')) token.remove_suffix(1);
  // Quotes and backslashes at the end have gone in whatever order they stood: psql\" from a
  // command inside a JSON string comes out as psql. A word made only of such marks comes out
  // empty, and program_named turns it down by its length.
  return token;
}

// The rows by name, for a search by halves.
const std::vector<const HostProgram*>& by_name() {
  // A static local is initialised once, even when several threads get here together, and is only
  // read afterwards, so the lookups need no lock.
  static const std::vector<const HostProgram*> sorted = [] {
    std::vector<const HostProgram*> rows;
    // Pointers to the rows, not copies: later_in_commands compares the program it finds by address
    // with rows taken from programs(), and a copy would equal none of them. The table has static
    // storage, so the pointers stay valid.
    for (const HostProgram& program : kPrograms) rows.push_back(&program);
    // program_named searches with lower_bound on this same key, which needs exactly this order.
    // The table itself can stay grouped by kind of program, and a new row may go anywhere in it.
    std::ranges::sort(rows, {}, &HostProgram::name);
    return rows;
  }();
  return sorted;
}

// How far back a command is looked for: a command line is shorter, and a
// longer text of no separators costs no more a word.
constexpr std::size_t kCommandReach = 1024;

// Where a shell word that starts at `at` ends: at a blank outside quotes,
// or at the command's end; a quote that closes nowhere after it is a
// character of the word (prose's "it's").
std::size_t word_end(std::string_view text, std::size_t at) {
  // In a"b c"d e the quote at 1 closes at 5, the scan goes on from 6, and the word ends at the
  // blank at 7: a"b c"d is one word, its quotes still in it. When `at` is already at the end of
  // the text, it is returned as it is.
  for (; at < text.size() && !is_blank(text[at]); ++at) {
    if (!is_quote(text[at])) continue;
    const std::size_t close = text.find(text[at], at + 1);
    // Moves onto the closing quote, and the loop's own step goes past it. Without the jump, a
    // blank inside the quotes would end the word.
    if (close != std::string_view::npos) at = close;
  }
  return at;
}

}  // namespace

// Rows come in table order. A caller may keep the address of a row, since the table lives as long
// as the program, and may compare it with what program_named or program_before returns.
std::span<const HostProgram> programs() { return kPrograms; }

// Takes a word as it stands in a command, with quotes, folders and ending: "C:\tools\PSQL.EXE"
// loses its quotes, then its folders, becomes psql.exe in lower case and is looked up as psql.
// Null when no row has the name.
const HostProgram* program_named(std::string_view word) {
  // Has to come before the folders are cut: a backslash left at the end of the word, as before an
  // escaped quote, would be taken for the last separator and leave nothing of the name.
  word = unquoted(word);
  // Both separators count on every platform, since the text may hold a command of another system.
  // A word that ends in "/" leaves an empty name, which the length check below refuses.
  const std::size_t slash = word.find_last_of("/\\");
  if (slash != std::string_view::npos) word.remove_prefix(slash + 1);
  // Most words are no program: only a word as long as a name is lowered.
  if (word.size() < 2 || word.size() > 24) return nullptr;
  // Only the word is lowered, so a name in the table must be written in lower case to be found.
  // The length check above also has to fit the table: its longest name, munin-node-configure, has
  // 20 characters, and ".exe" brings it to 24.
  std::string name = unicode::to_lower(word);
  // Done after lowering, so that ".EXE" goes as well. A word of just ".exe" leaves an empty name,
  // which equals no row's.
  if (name.ends_with(".exe")) name.resize(name.size() - 4);
  const auto& rows = by_name();
  const auto found = std::ranges::lower_bound(rows, std::string_view(name), {}, &HostProgram::name);
  // lower_bound gives the first row not below the name, which need not be the name itself: "pin"
  // lands on "ping". Only an equal name counts, and past the last row there is nothing to compare.
  return found == rows.end() || (*found)->name != name ? nullptr : *found;
}

// The part of the command that stands before `at`, as a view into `text`; its last word may be cut
// short where `at` falls inside it. `at` must not be greater than the text's size, since each
// character before it is read.
std::string_view command_before(std::string_view text, std::size_t at) {
  // The comparison keeps the unsigned subtraction from wrapping: 300 starts the scan at 0, and
  // 3000 starts it at 1976. A quote or separator before that point is not seen.
  const std::size_t reach = at > kCommandReach ? at - kCommandReach : 0;
  std::size_t start = reach;
  // Inside a quote still open at `at` (ssh's remote command, "sh -c '…'"),
  // the quoted text is a command line of its own.
  char open = '\0';
  std::size_t inner = reach;
  for (std::size_t i = reach; i < at; ++i) {
    const char c = text[i];
    // Worked out before the branches because two of them use it: inside a quote a separator moves
    // only `inner`, outside one it moves `start`.
    const bool separates = std::string_view(";|&(`").find(c) != std::string_view::npos;
    if (c == '\n' || c == '\r') {
      // A line end also closes an open quote, so that an apostrophe in one line of prose has no
      // say in how the next line is read.
      open = '\0';
      start = inner = i + 1;
    } else if (open != '\0') {
      // Only the character that opened the quote closes it: in "it's the apostrophe is plain text.
      if (c == open) open = '\0';
      if (separates) inner = i + 1;
    } else if (is_quote(c)) {
      open = c;
      // The quoted text may turn out to be the command that holds `at`, so its start is noted
      // while `start` still keeps that of the outer command.
      inner = i + 1;
    } else if (separates) {
      // A separator outside quotes begins a new command; "(" and the backquote are among them, so
      // a command substitution is read as a command of its own.
      start = i + 1;
    }
  }
  // In ssh h "cd /x; sudo -u the quote is still open at the end, and `inner` stands after the ";",
  // so the command is sudo's. In curl -H "a;b" -u the quote has closed again, `start` never moved,
  // and the whole line is curl's.
  if (open != '\0') start = inner;
  return text.substr(start, at - start);
}

// Views into `command`, in order, with their quotes kept: psql  -U "a b" gives psql, -U and "a b".
// An empty or blank command gives no words.
std::vector<std::string_view> command_words(std::string_view command) {
  std::vector<std::string_view> words;
  for (std::size_t at = 0; at < command.size();) {
    while (at < command.size() && is_blank(command[at])) ++at;
    const std::size_t start = at;
    // Past the blanks, `at` is either at the end or on a character that word_end steps over, so
    // each round moves forward and the loop ends.
    at = word_end(command, at);
    // After blanks at the end of the command there is no word left, and `at` equals `start`; the
    // check keeps an empty word out.
    if (at > start) words.push_back(command.substr(start, at - start));
  }
  return words;
}

// Any word of the command may name the program, not just the first, so a wrapper, a variable set
// in front or a full path doesn't hide it. Null when no word before `at` is in the table.
const HostProgram* program_before(std::string_view text, std::size_t at) {
  const std::vector<std::string_view> words = command_words(command_before(text, at));
  // From the last word back, so that the nearest program wins: in sudo -u a psql -U the login that
  // follows belongs to psql, not to sudo. The index runs one ahead of the word, because an
  // unsigned one can't go below zero to end the loop.
  for (std::size_t i = words.size(); i > 0; --i) {
    if (const HostProgram* program = program_named(words[i - 1])) return program;
  }
  return nullptr;
}

// Compares `option` with each entry of a row's list after taking off the marks the table adds to
// it, so the caller passes the option as a command has it. An empty option or list gives false.
bool lists_option(std::string_view list, std::string_view option) {
  const std::string lowered = unicode::to_lower(option);
  for (const auto part : std::views::split(list, ' ')) {
    std::string_view own(part);
    // What follows a "+" is a mark of the value, not of the option: "--user+%" is compared as
    // "--user". The search starts at 1, so an entry that itself begins with "+" is not cut to
    // nothing.
    if (const std::size_t plus = own.find('+', 1); plus != std::string_view::npos) own = own.substr(0, plus);
    // "-p?" is compared as "-p" and "--inventory," as "--inventory". A ":" or "=" at the end stays
    // part of the entry, so "/u:" is matched only with its colon.
    if (own.ends_with('?') || own.ends_with(',')) own.remove_suffix(1);
    // Two blanks in a row in a list make an empty entry, which is skipped. Comparing sizes first
    // saves lowering entries that can't match.
    if (own.empty() || own.size() != option.size()) continue;
    // A dash and one letter are compared by case, since -u and -U are different options of curl
    // and sudo. Longer ones, and those with a slash, are not: "--USER" matches "--user", and "/s"
    // matches "/S".
    if (own.size() == 2 && own.front() == '-' ? own == option : unicode::to_lower(own) == lowered) return true;
  }
  return false;
}

}  // namespace qel_observability::host_programs
