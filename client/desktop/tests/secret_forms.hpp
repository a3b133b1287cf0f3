// The forms in which a secret could stand in what the program sends or
// writes, for tests that look for none of them.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qel_base/regex.hpp"
#include "qel_fakes/quoted_forms.hpp"
#include "qel_platform/testing/source_dir.hpp"

namespace qel_desktop::testing {

// What the program writes in a secret's place.
inline constexpr std::string_view kHidden = "[скрыто: секрет]";

// The secret as written, JSON-escaped and \u-escaped.
inline std::vector<std::string> json_forms(const std::string& secret) {
  const std::string json = nlohmann::json(secret).dump();
  const std::string ascii = nlohmann::json(secret).dump(-1, ' ', true);
  return {secret, json.substr(1, json.size() - 2), ascii.substr(1, ascii.size() - 2)};
}

// Bytes with their control bytes escaped as a log line and as JSON escape them.
inline std::vector<std::string> control_escaped(const std::string& bytes) {
  std::vector<std::string> out;
  for (const char* escape : {"\\u{{{:x}}}", "\\u{:04x}"}) {
    std::string escaped;
    for (const char c : bytes) {
      const auto byte = static_cast<unsigned char>(c);
      escaped += byte < 0x20 ? fmt::format(fmt::runtime(escape), byte) : std::string(1, c);
    }
    out.push_back(std::move(escaped));
  }
  return out;
}

// The forms real tools, scripts and files write a password or a token in,
// one a row of a table in secret-forms/: whether the secret must be hidden
// or the line comes back as written, and the line with {s} the secret, {u}
// a login, {h} a host and {b} the base64 of "{u}:{s}".
struct FormRow {
  bool hide = false;
  std::string source;
  std::string line;
};

inline std::vector<FormRow> form_rows(const std::string& table = "password-forms.tsv") {
  std::ifstream in(qel_platform::testing::source_dir() / "client/desktop/tests/secret-forms" / table);
  std::vector<FormRow> rows;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#')) continue;
    const std::size_t first = line.find('\t');
    const std::size_t second = line.find('\t', first + 1);
    rows.push_back({line.substr(0, first) == "hide", line.substr(first + 1, second - first - 1), line.substr(second + 1)});
  }
  return rows;
}

// The login and host a row's {u} and {h} stand for.
inline const std::string kLogin = "ivanov";
inline const std::string kHost = "db.local";

inline std::string replaced(std::string text, std::string_view mark, const std::string& with) {
  for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + with.size())) {
    text.replace(at, mark.size(), with);
  }
  return text;
}

inline std::string written_row(const std::string& line, const std::string& secret, const std::string& login = kLogin) {
  std::string out = replaced(line, "{b}", qel_fakes::mcp_server::base64_of(login + ":" + secret));
  out = replaced(out, "{u}", login);
  out = replaced(out, "{h}", kHost);
  return replaced(out, "{s}", secret);
}

// The row as it may come back, a pattern: a login or host as written, as a
// pseudonym or as the logs' "***" ({u}@{h} as one address's pseudonym too);
// the secret as a placeholder (the logs' "***"), which may take its quotes
// (a string and a word glued to it one, or one for each part when both are
// a stored secret), a scheme word before it, and a token of a provider's
// shape its prefix. With `login_hidden`, the login only as
// a user's pseudonym.
inline std::string row_pattern(const std::string& line, bool login_hidden = false) {
  using qel_base::regex::Regex;
  const std::string other = R"((?:[a-z_]+_[0-9a-f]{8}|\*\*\*))";
  const std::string login = login_hidden ? std::string(R"(user_[0-9a-f]{8})") : "(?:" + Regex::escape(kLogin) + "|" + other + ")";
  const std::string host = "(?:" + Regex::escape(kHost) + "|" + other + ")";
  const std::string hidden = R"((?:['"]?(?:\[скрыто: секрет\]|\*\*\*)['"]?))";
  // Earlier marks win where two start alike.
  const std::vector<std::pair<std::string, std::string>> marks = {
      {"ghp_{s}{s}{s}", hidden},
      {"github_pat_{s}{s}{s}{s}{s}{s}{s}", hidden},
      {"glpat-{s}{s}", hidden},
      {"xoxb-2048613970-4097225813-{s}", hidden},
      {"xoxp-2048613970-4097225813-6140839205-{s}{s}{s}", hidden},
      {"eyJ{s}.eyJ{s}.{s}", hidden},
      {"\"Bearer {s}\"", hidden},
      {"Basic {b}", hidden},           {"Bearer {s}", hidden},
      {"\"{s}\"{s}", hidden + "(?:" + hidden + ")?"},
      {"'{s}'", hidden},               {"\"{s}\"", hidden},
      {"{s}", hidden},                 {"{u}@{h}", "(?:" + login + "@" + host + "|" + other + ")"},
      {"{u}", login},                  {"{h}", host}};
  std::string pattern;
  for (std::size_t from = 0; from < line.size();) {
    std::size_t at = line.size();
    const std::pair<std::string, std::string>* mark = nullptr;
    for (const auto& m : marks) {
      const std::size_t found = line.find(m.first, from);
      if (found < at) at = found, mark = &m;
    }
    pattern += Regex::escape(line.substr(from, at - from));
    if (mark == nullptr) break;
    pattern += mark->second;
    from = at + mark->first.size();
  }
  return pattern;
}

// What of a returned line could show a secret: pseudonyms, placeholders
// and the logs' "***" taken out.
inline std::string bare(const std::string& text) {
  static const auto pseudonym = *qel_base::regex::Regex::compile(R"([a-z_]+_[0-9a-f]{8})");
  std::string out = replaced(replaced(text, kHidden, " "), "***", " ");
  return *pseudonym.replace_all(out, " ");
}

}  // namespace qel_desktop::testing
