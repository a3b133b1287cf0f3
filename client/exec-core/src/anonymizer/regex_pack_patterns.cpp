#include <array>
#include <string>
#include <string_view>

#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace qel_exec_core::anonymizer::regex_pack {

// A systemd unit's type ("…@default.service") is no top-level domain.
constinit const BuiltinRegex EMAIL{
    R"re((?i)\b[a-z0-9._%+\-]+@[a-z0-9.\-]+\.(?!(?:service|socket|device|mount|automount|swap|target|path|timer|slice|scope)\b)[a-z]{2,}+\b(?!\.[a-z0-9]))re",
    "EMAIL regex must compile"};

// No word boundaries: digits next to a match are judged by the phone rule.
constinit const BuiltinRegex PHONE_RU{R"re((?x)
(?:\+7|8)      # prefix +7 or 8
[\s\-.]*       # optional separator
\(?\d{3}\)?    # area code, with or without brackets
[\s\-.]*       # optional separator
\d{3}          # first three digits
[\s\-.]*       # optional separator
\d{2}          # two digits
[\s\-.]*       # optional separator
\d{2}          # last two digits
)re",
                                      "PHONE_RU regex must compile"};

constinit const BuiltinRegex SNILS{R"re(\b\d{3}-\d{3}-\d{3}[\s\-]\d{2}\b)re", "SNILS regex must compile"};

constinit const BuiltinRegex PASSPORT{R"re(\b\d{4}[\s\-]\d{6}\b)re", "PASSPORT regex must compile"};

constinit const BuiltinRegex INN{R"re(\b(?:\d{12}|\d{10})\b)re", "INN regex must compile"};

constinit const BuiltinRegex DOCUMENT_KEYWORD{
    R"re((?i)(?:\b|_)(?:инн|inn|паспорт\w*|passport\w*|сери[яиюей]\w*)(?:\b|_))re",
    "DOCUMENT_KEYWORD regex must compile"};

