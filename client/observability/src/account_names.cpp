#include "qel_observability/account_names.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "installed.hpp"
#include "qel_base/unicode.hpp"

namespace qel_observability::account_names {

namespace {

// Lower case. The DBMS's and the OS's own accounts, 1C's service user and
// group, and the names set-ups and examples give an administrator or a
// tester.
constexpr std::array<std::string_view, 15> kBuiltinAccounts = {
    "postgres", "root",     "sa",     "admin",  "administrator", "администратор", "guest",   "test",
    "user",     "mysql",    "oracle", "www-data", "nobody",      "usr1cv8",       "grp1cv8",
};

// Lower case. What logs and tools write in a user's place when there is
// none: the technological log's session without a user (DefUser), the
// platform's «Не указан», the DBMS's schema owner and roles, 1C's own words
// for «no user», guest accounts, and the names Windows gives its
// well-known security principals (its list of well-known SIDs), in English
// and as a Russian Windows writes them. A row may hold several words.
constexpr std::string_view kNoUserWords[] = {
    "unknown", "none", "null", "nil", "n/a", "n.a.", "н/д", "-", "default", "anonymous", "defuser", "system", "dbo",
    "public", "everyone", "пользователь", "система", "все", "неизвестно", "нет", "не указан", "<не указан>", "guest",
    "гость", "guests", "гости",
    // Windows' well-known principals
    "nobody", "local", "creator owner", "creator group", "creator owner server", "creator group server",
    "owner rights", "dialup", "network", "batch", "interactive", "service", "anonymous logon", "proxy",
    "enterprise domain controllers", "self", "authenticated users", "restricted", "terminal server user",
    "remote interactive logon", "this organization", "other organization", "iusr", "localsystem", "local system",
    "local service", "localservice", "network service", "networkservice", "administrators", "users",
    "power users", "account operators", "server operators", "print operators", "backup operators", "replicator",
    "remote desktop users", "network configuration operators", "performance monitor users",
    "performance log users", "distributed com users", "iis_iusrs", "cryptographic operators", "event log readers",
    "remote management users", "console logon", "local account", "trustedinstaller",
    // as a Russian Windows names them
    "локальная служба", "сетевая служба", "создатель-владелец", "анонимный вход", "прошедшие проверку",
    "интерактивные", "сеть", "пакетные файлы", "служба", "администраторы", "пользователи",
    "опытные пользователи", "операторы архива", "пользователи удаленного рабочего стола", "локальная система",
    "ограниченные", "удаленный интерактивный вход", "эта организация", "владелец прав", "консольный вход",
    // the platform's own words for a user it could not name
    "не определен", "не определён", "<не определен>", "неизвестный пользователь"};

// Lower case. Where Windows writes a well-known principal or a virtual
// service account under its authority (NT AUTHORITY\SYSTEM,
// BUILTIN\Администраторы, IIS APPPOOL\DefaultAppPool, Window
// Manager\DWM-1, as Microsoft's lists of well-known SIDs and service
// accounts give them, and the Russian forms Windows has): any name there.
constexpr std::array<std::string_view, 9> kPrincipalAuthorities = {
    "nt authority\\",   "builtin\\",        "nt service\\",       "встроенные\\",    "iis apppool\\",
    "nt virtual machine\\", "window manager\\", "font driver host\\", "диспетчер окон\\"};

// Lower case. A value a switch or a setting takes, no user's name
// (MAX_USER=unlimited, REQUIRE_USER=enabled).
constexpr std::array<std::string_view, 11> kSettingWords = {"true", "false",    "yes",      "no",   "on",  "off",
                                                            "unlimited", "enabled", "disabled", "none", "auto"};

// The accounts Windows gives each session's window manager and font
// driver: DWM-1, UMFD-0.
bool is_session_account(std::string_view lowered) {
  for (const std::string_view prefix : {"dwm-", "umfd-"}) {
    if (lowered.size() > prefix.size() && lowered.starts_with(prefix) &&
        lowered.find_first_not_of("0123456789", prefix.size()) == std::string_view::npos) {
      return true;
    }
  }
  return false;
}

// The longest row of the tables in bytes ("пользователи удаленного рабочего
// стола" is 72), and the longest principal under an authority: a longer
// text is told at once, as most values are.
constexpr std::size_t kLongest = 80;
constexpr std::size_t kLongestPrincipal = 128;

bool has_letter(std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const auto c = static_cast<unsigned char>(value[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0xC0) return true;
  }
  return false;
}

bool in(const auto& table, std::string_view lowered) { return std::ranges::find(table, lowered) != std::end(table); }

}  // namespace

std::string_view unwrapped(std::string_view value) {
  constexpr std::string_view kOpen = "[<({\"'";
  constexpr std::string_view kClose = "]>)}\"'";
  // Guillemets are quotes too: «Не указан».
  constexpr std::string_view kGuillemetOpen = "\u00AB";
  constexpr std::string_view kGuillemetClose = "\u00BB";
  if (value.size() >= kGuillemetOpen.size() + kGuillemetClose.size() && value.starts_with(kGuillemetOpen) &&
      value.ends_with(kGuillemetClose)) {
    return value.substr(kGuillemetOpen.size(), value.size() - kGuillemetOpen.size() - kGuillemetClose.size());
  }
  if (value.size() < 2) return value;
  const std::size_t kind = kOpen.find(value.front());
  if (kind == std::string_view::npos || value.back() != kClose[kind]) return value;
  return value.substr(1, value.size() - 2);
}

bool is_builtin_account(std::string_view name) {
  if (name.size() < 2 || name.size() > kLongest) return false;
  return in(kBuiltinAccounts, qel_base::unicode::to_lower(name));
}

bool names_no_user(std::string_view value) {
  if (value.empty()) return false;
  const std::string_view inner = unwrapped(value);
  if (!has_letter(inner)) return true;
  if (inner.size() > kLongestPrincipal) return false;
  const std::string lowered = qel_base::unicode::to_lower(inner);
  if (std::ranges::any_of(kPrincipalAuthorities, [&](std::string_view at) { return lowered.starts_with(at); })) {
    return true;
  }
  return lowered.size() <= kLongest &&
         (in(kNoUserWords, lowered) || in(kSettingWords, lowered) || is_session_account(lowered));
}

std::span<const std::string_view> no_user_rows() { return kNoUserWords; }

bool is_first_word_of_a_row(std::string_view value) {
  if (value.empty() || value.size() > kLongest) return false;
  const std::string lowered = qel_base::unicode::to_lower(value);
  const auto opens = [&](std::string_view row) {
    return row.size() > lowered.size() && row.starts_with(lowered) &&
           std::string_view(" \\").find(row[lowered.size()]) != std::string_view::npos;
  };
  return std::ranges::any_of(kNoUserWords, opens) ||
         std::ranges::any_of(kPrincipalAuthorities, [&](std::string_view at) { return opens(at); });
}

std::size_t row_at(std::string_view text, std::size_t pos) {
  const auto ends_word = [&](std::size_t at) {
    if (at >= text.size()) return true;
    const auto c = static_cast<unsigned char>(text[at]);
    return c < 0x80 && !std::isalnum(c) && c != '_';
  };
  // Lower-casing keeps the letters' lengths (Latin and Cyrillic): the
  // window's offsets are the text's.
  const std::string window = qel_base::unicode::to_lower(text.substr(pos, kLongestPrincipal));
  const auto spelled_at = [&](std::size_t at, std::string_view row) { return window.compare(at, row.size(), row) == 0; };
  std::size_t longest = 0;
  for (const std::string_view row : kNoUserWords) {
    if (row.find(' ') == std::string_view::npos || row.size() <= longest) continue;
    if (spelled_at(0, row) && ends_word(pos + row.size())) longest = row.size();
  }
  for (const std::string_view authority : kPrincipalAuthorities) {
    if (!spelled_at(0, authority)) continue;
    // The authority's principal: a row of words, or its word up to a delimiter
    // ("NT AUTHORITY\LOCAL SERVICE", "NT SERVICE\MSSQLSERVER").
    std::size_t name = authority.size();
    for (const std::string_view row : kNoUserWords) {
      if (spelled_at(authority.size(), row) && ends_word(pos + authority.size() + row.size())) {
        name = std::max(name, authority.size() + row.size());
      }
    }
    // A principal's name holds "-", "." and "$" (DWM-1, .NET v4.5, HOST$),
    // a sentence's full stop after it none.
    const auto in_name = [&](std::size_t at) {
      return at < text.size() && (!ends_word(at) || std::string_view("-.$").find(text[at]) != std::string_view::npos);
    };
    while (in_name(pos + name)) ++name;
    while (name > authority.size() && text[pos + name - 1] == '.') --name;
    longest = std::max(longest, name);
  }
  return longest;
}

bool holds_pseudonym(std::string_view text) {
  constexpr std::size_t kHex = 8;
  const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
  const auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  const auto word = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    if (at + kHex + 1 > text.size()) break;
    if (at == 0 || !lower(text[at - 1])) continue;
    if (!std::all_of(text.begin() + static_cast<std::ptrdiff_t>(at + 1),
                     text.begin() + static_cast<std::ptrdiff_t>(at + 1 + kHex), hex)) {
      continue;
    }
    if (at + 1 + kHex < text.size() && word(text[at + 1 + kHex])) continue;
    std::size_t from = at;
    while (from > 0 && (lower(text[from - 1]) || text[from - 1] == '_')) --from;
    if (from > 0 && word(text[from - 1])) continue;
    if (lower(text[from])) return true;
  }
  return false;
}

