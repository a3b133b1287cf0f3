#include <cstdio>
#include <cstdlib>

#include "log_mask_detail.hpp"

namespace qel_observability::log_mask::detail {

namespace {

using qel_base::regex::Regex;

Regex compile_or_die(const char* name, std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) {
    std::fprintf(stderr, "%s: %s\n", name, compiled.error().message.c_str());
    std::abort();
  }
  return std::move(*compiled);
}

}  // namespace

// Quoted values are matched with possessive runs: nothing after them can fail,
// so the matches are the same, and a long quoted text needs no backtracking
// depth (which would hit the depth limit and hide the whole text).
const Regex& home_pattern() {
  static const Regex re = compile_or_die("home directory pattern",
                                         R"((?i)(\b[a-z]:[\\/]+users[\\/]+|/(?:home|users)/)[^\\/\r\n;:"]+)");
  return re;
}

const Regex& url_credentials_pattern() {
  static const Regex re = compile_or_die(
      "URL credentials pattern",
      R"((?i)([a-z][a-z0-9+.-]*://)(?:[^/\s"']+:[^\s"']*/[^\s"']*@(\[[^\]\s/"'@]+\]|[\p{L}\p{N}_][\p{L}\p{N}_.-]*)|[^/\s]+@))");
  return re;
}

// A user an earlier mask named by its pseudonym stays named so: "***"
// never stands for a login.
const Regex& onec_user_pattern() {
  static const Regex re = compile_or_die(
      "1C command-line user pattern",
      R"((^|[\s"'\[(])(/N)(?!["']?[a-z]+(?:_[a-z]+)*_[0-9a-f]{8}(?![\p{L}\p{N}_])))"
      R"((?:"(?:[^"\\]++|\\.|"")*+"?|'(?:[^'\\]++|\\.|'')*+'?|[^\s"';,\])]+))");
  return re;
}

// A key may end in a quote escaped as JSON inside a string writes it
// (\"password\": …), as logs quote a request.
const Regex& field_pattern() {
  static const Regex re = compile_or_die(
      "field pattern",
      R"((?i)\b(user[ \t]+id|x-api-key|имя[ \t]+пользователя(?:[ \t]+иб)?|пользователь[ \t]+иб|[\p{L}_][\p{L}\p{N}_]*)\\*["']?\s*[:=]\s*)");
  return re;
}

// The word before a pair's key ("token_type=bearer max_tokens=100"), or
// after a pair's value of bearer ("token_type=bearer 5432"), names no token.
const Regex& bearer_pattern() {
  static const Regex re = compile_or_die(
      "bearer pattern",
      R"((?i)(?<!=)(?<!=[ \t])\b(bearer\s+)(?![\p{L}\p{N}_.-]+=[^\s=])(?:"(?:[^"\\]++|\\.)*+"?|'(?:[^'\\]++|\\.)*+'?|[^\s;]+))");
  return re;
}

// A systemd unit name such as "srv1cv8-8.3.24.1467@default.service" has the
// shape of an address; its type is never taken for a top-level domain, and
// the domain ends where the name does.
const Regex& email_pattern() {
  static const Regex re = compile_or_die(
      "email pattern",
      R"([\p{L}\p{N}._%+\-]+@[\p{L}\p{N}.\-]+\.)"
      R"((?!(?:service|socket|device|mount|automount|swap|target|path|timer|slice|scope)(?![\p{L}\p{N}]))[\p{L}]{2,}+)"
      R"((?!\.[\p{L}\p{N}]))");
  return re;
}

std::optional<std::vector<FieldMatch>> field_matches(std::string_view text) {
  auto all = field_pattern().captures_all(text);
  if (!all) return std::nullopt;
  std::vector<FieldMatch> matches;
  matches.reserve(all->size());
  for (const auto& caps : *all) {
    const auto whole = caps.whole();
    const auto key = *caps.get(1);
    matches.push_back({whole.start, whole.end, key.start, key.end});
  }
  return matches;
}

// Between the program's placeholders only: no rule's match takes a part of
// one.
Masked replace_all(const Regex& pattern, std::string_view text, std::string_view replacement) {
  std::string out;
  std::size_t from = 0;
  const auto replace_upto = [&](std::size_t to) {
    auto replaced = pattern.replace_all(text.substr(from, to - from), replacement);
    if (!replaced) return false;
    out += *replaced;
    return true;
  };
  for (const Placed& p : placed_spans(text)) {
    if (!replace_upto(p.start)) return std::nullopt;
    out.append(text, p.start, p.end - p.start);
    from = p.end;
  }
  if (!replace_upto(text.size())) return std::nullopt;
  return out;
}

}  // namespace qel_observability::log_mask::detail

namespace qel_observability::log_mask {

const qel_base::regex::Regex& home_directory_rule() { return detail::home_pattern(); }
const qel_base::regex::Regex& onec_user_rule() { return detail::onec_user_pattern(); }
const qel_base::regex::Regex& email_rule() { return detail::email_pattern(); }

}  // namespace qel_observability::log_mask