namespace {

// SECRET's alternatives. Blanks are ignored here (flag x): a blank to be
// matched is [\x20\t] or \s.
constexpr std::array<SecretAlternative, 8> kSecretAlternatives = {{
    {{"/p"},
     R"re(
  # 1C command line: /P with a double-quoted password; only p_quoted is hidden
  /P [\x20\t]* (?P<p_quoted> " (?: [^"\\] | "" | \\. )+ " )
)re"},
    {{"/p"},
     R"re(
  # 1C command line: /P with a bare password; only p_value is hidden; /Pwd
  # is no option of it, never a /P glued to "wd"
  [\x20\t] /P (?! wd (?! [^\s"'] ) ) [\x20\t]* (?P<p_value> [^\s"'] \S* )
)re"},
    {{"pass", "pwd", "secret", "пароль", "authorization"},
     R"re(
  # key and value; the key may start with an escaped quote; a query
  # parameter's key ("?user=u&password=v&from=…") marks its value's end
  (?: (?: (?<= [?&] ) (?P<query>) )? (?: \\* ['"] )? (?:
    # "password" or "пароль" anywhere, also inside a longer word
    (?: password | пароль (?: [\x20\t_-]* пользователя )? )
    # from a word boundary, after optional links joined by _ or -
    | \b _* (?: [a-z0-9а-яё]+ [_-]+ )*
    (?:
      password | passphrase | пароль (?: [\x20\t_-]* пользователя )?
      # "passwd:" opening a line of words names the program, not its password
      | passwd (?! (?<= ^ passwd | \n passwd ) : [\x20\t]+ \S+ [\x20\t]+ \S ) | pwd
      # "PASS: 10" or "Pass: 3" alone, a word of a test summary with its
      # count, is no key
      | pass (?! (?<= (?<! [\w-] ) (?-i: PASS | Pass ) ) : [\x20\t]* [0-9]+ (?! \S ) ) (?: [_-] phrase )?
      | secret (?: (?: [_.-]? access )? [_.-]? key (?: [_.-]? base (?:64)? )? | [_.-]? token | [_.-]? value )?
    )
    # camel case
    | \b _* (?: [a-z0-9а-яё]+ [_-]+ )* [a-z0-9]* (?:
      (?-i:Pa) (?:ssphrase|ssword|sswd|ss (?! (?<= (?<! [\w-] ) Pass ) : [\x20\t]* [0-9]+ (?! \S ) ))
      | (?-i:Pwd)
      | (?-i:Se) cret (?: (?: [_.-]? access )? [_.-]? key (?: [_.-]? base (?:64)? )? | [_.-]? token | [_.-]? value )?
    )
    # upper-case tail after a lower-case start
    | \b _* (?: (?-i:[a-z0-9а-яё]+) [_-]+ )*
    (?-i:[a-zа-яё][A-Za-z0-9А-Яа-яЁё]*)
    (?:
      (?-i:PASSPHRASE|PASSWORD|PASSWD|PASS|PWD)
      | (?-i:SECRET) (?: (?: [_.-]? access )? [_.-]? key (?: [_.-]? base (?:64)? )? | [_.-]? token | [_.-]? value )?
    )
  ) (?: _? [0-9]+ )? (?: _? hash )? (?: \\* ['"] )?
  (?: \s* [:=]+ \s* | \s+ value \s* = \s* )
  # a long flag named by a password word and its value after a blank
  # ("--password value", "--cluster-pwd value"), never the next flag; a
  # command line's value is one word or quoted, never words up to a ";"
  # sshpass's own -p too; elsewhere a short -p is a port (psql -p 5432)
  | (?: (?<! [\w-] ) -- (?: [a-z0-9]+ [_-] )* (?: password | passwd | passphrase | pwd ) [\x20\t]+
      | \b sshpass [\x20\t]+ -p [\x20\t]* ) (?! - ) (?P<argument>)
  # a quoted Authorization key (JSON, a dict, JSON-escaped) whose value
  # carries a scheme: the quoted value is hidden, the key stays
  | \\* ['"] authorization \\* ['"] \s* [:=] \s*
    (?= \\* ['"] (?: basic | bearer | digest | ntlm | negotiate ) [\x20\t] ) )
  # the value alone is hidden: the key stays to tell what was there
  (?P<value>
    # a query parameter's value, up to the next parameter
    (?(<query>) [^\s&#'";<>]+ | (?!) )
    |
    # an ODBC value in braces, "}}" standing for "}", ";" and blanks inside
    \{ (?: [^}] | \}\} )* \}
    |
    # several blank-separated words up to ";", which stays visible
    (?(<argument>) (?!) ) [^\s'";<>]+ (?: [\x20\t]+ [^\s'";<>]+ )+ [\x20\t]* (?P<connection_end> ; )
    |
    # quotes escaped once, as JSON inside a log line writes them (an escaped
    # backslash at the value's end is four)
    \\ " (?: \\* [^\\"] | \\{2,} " | (?: \\{4} )+ (?= \\ " ) )+ \\ "
    | \\ ' (?: \\* [^\\'] | \\{2,} ' )+ \\ '
    # escaped twice, as a printed representation of such a string
    | \\{2,} " (?: \\* [^\\"] | \\{3,} " )+ \\{2} "
    | \\{2,} ' (?: \\* [^\\'] | \\{3,} ' )+ \\{2} '
    # an empty escaped value, with what follows it up to a delimiter
    | (?: \\ " \\ " | \\{2} " \\{2} " | \\ ' \\ ' | \\{2} ' \\{2} ' )
    [^\s'";<>,}]*
    # escaped value without a proper end
    | \\+ " (?: \\* [^\\"] | \\+ " )* \\+ " \S*
    | \\+ ' (?: \\* [^\\'] | \\+ ' )* \\+ ' \S*
    # escaped value never closed
    | \\+ " (?: \\* [^\s\\"] )+
    | \\+ ' (?: \\* [^\s\\'] )+
    # quoted value, maybe a printed byte string, maybe with doubled quotes;
    # a shell word's parts glued to it are the one value ("abc"def), unless
    # they begin another pair (pwd="a"pwd="b")
    | [bB]? (?: " (?: [^"\\\r\n] | "" | \\. ) + " | ' (?: [^'\\\r\n] | '' | \\. ) + ' )
      (?: (?! \w+ [=:] ) [^\s'"\\,;:.!?/<>(){}\[\]&|]
          (?: [^\s'"\\,;<>(){}\[\]&|]++ | " [^"\n]* " | ' [^'\n]* ' )* )?
    # quoted value that ends with an escaped quote, and its tail
    | [bB]? " (?: [^"\\] | \\. )* \\ " (?: [^\s'";<>]+ | [^\w\\]+ | $ )
    | [bB]? ' (?: [^'\\] | \\. )* \\ ' (?: [^\s'";<>]+ | [^\w\\]+ | $ )
    # a quote never closed, on its line (a literal runs to the line's end
    # at the latest), alone at its end too
    | [bB]? " (?: \\ [^\s] | [^\s"] ) +
    | [bB]? ' (?: \\ [^\s] | [^\s'] ) +
    | ['"] (?= [\r\n] | \z )
    # the plain value
    | [^\s'";<>]+
  )
)re"},
    {{"pass", "pwd"},
     R"re(
  # an XML element named by a password word: its text up to the closing
  # tag is hidden (with no closing tag, its first word), the tags stay
  < [a-z0-9_.:-]* (?: password | passwd | passphrase | pwd ) (?: [\x20\t] [^<>]* )? >
  (?P<xml_value> [^<]++ (?= </ ) | [^<\s]+ )
)re"},
    {{"://"},
     R"re(
  # user information in a URL: the password alone is hidden
  :// [^\s:/@]+ : (?P<url_value> [^\s:/@]+ ) @
)re"},
    {{"bearer"},
     R"re(
  # a bearer token standing alone, never the key of a pair after the word
  # ("token_type=bearer max_tokens=100") nor the word after a pair's value
  # of bearer ("token_type=bearer connection")
  (?<! = ) (?<! = [\x20\t] ) \b bearer [\x20\t]+ [a-z0-9._~+/\-]{8,} =* (?! [\w.~+/=-] )
)re"},
    {{"identified"},
     R"re(
  # SQL statements that set a password
  # (quotes escaped as JSON writes a statement go with the value)
  \b identified [\x20\t]+ by [\x20\t]+
  (?: ' (?: [^'\\\r\n] | '' | \\. )* ' | " (?: [^"\\\r\n] | "" | \\. )* "
    | \\ " (?: \\* [^\\"] | \\{2,} " )+ \\ " | \\+ ['"] (?: \\* [^\s\\'"] )+ | [^\s'";,()=]+ )
)re"},
    {{"password"},
     R"re(
  # the value alone after WITH PASSWORD, the words kept; inside a logged
  # property's string the literal's quotes are doubled (''x''); a literal
  # closes on its line
  \b with [\x20\t]+ (?: encrypted [\x20\t]+ )? password [\x20\t]+
  (?P<sql_value> '' (?= [^'\s] ) (?: [^'\r\n] | '''' )* '' | "" (?= [^"\s] ) (?: [^"\r\n] | """" )* ""
    | ' (?: [^'\\\r\n] | '' | \\. )* ' | " (?: [^"\\\r\n] | "" | \\. )* " )
)re"},
}};

constexpr std::string_view kSecretOpen = "(?ix)\n(?:";
constexpr std::string_view kSecretBar = "\n|";
constexpr std::string_view kSecretClose = "\n)\n";

constexpr std::size_t secret_size() {
  std::size_t size = kSecretOpen.size() + kSecretClose.size() + (kSecretAlternatives.size() - 1) * kSecretBar.size();
  for (const SecretAlternative& alternative : kSecretAlternatives) size += alternative.form.size();
  return size;
}

// The alternatives joined, made when the program is built.
constexpr std::array<char, secret_size()> kSecretText = [] {
  std::array<char, secret_size()> text{};
  std::size_t at = 0;
  const auto append = [&](std::string_view piece) {
    for (const char c : piece) text[at++] = c;
  };
  append(kSecretOpen);
  for (std::size_t i = 0; i < kSecretAlternatives.size(); ++i) {
    if (i > 0) append(kSecretBar);
    append(kSecretAlternatives[i].form);
  }
  append(kSecretClose);
  return text;
}();

}  // namespace

constinit const BuiltinRegex SECRET{std::string_view(kSecretText.data(), kSecretText.size()), "SECRET regex must compile"};

std::span<const SecretAlternative> secret_alternatives() { return kSecretAlternatives; }

namespace {

constexpr std::string_view kConnectionEnd =
    R"re([^\s'";<>]+ (?: [\x20\t]+ [^\s'";<>]+ )+ [\x20\t]* (?P<connection_end> ; ))re";
constexpr std::string_view kNeverConnectionEnd = R"re((?P<connection_end>\b\B))re";
constexpr std::string_view kPlainValue = R"re(| [^\s'";<>]+)re";
constexpr std::string_view kConnectionValue = R"re(| (?P<connection_value> [^\s'";<>]+ ))re";

// Replaces the one occurrence of `form`; SECRET's text not holding it
// exactly once is a fault of the built-in text.
void replace_once(std::string& text, std::string_view form, std::string_view replacement) {
  const std::size_t at = text.find(form);
  if (at == std::string::npos || text.find(form, at + 1) != std::string::npos) {
    stop("SECRET must hold each value form of its search form exactly once");
  }
  text.replace(at, form.size(), replacement);
}

}  // namespace

const BuiltinRegex& compile_secret_pattern() {
  static const std::string text = [] {
    static_cast<void>(SECRET.scan_code());  // SECRET is compiled first
    std::string t(SECRET.pattern());
    replace_once(t, kConnectionEnd, kNeverConnectionEnd);
    replace_once(t, kPlainValue, kConnectionValue);
    return t;
  }();
  static const BuiltinRegex compiled{text, "SECRET without connection_end must compile"};
  return compiled;
}

const std::array<PatternEntry, 6>& builtin_patterns() {
  static const std::array<PatternEntry, 6> entries = {{
      {MaskCategory::Email, EMAIL},
      {MaskCategory::Phone, PHONE_RU},
      {MaskCategory::Snils, SNILS},
      {MaskCategory::Passport, PASSPORT},
      {MaskCategory::Inn, INN},
      {MaskCategory::Secret, SECRET},
  }};
  return entries;
}

}  // namespace qel_exec_core::anonymizer::regex_pack
