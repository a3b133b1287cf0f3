// The free-text rules beyond the regex pack: IPv4 and IPv6 addresses, and
// the home folders, 1C /N users and Unicode e-mail addresses that the log
// masker finds, with its own patterns.
#include <algorithm>
#include <boost/url/ipv6_address.hpp>
#include <string>
#include <vector>
#include <qel_base/regex.hpp>
#include <qel_observability/log.hpp>
#include <qel_observability/log_mask.hpp>
#include <qel_observability/password_forms.hpp>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/builtin_accounts.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

namespace {

namespace log_mask = qel_observability::log_mask;

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_word(char c) { return is_digit(c) || is_ascii_letter(c) || c == '_'; }
bool in_ipv6_run(char c) { return is_hex(c) || c == ':' || c == '.'; }

// The end of an IPv4 address that starts at `at`, or 0: four decimal
// numbers 0..255 (no leading zero in a longer number) joined by ".".
std::size_t ipv4_end(std::string_view text, std::size_t at) {
  std::size_t i = at;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= text.size() || text[i] != '.') return 0;
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i]) && i - start < 4) ++i;
    const std::size_t digits = i - start;
    if (digits == 0 || digits > 3 || (digits > 1 && text[start] == '0')) return 0;
    if (std::stoi(std::string(text.substr(start, digits))) > 255) return 0;
  }
  return i;
}

// An address stands alone: no letter, digit, "_" or "." glued to it (a
// version number such as 8.3.22.1580.1 is none), a "." at a sentence end allowed.
void add_ipv4_spans(std::string_view text, std::vector<Span>& spans) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_digit(text[i])) continue;
    if (i > 0 && (is_ascii_word(text[i - 1]) || text[i - 1] == '.')) continue;
    const std::size_t end = ipv4_end(text, i);
    if (end != 0) {
      const bool glued = end < text.size() && (is_ascii_word(text[end]) ||
                                               (text[end] == '.' && end + 1 < text.size() && is_digit(text[end + 1])));
      if (!glued) {
        spans.push_back({i, end, MaskCategory::Ip});
        i = end - 1;
        continue;
      }
    }
    while (i + 1 < text.size() && (is_digit(text[i + 1]) || text[i + 1] == '.')) ++i;
  }
}

// Runs of hex digits, ":" and "." with at least two ":" that parse as an
// IPv6 address in its standard form; a letter, digit or "_" glued to the run
// (as in Module::Name) makes it none.
void add_ipv6_spans(std::string_view text, std::vector<Span>& spans) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (!in_ipv6_run(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    std::size_t end = i;
    while (end < text.size() && in_ipv6_run(text[end])) ++end;
    i = end;
    const bool glued_before = start > 0 && is_ascii_word(text[start - 1]);
    const bool glued_after = end < text.size() && is_ascii_word(text[end]);
    // A single leading ":" separates the address from what stands before it.
    if (end - start > 1 && text[start] == ':' && text[start + 1] != ':') ++start;
    else if (glued_before) continue;
    if (glued_after) continue;
    while (end > start && (text[end - 1] == '.' || (text[end - 1] == ':' && (end - start < 2 || text[end - 2] != ':'))))
      --end;
    const std::string_view run = text.substr(start, end - start);
    if (std::ranges::count(run, ':') < 2 || std::ranges::none_of(run, is_hex)) continue;
    if (!boost::urls::parse_ipv6_address(run)) continue;
    spans.push_back({start, end, MaskCategory::Ip});
  }
}

// Without knowing what the log masker's patterns would find, the whole text is hidden.
void hide_all(std::string_view text, std::vector<Span>& spans, const std::string& error) {
  qel_observability::warn("qel::anonymizer", "anonymizer: pattern search gave up; hiding the rest of the text",
                          {{"error", error}});
  if (!text.empty()) spans.push_back({0, text.size(), MaskCategory::Secret});
}

bool contains_ci(std::string_view text, std::string_view lower_word) {
  if (text.size() < lower_word.size()) return false;
  for (std::size_t i = 0; i + lower_word.size() <= text.size(); ++i) {
    std::size_t k = 0;
    while (k < lower_word.size()) {
      char c = text[i + k];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != lower_word[k]) break;
      ++k;
    }
    if (k == lower_word.size()) return true;
  }
  return false;
}

