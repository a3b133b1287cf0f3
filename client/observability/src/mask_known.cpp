/*
 * Masks known values in a text without losing the names of secret keys. Personal values are hidden
 * first, then the caller's mask runs over the whole text, and key names it changed are put back
 * from the positions found before it ran. Where a name cannot be put back reliably, nullopt
 * travels up and mask_text returns the placeholder for the whole text. Otherwise mask_message does
 * the last masking, with the key names readable again.
 */
#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "log_mask_detail.hpp"
#include "mask_known_filter.hpp"

namespace qel_observability::log_mask {

namespace detail {

namespace {

using qel_base::regex::Regex;

// A non-personal secret key whose name the known-value masking changes.
struct AlteredKey {
  std::string masked;
  // A view into the personal-masked text, which must outlive the entry.
  std::string_view key;
  std::size_t start = 0;  // first in the personal-masked text, then in the known-masked text
  std::size_t end = 0;
};

using Matcher = std::variant<std::string, Regex>;

// nullopt: the check could not be done, which counts as a hit.
std::optional<bool> has_altered_secret_key(std::string_view piece, const KnownMask& mask_known, bool require_equals) {
  const auto matches = field_matches(piece);
  if (!matches) return std::nullopt;
  for (const FieldMatch& m : *matches) {
    const std::string_view key = m.key(piece);
    // With require_equals, a pair written with a colon is passed over and only one with an equals
    // sign counts.
    if (require_equals && piece.substr(m.start, m.end - m.start).find('=') == std::string_view::npos) continue;
    // The lookup uses the lowercase name, but the mask is given the key as written, since its
    // answer may depend on case.
    if (is_non_personal_secret_key(lowercase(key)) && mask_known(key) != key) return true;
  }
  return false;
}

// Key positions are not repaired inside quoted spans here; one altered secret key in any span, or
// a failed check, makes the caller hide the whole text.
bool quoted_span_hides_key(std::string_view text, const KnownMask& mask_known) {
  QuotedSpanScanner scanner{text};
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto span = next_quoted_span(scanner, i, text[i]);
    if (!span) continue;
    const std::string_view quoted = text.substr(span->start, span->end - span->start);
    if (has_altered_secret_key(quoted, mask_known, false).value_or(true)) return true;
  }
  return false;
}

bool nested_value_hides_key(std::string_view text, const std::vector<FieldMatch>& matches,
                            const KnownMask& mask_known) {
  // The filter is carried from match to match in text order, so each pass over the matches starts
  // with a new one.
  FieldFilter filter(text);
  for (const FieldMatch& m : matches) {
    if (!accept_field_match(filter, m)) continue;
    const std::string_view value = text.substr(m.end, value_end(text, m.end) - m.end);
    if (has_altered_secret_key(value, mask_known, true).value_or(true)) return true;
  }
  return false;
}

// nullopt: a secret key would lose its name; the text must be hidden.
std::optional<std::vector<AlteredKey>> collect_altered_keys(std::string_view text,
                                                            const std::vector<FieldMatch>& matches,
                                                            const KnownMask& mask_known) {
  FieldFilter filter(text);
  // Asks the mask once per spelling of a key; "Token" and "token" are separate entries.
  std::map<std::string, std::string, std::less<>> cache;
  std::vector<AlteredKey> entries;
  for (const FieldMatch& m : matches) {
    if (!accept_field_match(filter, m)) continue;
    const std::string_view key = m.key(text);
    if (!is_non_personal_secret_key(lowercase(key))) continue;
    auto it = cache.find(key);
    if (it == cache.end()) it = cache.emplace(std::string(key), mask_known(key)).first;
    const std::string& masked = it->second;
    // An empty form leaves nothing to search for: in hide_matches an empty literal would be found
    // at the same place forever.
    if (masked.empty()) return std::nullopt;
    if (masked == key) continue;
    entries.push_back({masked, key, m.key_start, m.key_end});
  }
  return entries;
}

// Masks the text piece by piece around the keys; the result must equal the
// whole-text masking, else the key positions in it cannot be trusted.
bool rebuild_matches(std::string_view text, std::vector<AlteredKey>& entries, const KnownMask& mask_known,
                     std::string_view known) {
  std::string rebuilt;
  rebuilt.reserve(known.size());
  std::size_t pos = 0;
  for (AlteredKey& e : entries) {
    // Reads the old e.start before it is overwritten below. A key at 2..10 masked as "***" ends up
    // at 2..5 if the two bytes before it keep their length, and later keys shift with it.
    rebuilt += mask_known(text.substr(pos, e.start - pos));
    pos = e.end;
    e.start = rebuilt.size();
    rebuilt += e.masked;
    e.end = rebuilt.size();
  }
  rebuilt += mask_known(text.substr(pos));
  // On a mismatch the entries already hold new positions, so the caller must drop them, as
  // mask_known_values does.
  return rebuilt == known;
}

// Needs at least one entry; the caller returns earlier when there are none. A single form is
// searched for as plain text, without a regex.
std::optional<Matcher> build_matcher(const std::vector<AlteredKey>& entries) {
  std::set<std::string_view> distinct;
  for (const AlteredKey& e : entries) distinct.insert(e.masked);
  if (distinct.size() == 1) return Matcher(std::string(*distinct.begin()));
  std::vector<std::string_view> forms(distinct.begin(), distinct.end());
  // Longer forms go first because the alternation takes the first branch that fits: with "k|k1",
  // the text "k1" would leave a stray "1".
  std::ranges::stable_sort(forms, [](std::string_view a, std::string_view b) { return a.size() > b.size(); });
  std::string alternation;
  for (std::string_view form : forms) {
    if (!alternation.empty()) alternation += '|';
    // Masked forms may hold regex signs, such as the stars in "***", and must match literally.
    alternation += Regex::escape(form);
  }
  auto compiled = Regex::compile(alternation);
  if (!compiled) return std::nullopt;
  return Matcher(std::move(*compiled));
}

Masked hide_matches(std::string_view text, const Matcher& matcher) {
  if (const auto* pattern = std::get_if<Regex>(&matcher)) return replace_all(*pattern, text, kPlaceholder);
  const std::string& literal = std::get<std::string>(matcher);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t at = text.find(literal); at != std::string_view::npos; at = text.find(literal, pos)) {
    out.append(text.substr(pos, at - pos));
    out += kPlaceholder;
    // The search resumes after the replaced form, so hits do not overlap.
    pos = at + literal.size();
  }
  out.append(text.substr(pos));
  return out;
}

// Hides the masked forms in `segment` everywhere except inside secret key names.
bool append_hidden_outside_keys(std::string& out, std::string_view segment, const Matcher& matcher) {
  const auto matches = field_matches(segment);
  if (!matches) return false;
  std::size_t pos = 0;
  for (const FieldMatch& m : *matches) {
    // Secret key names that the mask left alone are copied untouched, since a masked form could
    // also occur inside one of them. Other keys are treated as ordinary text.
    if (!is_secret_key(lowercase(m.key(segment)))) continue;
    const Masked hidden = hide_matches(segment.substr(pos, m.key_start - pos), matcher);
    if (!hidden) return false;
    out += *hidden;
    out += m.key(segment);
    pos = m.key_end;
  }
  const Masked rest = hide_matches(segment.substr(pos), matcher);
  if (!rest) return false;
  out += *rest;
  return true;
}

// Expects the positions rebuild_matches wrote. Suppose "password" is masked as "k1" and the known
// text is "k1=x, k1": the first becomes "password" again and the second the placeholder. Left as
// "k1", it would show what the form stands for beside the restored name.
Masked restore_secret_keys(std::string_view known, const std::vector<AlteredKey>& entries) {
  const auto matcher = build_matcher(entries);
  if (!matcher) return std::nullopt;
  std::string out;
  out.reserve(known.size());
  std::size_t pos = 0;
  for (const AlteredKey& e : entries) {
    if (!append_hidden_outside_keys(out, known.substr(pos, e.start - pos), *matcher)) return std::nullopt;
    out += e.key;
    pos = e.end;
  }
  if (!append_hidden_outside_keys(out, known.substr(pos), *matcher)) return std::nullopt;
  return out;
}

// The text with personal values hidden and known values masked, secret key
// names kept as written; nullopt when that cannot be done safely.
Masked mask_known_values(std::string_view text, const KnownMask& mask_known) {
  const std::shared_ptr<const LoginNames> names = login_names();
  // Without login names, the credentials in a URL are replaced by "***" and the scheme is kept.
  const Masked t1 = names ? name_url_logins(text, *names) : replace_all(url_credentials_pattern(), text, "${1}***@${2}");
  if (!t1) return std::nullopt;
  const Masked t2 = try_mask_pairs(*t1, is_personal_key);
  if (!t2) return std::nullopt;
  // Made from the whole text in one call; it is the result when no key changed, and the reference
  // that rebuild_matches compares with.
  std::string known = mask_known(*t2);

  const auto matches = field_matches(*t2);
  if (!matches) return std::nullopt;
  if (quoted_span_hides_key(*t2, mask_known)) return std::nullopt;
  if (nested_value_hides_key(*t2, *matches, mask_known)) return std::nullopt;

  // The entries keep views into t2, so t2 has to live until restore_secret_keys is done.
  auto entries = collect_altered_keys(*t2, *matches, mask_known);
  if (!entries) return std::nullopt;
  if (entries->empty()) return known;
  if (!rebuild_matches(*t2, *entries, mask_known, known)) return std::nullopt;
  return restore_secret_keys(known, *entries);
}

}  // namespace

}  // namespace detail

std::string mask_text(std::string_view text, const KnownMask& mask_known) {
  const detail::Masked masked = detail::mask_known_values(text, mask_known);
  // A failure at any step hides the whole text rather than returning a partly masked one.
  if (!masked) return std::string(detail::kPlaceholder);
  return mask_message(*masked);
}

}  // namespace qel_observability::log_mask