bool is_no_login(std::string_view value) {
  return is_builtin_account(value) || names_no_user(value) || holds_pseudonym(value);
}

std::size_t domain_separator(std::string_view text, std::size_t pos) {
  constexpr std::string_view kNoLogin = " \t\r\n'\"%:;,&=/\\()[]{}<>|*@";
  const auto is_letter = [&](std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    return c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  if (pos >= text.size() || text[pos] != '\\') return 0;
  const std::size_t count = pos + 1 < text.size() && text[pos + 1] == '\\' ? 2 : 1;
  const std::size_t next = pos + count;
  if (next >= text.size() || kNoLogin.find(text[next]) != std::string_view::npos) return 0;
  if (count == 1) {
    const char c = static_cast<char>(text[next] | 0x20);
    if ((c == 'n' || c == 'r' || c == 't') && (next + 1 >= text.size() || !is_letter(next + 1))) return 0;
    if (c == 'u' && next + 4 < text.size() &&
        text.substr(next + 1, 4).find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos) {
      return 0;
    }
  }
  return count;
}

Login without_domain(std::string_view text, Login word) {
  // A domain before the login, as Windows writes one; a login standing
  // alone after it.
  for (std::size_t i = word.start; i < word.end; ++i) {
    const std::size_t separator = domain_separator(text, i);
    if (separator > 0 && i + separator < word.end) word.start = i + separator, i += separator - 1;
  }
  const std::size_t at = text.substr(word.start, word.end - word.start).find('@');
  if (at != std::string_view::npos && at > 0) word.end = word.start + at;
  return word;
}

namespace {

detail::Installed<KnownDomains>& installed_domains() {
  static detail::Installed<KnownDomains> slot;
  return slot;
}

}  // namespace

void install_known_domains(std::vector<std::string> hosts) {
  auto domains = std::make_shared<KnownDomains>();
  for (const std::string& host : hosts) {
    const std::size_t dot = host.find('.');
    if (dot == std::string::npos || dot + 1 >= host.size()) continue;
    const std::string full = qel_base::unicode::to_lower(std::string_view(host).substr(dot + 1));
    const std::string shortest = full.substr(0, full.find('.'));
    for (const std::string& name : {full, shortest}) {
      if (std::ranges::find(domains->names, name) == domains->names.end()) domains->names.push_back(name);
    }
  }
  if (domains->names.empty()) domains = nullptr;
  installed_domains().install(std::move(domains));
}

std::shared_ptr<const KnownDomains> known_domains() { return installed_domains().get(); }

}  // namespace qel_observability::account_names
