// Logins named rather than hidden: the logs write a login under the name
// the installed login names give it, as the answers to the service do.
#include <mutex>

#include "log_mask_detail.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::log_mask {

namespace detail {

namespace {

struct InstalledNames {
  std::mutex mutex;
  std::shared_ptr<const LoginNames> names;
};

InstalledNames& installed() {
  static InstalledNames slot;
  return slot;
}

bool is_quoted(std::string_view text) { return text.size() >= 2 && is_quote(text.front()) && text.back() == text.front(); }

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

std::shared_ptr<const LoginNames> login_names() {
  std::lock_guard lock(installed().mutex);
  return installed().names;
}

std::string named_login(std::string_view login, const LoginNames& names) {
  if (login.empty()) return std::string();
  if (!is_quoted(login)) return names(login);
  const char quote = login.front();
  return quote + names(login.substr(1, login.size() - 2)) + quote;
}

Masked name_onec_users(std::string_view text, const LoginNames& names) {
  if (text.find("/N") == std::string_view::npos) return std::string(text);
  return name_matches(onec_user_pattern(), text, [&](const auto& caps, const auto& whole) {
    const auto with = caps.get(2);
    const std::size_t from = with ? with->end : whole.start;
    return std::pair{from, named_login(text.substr(from, whole.end - from), names)};
  });
}

// "login:password@" keeps its login named and its password hidden; a
// userinfo of a login alone is that login.
Masked name_url_logins(std::string_view text, const LoginNames& names) {
  if (text.find("://") == std::string_view::npos) return std::string(text);
  return name_matches(url_credentials_pattern(), text, [&](const auto& caps, const auto& whole) {
    const std::size_t from = caps.get(1)->end;
    const std::size_t at = text.rfind('@', whole.end - 1);
    const std::string_view userinfo = text.substr(from, at - from);
    const std::size_t colon = userinfo.find(':');
    std::string named = named_login(userinfo.substr(0, colon), names);
    if (colon != std::string_view::npos) named += ":" + std::string(kPlaceholder);
    return std::pair{from, named + std::string(text.substr(at, whole.end - at))};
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

void install_login_names(LoginNames names) {
  auto shared = names ? std::make_shared<const LoginNames>(std::move(names)) : nullptr;
  std::lock_guard lock(detail::installed().mutex);
  detail::installed().names = std::move(shared);
}

}  // namespace qel_observability::log_mask
