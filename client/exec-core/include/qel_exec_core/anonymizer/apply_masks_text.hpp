// Text masking of log and adapter lines: known values and the spans of the
// built-in patterns, with nothing recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/echo_shield.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::apply_masks {

// Known values (by `remasker`, may be null) and regex-pack spans replaced,
// nothing recorded. Never fails; a failed remasker hides the whole text.
// With `echoes`, a known value inside a repeat of the service's own clear
// text stays as written (see `EchoShield::keeps`); so in each function below.
std::string mask_text(const Remasker* remasker, std::string_view text,
                      const echo_shield::EchoShield* echoes = nullptr);

// The same with the matches of several remaskers (each may be null)
// selected together in the text as it came; of two at one span, the earlier
// remasker's.
std::string mask_text(std::span<const Remasker* const> remaskers, std::string_view text,
                      const echo_shield::EchoShield* echoes = nullptr);

struct Span {
  std::size_t start = 0;
  std::size_t end = 0;
  MaskCategory category = MaskCategory::User;
  friend bool operator==(const Span&, const Span&) = default;
};

// The spans of the six built-in patterns in their order, then those of
// `find_text_rule_spans`; with `skip_masked_secrets`, secret spans whose
// value is "***" are left out. Where a search gave up, the rest of the text
// is one span of category secret.
std::vector<Span> find_spans(std::string_view text, bool skip_masked_secrets);

// The free-text rules beyond the regex pack, with the log masker's rules
// where it has them: IPv4 and IPv6 addresses standing alone (ip), the user's
// folder of a home-directory path (os_user), the user after a 1C "/N" switch
// without its quotes and the logins of URLs and password forms
// (`find_login_spans`) (user), and
// e-mail addresses with Unicode letters
// (email). A search of the log masker's patterns that gives up makes the
// whole text one secret span.
void find_text_rule_spans(std::string_view text, std::vector<Span>& spans);

// The login of each URL's "login:password@" (user): the secret pattern
// hides the password alone.
void find_url_login_spans(std::string_view text, std::vector<Span>& spans);

// The login of each password form the forms table names it in (`psql -U
// x`, `--user=x`, `User ID=x;`, `sqlplus x/…`) (user).
void find_form_login_spans(std::string_view text, std::vector<Span>& spans);

// The URL logins and the forms' logins, in that order.
void find_login_spans(std::string_view text, std::vector<Span>& spans);

// Every place of the text a login stands in: those of `find_login_spans`
// and the user after 1C's "/N", no-user words left out.
std::vector<Span> login_place_spans(std::string_view text);

// The secret spans of the regex pack alone and the logins (of URLs and
// password forms) beside the passwords they hide, without overlaps.
std::vector<Span> find_secret_spans(std::string_view text);

// Each login of a URL or a password form in any string or key of
// `answer`, with the user's
// pseudonym `find_secret_spans` gives it there: the texts of one answer
// replace it by that pseudonym wherever it stands, not in the URL alone.
// With `Logins::OfUrls`, a URL's alone: a walk whose free texts give their
// forms' logins as findings of their own.
enum class Logins : std::uint8_t { OfUrlsAndForms, OfUrls };
std::vector<RemaskPair> url_login_pairs(const nlohmann::json& answer, Logins logins = Logins::OfUrlsAndForms);

// Whose figures the numbers of a text are: the program's own (its digests
// and reports, which it formats from its store) are never taxpayer numbers,
// whatever their unit or none; an outside text's are judged by the INN rule.
enum class Figures : std::uint8_t { Outside, Own };

// What every string of a tool result gets after its schema walk: known values
// (by `remasker`, may be null) and secret spans replaced, as `mask_text`
// replaces them; the other patterns do not run. A failed remasker hides the
// whole text.
std::string mask_known_and_secrets(const Remasker* remasker, std::string_view text);

// The same with the matches of several remaskers (each may be null) selected
// together in the text as it came: of two that overlap, the one that starts
// first (the longer of two that start together) wins and covers the other,
// so a protected match of one shields what it covers from the others.
std::string mask_known_and_secrets(std::span<const Remasker* const> remaskers, std::string_view text,
                                   const echo_shield::EchoShield* echoes = nullptr,
                                   Figures figures = Figures::Outside);

// Their known values alone, selected together; no pattern runs.
std::string mask_known(std::span<const Remasker* const> remaskers, std::string_view text,
                       const echo_shield::EchoShield* echoes = nullptr);

// Left to right without overlap, the longer of two with the same start; a
// secret span that reaches past a kept one is kept for the part beyond it.
std::vector<Span> select_spans(std::vector<Span> spans);

}  // namespace qel_exec_core::anonymizer::apply_masks
