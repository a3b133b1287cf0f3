#include "qel_observability/password_forms.hpp"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_mask_detail.hpp"
#include "qel_base/unicode.hpp"

namespace qel_observability::password_forms {

namespace {

using qel_base::regex::Regex;

// A value as a command line writes it: quoted, or one word.
constexpr std::string_view kWord = R"re((?: ' (?: [^'\\\n] | \\. )* ' | " (?: [^"\\\n] | \\. )* " | [^\s'"]+ ))re";
// The rest of one command after the tool's name: never past a ";", a pipe
// or an "&", which start another command.
constexpr std::string_view kSameCommand = R"re((?![\w-]) [^\n;|&]*? [\x20\t])re";

// A tool's flag that takes the password: the tool, then the flag on the
// same command, then the value.
std::string flag_row(std::string_view tool, std::string_view flag) {
  return std::string(R"re(\b )re") + std::string(tool) + std::string(kSameCommand) + std::string(flag) +
         " (?P<value> " + std::string(kWord) + " )";
}

// One row a form; each holds one group, `value`, the part that is hidden.
// A short flag names a password only after the tools that take one there:
// elsewhere -p and -P are ports (psql -p5432, ssh -p2222, mysql -P3306).
std::vector<std::string> rows() {
  return {
      // MySQL clients and 7-Zip: the password glued to -p; a -p alone asks for it
      flag_row(R"re((?: mysql (?: dump | admin | check | import | show )? | mariadb (?: -?dump | -?admin )?
                       | 7z[az]? ) (?: \.exe )?)re",
               R"re((?-i: -p ))re"),
      // docker login and psexec: -p and the password
      flag_row(R"re((?: docker (?: \.exe )? [\x20\t]+ login | psexec (?: 64 )? (?: \.exe )? ))re",
               R"re((?-i: -p ) [\x20\t]* (?! - ))re"),
      // zip, sqlcmd and bcp: -P
      flag_row(R"re((?: (?: un )? zip | sqlcmd | bcp ) (?: \.exe )?)re", R"re((?-i: -P ) [\x20\t]* (?! - ))re"),
      // the OpenLDAP clients: -w
      flag_row(R"re(ldap (?: search | modify | add | delete | passwd | whoami | compare | modrdn | exop ))re",
               R"re((?-i: -w ) [\x20\t]* (?! - ))re"),
      // redis-cli: -a
      flag_row(R"re(redis-cli (?: \.exe )?)re", R"re((?-i: -a ) [\x20\t]* (?! - ))re"),
      // schtasks: /RP
      flag_row(R"re(schtasks (?: \.exe )?)re", R"re([/-] rp [\x20\t]+)re"),
      // smbclient: -U login%password
      std::string(R"re(\b smbclient )re") + std::string(kSameCommand) +
          R"re((?: (?-i: -U ) [\x20\t]* | --user [=\x20\t] [\x20\t]* ) ['"]? [^\s%'"]+ % (?P<value> [^\s'"]+ ))re",
      // curl: login:password after -u, --user or --proxy-user (-U)
      std::string(R"re(\b curl (?: \.exe )? )re") + std::string(kSameCommand) +
          R"re((?: (?-i: -u | -U ) [\x20\t]* | (?-i: --user | --proxy-user ) [=\x20\t] [\x20\t]* )
               ['"]? [^\s:'"]* : (?P<value> [^\s'"]+ ))re",
      // net use \\host\share password /user:login
      R"re(\b net (?: \.exe )? [\x20\t]+ use [\x20\t]+ (?: [a-z] : [\x20\t]+ | \* [\x20\t]+ )? \\\\ \S+
           (?: [\x20\t]+ / \S+ )* [\x20\t]+ (?! [/*] ) (?P<value> " [^"\n]* " | \S+ ))re",
      // net user login password
      R"re(\b net (?: \.exe )? [\x20\t]+ user [\x20\t]+ (?: " [^"\n]* " | [^\s/"]+ ) [\x20\t]+ (?! [/*] )
           (?P<value> " [^"\n]* " | \S+ ))re",
      // a .pgpass line: host:port:database:user:password; a user of digits
      // alone is a reference's part ("name:8:1798645465:1798649065:60")
      R"re((?<! [^\s"'] ) [^\s:"']+ : (?: \d{1,5} | \* ) : [^\s:]+ : [^\s:]* [^\s:\d] [^\s:]* :
           (?P<value> [^\s:"']+ ) (?! [^\s"'] ))re",
      // a .netrc line
      R"re(\b (?: machine [\x20\t]+ \S+ (?: [\x20\t]+ (?: login | account ) [\x20\t]+ \S+ )*
             | default (?: [\x20\t]+ (?: login | account ) [\x20\t]+ \S+ )+ )
           [\x20\t]+ password [\x20\t]+ (?P<value> \S+ ))re",
      // PowerShell
      R"re(\b convertto-securestring (?: [\x20\t]+ -string )? [\x20\t]+
           (?P<value> ' (?: [^'\n] | '' )* ' | " (?: [^"`\n] | `. )* " | [^\s'"|)-] \S* ))re",
      // authorization headers: the scheme goes with the credentials (a
      // Digest's reach the line's end)
      R"re((?<! [\w-] ) (?: proxy- )? authorization [\x20\t]* [:=] [\x20\t]*
           (?P<value> " [^"\n]* " | ' [^'\n]* ' | digest [\x20\t] [^\r\n'"]*
             | (?: (?: basic | bearer | negotiate | ntlm | token | apikey ) [\x20\t]+ )? [^\s'"\\,;]+ ))re",
      // cookie headers: every cookie of the line
      R"re((?<! [\w-] ) (?: set- )? cookie [\x20\t]* : [\x20\t]* (?P<value> [^\s'"\\] [^\r\n'"\\]* ))re",
      // tokens, API keys and secrets as key=value, key: value or a JSON
      // member; a plain value ends at an "&" (the next query parameter); a
      // key inside a dotted or colon-joined name is none ("default.api-key::x")
      R"re((?<! [\w.:-] ) \\* ['"]?
           (?: x-auth-token | (?: [a-z0-9]+ [_-] )* (?: token | api [_-]? key | apikey | secret ) )
           \\* ['"]? [\x20\t]* [:=] (?! [:=] ) [\x20\t]*
           (?P<value> \\+ " (?: [^"\\\n] | \\ [^"\n] )* \\+ " | " (?: [^"\\\n] | \\. )* " | ' (?: [^'\\\n] | \\. )* '
             | [^\s'"&,;<>()\[\]{}]+ ))re",
  };
}

const Regex& forms() {
  static const Regex compiled = [] {
    // One search for all rows, each row's group numbered alike.
    std::string pattern = "(?ix)(?|";
    for (const std::string& row : rows()) {
      if (pattern.size() > 8) pattern += "\n|";
      pattern += row;
    }
    pattern += ")";
    auto regex = Regex::compile(pattern);
    if (!regex) {
      std::fprintf(stderr, "password forms pattern: %s\n", regex.error().message.c_str());
      std::abort();
    }
    return std::move(*regex);
  }();
  return compiled;
}

// The words one of the rows needs, each opening a word (a letter or digit
// never stands before it: "access_token", "x-api-key", "unzip" name their
// own): a text without any of them, and without a word of four colons as a
// .pgpass line is, is not searched at all.
constexpr std::array<std::string_view, 25> kTriggers = {
    "mysql", "mariadb", "machine", "7z",  "docker", "default", "psexec", "zip",     "unzip", "sqlcmd", "smbclient",
    "schtasks", "secret", "bcp", "ldap", "redis-cli", "curl", "cookie", "convertto-securestring", "net ", "net\t",
    "net.exe", "authorization", "api", "token"};

constexpr unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
constexpr unsigned pair_of(unsigned char first, unsigned char second) { return lower(first) << 8 | lower(second); }

enum Class : unsigned char { kOther, kSeparator, kColon, kLetter, kFirst };

// What each byte is to the quick test: a separator ends a word of a
// .pgpass line; a trigger opens a word, so that within one the test takes
// one branch throughout.
constexpr std::array<unsigned char, 256> kClasses = [] {
  std::array<unsigned char, 256> classes{};
  for (const char c : std::string_view(" \t\n\r\"'")) classes[static_cast<unsigned char>(c)] = kSeparator;
  classes[':'] = kColon;
  for (unsigned c = 0; c < 128; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) classes[c] = kLetter;
  }
  for (const std::string_view word : kTriggers) {
    const auto first = static_cast<unsigned char>(word[0]);
    classes[first] = kFirst;
    if (first >= 'a' && first <= 'z') classes[first - 'a' + 'A'] = kFirst;
  }
  return classes;
}();

// The first two letters of every trigger, caseless, as bits: the words
// themselves are compared only where two letters open one.
constexpr std::array<std::uint64_t, 1024> kPairs = [] {
  std::array<std::uint64_t, 1024> bits{};
  for (const std::string_view word : kTriggers) {
    const unsigned pair = pair_of(static_cast<unsigned char>(word[0]), static_cast<unsigned char>(word[1]));
    bits[pair >> 6] |= std::uint64_t{1} << (pair & 63);
  }
  return bits;
}();

// Each trigger's first two letters, as `kPairs` holds them.
constexpr std::array<unsigned, kTriggers.size()> kTriggerPairs = [] {
  std::array<unsigned, kTriggers.size()> pairs{};
  for (std::size_t i = 0; i < kTriggers.size(); ++i) {
    pairs[i] = pair_of(static_cast<unsigned char>(kTriggers[i][0]), static_cast<unsigned char>(kTriggers[i][1]));
  }
  return pairs;
}();

bool trigger_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return false;
  const unsigned pair = pair_of(static_cast<unsigned char>(text[at]), static_cast<unsigned char>(text[at + 1]));
  if ((kPairs[pair >> 6] >> (pair & 63) & 1) == 0) return false;
  for (std::size_t i = 0; i < kTriggers.size(); ++i) {
    if (kTriggerPairs[i] == pair && qel_base::unicode::ascii_word_at(text, at, kTriggers[i])) return true;
  }
  return false;
}

bool may_hold_form(std::string_view text) {
  const auto class_at = [&](std::size_t i) { return kClasses[static_cast<unsigned char>(text[i])]; };
  std::size_t colons = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char kind = class_at(i);
    if (kind >= kLetter) {
      if (kind == kFirst && trigger_at(text, i)) return true;
      // The rest of the word opens no trigger: it is passed in one tight run.
      for (++i; i < text.size() && class_at(i) >= kLetter; ++i) {
      }
      continue;
    }
    if (kind == kSeparator) colons = 0;
    if (kind == kColon && ++colons == 4) return true;
    ++i;
  }
  return false;
}

}  // namespace

std::optional<std::vector<Value>> find_values(std::string_view text) {
  std::vector<Value> values;
  if (!may_hold_form(text)) return values;
  const auto all = forms().captures_all(text);
  if (!all) return std::nullopt;
  const std::vector<log_mask::detail::Placed> placed = log_mask::detail::placed_spans(text);
  for (const auto& captures : *all) {
    const auto value = captures.name("value");
    if (!value || value->start == value->end) continue;
    if (log_mask::detail::meets_placed(placed, value->start, value->end)) continue;
    values.push_back({value->start, value->end});
  }
  return values;
}

}  // namespace qel_observability::password_forms
