// Logins named rather than hidden: the logs write a login under the name
// the installed login names give it, as the answers to the service do.
#include "installed.hpp"
#include "log_mask_detail.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::log_mask {

namespace detail {

namespace {

qel_observability::detail::Installed<LoginNames>& installed() {
  static qel_observability::detail::Installed<LoginNames> slot;
  return slot;
}

// Each match's login, the part of the match from `group`'s end (or its
// start) to its end, named; the rest of the text as it was.
template <class LoginOf>
Masked name_matches(const qel_base::regex::Regex& pattern, std::string_view text, LoginOf login_of) {
  auto all = pattern.captures_all(text);
  if (!all) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const auto& caps : *all) {
    const auto whole = caps.whole();
    const auto [from, named] = login_of(caps, whole);
    if (from < copied) continue;
    out.append(text, copied, from - copied);
    out += named;
    copied = whole.end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

std::shared_ptr<const LoginNames> login_names() { return installed().get(); }

// A word that names no user and a built-in account stay as written, and so
// does a domain beside the login.
std::string named_login(std::string_view login, const LoginNames& names) {
  if (login.empty() || account_names::is_no_login(login)) return std::string(login);
  // Quotes and brackets stay as written around the login.
  if (const std::string_view inner = account_names::unwrapped(login); inner.size() < login.size()) {
    return login.front() + named_login(inner, names) + login.back();
  }
  const auto [start, end] = account_names::without_domain(login, {0, login.size()});
  const std::string_view bare = login.substr(start, end - start);
  if (bare.empty() || account_names::is_no_login(bare) || is_pseudonym(bare)) return std::string(login);
  return std::string(login.substr(0, start)) + names(bare) + std::string(login.substr(end));
}

// The user after "/N" and blanks, named too where the names can name it.
std::string name_spaced_onec_users(std::string_view text, const LoginNames& names) {
  std::string out;
  std::size_t copied = 0;
  for (const auto& [from, to] : spaced_onec_users(text)) {
    out.append(text, copied, from - copied);
    out += named_login(text.substr(from, to - from), names);
    copied = to;
  }
  out.append(text, copied);
  return out;
}

Masked name_onec_users(std::string_view text, const LoginNames& names) {
  if (text.find("/N") == std::string_view::npos) return std::string(text);
  const Masked glued = name_matches(onec_user_pattern(), text, [&](const auto& caps, const auto& whole) {
    const auto with = caps.get(2);
    const std::size_t from = with ? with->end : whole.start;
    return std::pair{from, named_login(text.substr(from, whole.end - from), names)};
  });
  if (!glued) return glued;
  return name_spaced_onec_users(*glued, names);
}

// "login:password@" keeps its login named and its password hidden as every
// road hides a secret; a userinfo of a login alone is that login.
Masked name_url_logins(std::string_view text, const LoginNames& names) {
  if (text.find("://") == std::string_view::npos) return std::string(text);
  return name_matches(url_credentials_pattern(), text, [&](const auto& caps, const auto& whole) {
    const std::size_t from = caps.get(1)->end;
    const std::size_t at = text.rfind('@', whole.end - 1);
    const std::string_view userinfo = text.substr(from, at - from);
    const std::size_t colon = userinfo.find(':');
    std::string named = named_login(userinfo.substr(0, colon), names);
    if (colon != std::string_view::npos) named += ":" + std::string(kHiddenSecret);
    return std::pair{from, named + std::string(text.substr(at, whole.end - at))};
  });
}

// A home folder's user is a login too: "/home/ivanov" is named as the
// answers name it, the path around it kept.
Masked name_home_folders(std::string_view text, const LoginNames& names) {
  return name_matches(home_pattern(), text, [&](const auto& caps, const auto& whole) {
    const std::size_t from = caps.get(1)->end;
    return std::pair{from, named_login(text.substr(from, whole.end - from), names)};
  });
}

Masked name_form_logins(std::string_view text, const LoginNames& names) {
  const auto logins = password_forms::find_logins(text);
  if (!logins) return std::nullopt;
  std::string out;
  std::size_t copied = 0;
  for (const password_forms::Value& login : *logins) {
    out.append(text, copied, login.start - copied);
    out += named_login(text.substr(login.start, login.end - login.start), names);
    copied = login.end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace detail

std::vector<std::pair<std::size_t, std::size_t>> spaced_onec_users(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t'; };
  std::vector<std::pair<std::size_t, std::size_t>> users;
  for (std::size_t at = text.find("/N"); at != std::string_view::npos; at = text.find("/N", at + 2)) {
    const bool starts = at == 0 || std::string_view(" \t\r\n\"'[(").find(text[at - 1]) != std::string_view::npos;
    std::size_t from = at + 2;
    if (!starts || from >= text.size() || !is_blank(text[from])) continue;
    while (from < text.size() && is_blank(text[from])) ++from;
    if (from >= text.size() || text[from] == '/') continue;
    std::size_t to = from;
    if (detail::is_quote(text[from])) {
      to = closing_quote_end(text, from).value_or(text.size());
    } else {
      while (to < text.size() && std::string_view(" \t\r\n\"';,])").find(text[to]) == std::string_view::npos) ++to;
      // A user in brackets ("/N [unknown]") takes its closing one.
      const bool closes = to < text.size() && (text[to] == ']' || text[to] == ')');
      if (closes && text[from] == (text[to] == ']' ? '[' : '(')) ++to;
    }
    users.emplace_back(from, to);
  }
  return users;
}

void install_login_names(LoginNames names) {
  detail::installed().install(names ? std::make_shared<const LoginNames>(std::move(names)) : nullptr);
}

}  // namespace qel_observability::log_mask