// A built-in account's name is the same on every installation, a word
// that names no user names none, and a pseudonym is a login masked already
// (a text masked again keeps it): no value, left as written (the password
// beside it is hidden all the same).
void add_login(std::string_view text, std::size_t from, std::size_t to, MaskCategory category,
               std::vector<Span>& spans) {
  if (!is_no_login(text.substr(from, to - from))) spans.push_back({from, to, category});
}

// The user folder after a drive's Users folder or /home/.
void add_home_spans(std::string_view text, std::vector<Span>& spans) {
  if (!contains_ci(text, "users") && !contains_ci(text, "/home/")) return;
  auto all = log_mask::home_directory_rule().captures_all(text);
  if (!all) return hide_all(text, spans, all.error().message);
  for (const auto& caps : *all) {
    const auto whole = caps.whole();
    const auto prefix = caps.get(1);
    const std::size_t from = prefix ? prefix->end : whole.start;
    if (from < whole.end) add_login(text, from, whole.end, MaskCategory::OsUser, spans);
  }
}

void add_unquoted(std::string_view text, std::size_t from, std::size_t to, std::vector<Span>& spans) {
  if (from < to && (text[from] == '"' || text[from] == '\'')) {
    const char quote = text[from];
    ++from;
    if (to > from && text[to - 1] == quote) --to;
  }
  if (from < to) add_login(text, from, to, MaskCategory::User, spans);
}

// The user name after /N, without its quotes; also after "/N" and blanks.
void add_onec_user_spans(std::string_view text, std::vector<Span>& spans) {
  if (text.find("/N") == std::string_view::npos) return;
  auto all = log_mask::onec_user_rule().captures_all(text);
  if (!all) return hide_all(text, spans, all.error().message);
  for (const auto& caps : *all) {
    const auto whole = caps.whole();
    const auto with = caps.get(2);
    add_unquoted(text, with ? with->end : whole.start, whole.end, spans);
  }
  for (const auto& [from, to] : log_mask::spaced_onec_users(text)) add_unquoted(text, from, to, spans);
}

void add_email_spans(std::string_view text, std::vector<Span>& spans) {
  if (text.find('@') == std::string_view::npos) return;
  auto all = log_mask::email_rule().find_all(text);
  if (!all) return hide_all(text, spans, all.error().message);
  for (const auto& m : *all) spans.push_back({m.start, m.end, MaskCategory::Email});
}

}  // namespace

// A login is a user's name, so it gets a user's pseudonym: the user part
// of a URL, before its password or alone.
void find_url_login_spans(std::string_view text, std::vector<Span>& spans) {
  constexpr std::string_view kEnds = ":/@ \t\r\n";
  for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const std::size_t from = at + 3;
    const std::size_t colon = text.find_first_of(kEnds, from);
    if (colon == std::string_view::npos || colon == from) continue;
    // A user part of a login alone (ftp://login@host/).
    if (text[colon] == '@' && colon + 1 < text.size() && (is_ascii_word(text[colon + 1]) || text[colon + 1] == '[')) {
      add_login(text, from, colon, MaskCategory::User, spans);
      continue;
    }
    if (text[colon] != ':') continue;
    const std::size_t end = text.find_first_of(kEnds, colon + 1);
    if (end == std::string_view::npos || end == colon + 1 || text[end] != '@') continue;
    add_login(text, from, colon, MaskCategory::User, spans);
  }
}

// A password form's login is a user's name too, wherever the forms table
// names its place.
void find_form_login_spans(std::string_view text, std::vector<Span>& spans) {
  const auto logins = qel_observability::password_forms::find_logins(text);
  if (!logins) return hide_all(text, spans, "login forms search gave up");
  for (const auto& login : *logins) add_login(text, login.start, login.end, MaskCategory::User, spans);
}

void find_login_spans(std::string_view text, std::vector<Span>& spans) {
  find_url_login_spans(text, spans);
  find_form_login_spans(text, spans);
}

std::vector<Span> login_place_spans(std::string_view text) {
  std::vector<Span> spans;
  add_onec_user_spans(text, spans);
  find_login_spans(text, spans);
  return spans;
}

void find_text_rule_spans(std::string_view text, std::vector<Span>& spans) {
  add_ipv4_spans(text, spans);
  add_ipv6_spans(text, spans);
  add_home_spans(text, spans);
  add_onec_user_spans(text, spans);
  find_login_spans(text, spans);
  add_email_spans(text, spans);
}

}  // namespace qel_exec_core::anonymizer::apply_masks
