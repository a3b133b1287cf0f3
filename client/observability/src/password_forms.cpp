#include "qel_observability/password_forms.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host_program_forms.hpp"
#include "log_mask_detail.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/key_blocks.hpp"
#include "qel_observability/ordinary_words.hpp"
#include "qel_observability/words.hpp"
#include "token_shapes.hpp"

namespace qel_observability::password_forms {

namespace {

using qel_base::regex::Regex;

// A value as a command line writes it: one word of quoted and bare parts
// ("a"'b'c is abc), so that no part of it is left after its first quotes.
constexpr std::string_view kWord = R"re((?: ' (?: [^'\\\n] | \\. )* ' | " (?: [^"\\\n] | \\. )* " | [^\s'"]++ )++)re";
// What a shell word glues to a closed string ("ab"cd, "ab"'cd'): the one
// value still, unless it begins another pair (pwd="a"pwd="b").
constexpr std::string_view kGluedRest =
    R"re((?: (?! \w+ [=:] ) [^\s'"\\,;:.!?/<>(){}\[\]&|`] (?: [^\s'"\\,;<>(){}\[\]&|`]++ | " [^"\n]* " | ' [^'\n]* ' )* )?)re";
// The rest of one command after the tool's name: never past a ";", a pipe
// or an "&", which start another command.
constexpr std::string_view kSameCommand = R"re((?![\w-]) [^\n;|&]*? [\x20\t])re";
// The Oracle tools' user before its "/password": after the tool, its
// flags and the key that names the connection (userid=, target).
constexpr std::string_view kOracleLogin =
    R"re(\b (?: sqlplus | expdp | impdp | rman | exp | imp ) (?: \.exe )? (?: [\x20\t]+ -[a-z]+ )* [\x20\t]+
         (?: (?: userid | target | auxiliary | catalog ) [\x20\t]* = ? [\x20\t]* )? ['"]?
         (?P<login> [a-z_] [\w$\#.]* ) )re";
// htpasswd with -b: its flags, the file (none with -n, which writes to the
// standard output) and the login.
constexpr std::string_view kHtpasswdLogin =
    R"re(\b htpasswd (?: \.exe )? (?= [^\n;|&]* [\x20\t] -[a-z]*b )
         (?: (?= (?: [\x20\t]+ -[a-z]+ )* [\x20\t]+ -[a-z]*n ) (?: [\x20\t]+ -[a-z]+ )+
           | (?: [\x20\t]+ -[a-z]+ )+ (?: [\x20\t]+ [^\s'"-] \S* (?= [\x20\t]+ \S+ [\x20\t]+ \S ) )? ) [\x20\t]+
         (?P<login> [^\s'"]+ ) )re";

// A login form inside a password row, where only the value is a group.
std::string without_login(std::string_view form) {
  std::string out(form);
  const std::size_t at = out.find("(?P<login>");
  if (at != std::string::npos) out.replace(at, 10, "(?:");
  return out;
}

// A name ending in a password's or a token's word (its last word decides:
// token_type, max_tokens, password_encryption, ByPASS are none): after
// `before`, the word in any case, or after `camel`, a camel-case part
// ("dbPassword"); then "=", or ":" before a quote, and the literal.
std::string assignment_row(std::string_view before, std::string_view camel, std::string_view literal) {
  return std::string(R"re((?<! [\w$@.:-] ) \\* ['"]? (?: )re") + std::string(before) +
         R"re((?: pass (?: word | wd | phrase )? | pwd | pw | secret | token ) | )re" + std::string(camel) +
         R"re((?<= (?-i:[a-z0-9]) ) (?-i: Pass (?: word | wd | phrase )? | Pwd | Pw | Secret | Token ) )
              \d* (?! [\w-] ) \\* ['"]? [\x20\t]* (?: = (?! [=>~] ) | : (?! : ) (?= [\x20\t]* \\* ['"] ) ) [\x20\t]*
              (?P<value> )re" +
         std::string(literal) + " )";
}

// A tool's flag that takes the password: the tool, then the flag on the
// same command, then the value.
std::string flag_row(std::string_view tool, std::string_view flag) {
  return std::string(R"re(\b )re") + std::string(tool) + std::string(kSameCommand) + std::string(flag) +
         " (?P<value> " + std::string(kWord) + " )";
}

// A row of the table: its form, which holds one group, `value`, the part
// that is hidden (a login row's is `login`), and the words a text must hold
// for the form to match it. A word opens a word of the text (a letter or
// digit never stands before it: "access_token", "x-api-key", "unzip" name
// their own), in any letter case; a part opens a part of a name, after "_",
// "-", "$" or "@", or at its capital inside a word ("dbPassword"); `colons`:
// a word of four colons, as a .pgpass line is; `exact`: the form reads its
// words in their letter case alone (a provider's prefix), so they are
// matched as written ("T1." of a query is no "t1." token); `marks`: a
// token shape's (`TokenShape`). A text that holds none of any row's is not
// searched at all.
struct Row {
  std::vector<std::string_view> words;
  std::string form;
  std::vector<std::string_view> parts = {};
  bool colons = false;
  bool exact = false;
  std::vector<std::string_view> marks = {};
};

// One row a form. A short flag names a password only after the tools that
// take one there: elsewhere -p and -P are ports (psql -p5432, ssh -p2222,
// mysql -P3306).
std::vector<Row> rows() {
  std::vector<Row> table = {
      // 7-Zip: the password glued to -p; a -p alone asks for it
      {{"7z"}, flag_row(R"re(7z[az]? (?: \.exe )?)re", R"re((?-i: -p ))re")},
      // MongoDB's shell and tools: -p glued or with a blank, --password
      {{"mongo"},
       flag_row(R"re(mongo (?: sh | dump | restore | export | import )? (?: \.exe )?)re",
                R"re((?: (?-i: -p ) [\x20\t]* | --password (?: = | [\x20\t]+ ) ) (?! - ))re")},
      // docker login and psexec: -p and the password
      {{"docker", "psexec"},
       flag_row(R"re((?: docker (?: \.exe )? [\x20\t]+ login | psexec (?: 64 )? (?: \.exe )? ))re",
                R"re((?-i: -p ) [\x20\t]* (?! - ))re")},
      // zip: -P
      {{"zip", "unzip"}, flag_row(R"re((?: un )? zip (?: \.exe )?)re", R"re((?-i: -P ) [\x20\t]* (?! - ))re")},
      // schtasks: /RP
      {{"schtasks"}, flag_row(R"re(schtasks (?: \.exe )?)re", R"re([/-] rp [\x20\t]+)re")},
      // the Java key tools' flags, which no other tool spells so, each of
      // them: the store's and the key's passwords; ":env" and ":file" name
      // where the password is, not the password
      {{"storepass", "keypass", "srcstorepass", "srckeypass", "deststorepass", "destkeypass"},
       R"re((?<! [\w-] ) - (?: src | dest )? (?: store | key ) pass [\x20\t]+ (?! - ) (?P<value> )re" +
           std::string(kWord) + " )"},
      // the Oracle tools: user/password, with @database or alone
      {{"sqlplus", "expdp", "impdp", "rman", "exp ", "exp\t", "exp.exe", "imp ", "imp\t", "imp.exe"},
       without_login(kOracleLogin) + R"re(/ (?P<value> " [^"\n]* " | [^\s@/]+ ) (?= [@\s'"] | $ ))re"},
      // htpasswd -b: the file (none with -n), the login, then the password
      {{"htpasswd"}, without_login(kHtpasswdLogin) + R"re([\x20\t]+ (?P<value> )re" + std::string(kWord) + " )"},
      // net use \\host\share password /user:login
      {{"net ", "net\t", "net.exe"},
       R"re(\b net (?: \.exe )? [\x20\t]+ use [\x20\t]+ (?: [a-z] : [\x20\t]+ | \* [\x20\t]+ )? \\\\ \S+
            (?: [\x20\t]+ / \S+ )* [\x20\t]+ (?! [/*] ) (?P<value> " [^"\n]* " \S* | (?P<verbatim> \S+ ) ))re"},
      // net user login password
      {{"net ", "net\t", "net.exe"},
       R"re(\b net (?: \.exe )? [\x20\t]+ user [\x20\t]+ (?: " [^"\n]* " | [^\s/"]+ ) [\x20\t]+ (?! [/*] )
            (?P<value> " [^"\n]* " \S* | (?P<verbatim> \S+ ) ))re"},
      // a .pgpass line: host:port:database:user:password; a user of digits
      // alone is a reference's part ("name:8:1798645465:1798649065:60"); no
      // field reaches over a quote, out of the string it stands in
      {{},
       R"re((?<! [^\s"'] ) [^\s:"']+ : (?: \d{1,5} | \* ) : [^\s:"']+ : [^\s:"']* [^\s:\d"'] [^\s:"']* :
            (?P<value> [^\s:"']+ ) (?! [^\s"'] ))re",
       {},
       true},
      // a .netrc line
      {{"machine", "default"},
       R"re(\b (?: machine [\x20\t]+ \S+ (?: [\x20\t]+ (?: login | account ) [\x20\t]+ \S+ )*
              | default (?: [\x20\t]+ (?: login | account ) [\x20\t]+ \S+ )+ )
            [\x20\t]+ password [\x20\t]+ (?P<value> (?P<verbatim> \S+ ) ))re"},
      // PowerShell
      {{"convertto-securestring"},
       R"re(\b convertto-securestring (?: [\x20\t]+ -string )? [\x20\t]+
            (?P<value> ' (?: [^'\n] | '' )* ' | " (?: [^"`\n] | `. )* " | [^\s'"|)-] \S* ))re"},
      // a password literal after the word, as SQL sets one (PostgreSQL's
      // role statements take WITH as optional: CREATE ROLE r LOGIN PASSWORD
      // '…'); inside a logged property's string, whose quotes the logs
      // double (Sql='… PASSWORD ''x'''), the literal is written ''x''; a
      // literal closes on its line, one the server cut short runs to the
      // line's end; a backslash may escape a quote inside it (MySQL's, or
      // PostgreSQL's without standard strings), so the literal closes at
      // the first quote no backslash escapes where there is one; SQL
      // Server's "PASSWORD = " before such a doubled literal too (the key
      // rules read a plain one). Its word counts only before its blank, so
      // that "Password=" alone (the key rules' own) costs no search.
      {{"password '", "password \"", "password  ", "password\t", "password\r", "password\n", "password ="},
       R"re((?<! [\w-] ) password (?: \s+ | [\x20\t]+ = [\x20\t]* (?= '' [^'\s] | "" [^"\s] ) )
            (?P<value> '' (?= [^'\s] ) (?: [^'\r\n] | '''' )* '' | "" (?= [^"\s] ) (?: [^"\r\n] | """" )* ""
              | ' (?: [^'\\\r\n] | '' | \\. )* ' | " (?: [^"\\\r\n] | "" | \\. )* "
              | ' (?: [^'\r\n] | '' )* ' | " (?: [^"\r\n] | "" )* "
              | ' (?: [^'\r\n] | '' )* (?= [\r\n] | \z ) | " (?: [^"\r\n] | "" )* (?= [\r\n] | \z ) ))re"},
      // a password prompt echoed with its answer on its line (psql's
      // \password, createuser -P, a login's prompt)
      {{"enter new", "enter password", "enter it", "password for"},
       R"re((?<! [\w-] ) (?: enter [\x20\t]+ (?: new [\x20\t]+ )? password
              (?: [\x20\t]+ for [\x20\t]+ (?: new [\x20\t]+ role | user [\x20\t]+ (?: " [^"\n]* " | [^\s:"]+ ) ) )?
            | password [\x20\t]+ for [\x20\t]+ user [\x20\t]+ (?: " [^"\n]* " | [^\s:"]+ )
            | enter [\x20\t]+ it [\x20\t]+ again )
            [\x20\t]* : [\x20\t]* (?P<value> \S+ ))re"},
      // authorization headers: the scheme goes with the credentials (a
      // Digest's reach the line's end)
      {{"authorization"},
       R"re((?<! [\w-] ) (?: proxy- )? authorization [\x20\t]* [:=] [\x20\t]*
            (?P<value> " [^"\n]* " | ' [^'\n]* ' | digest [\x20\t] [^\r\n'"]*
              | (?: (?: basic | bearer | negotiate | ntlm | token | apikey ) [\x20\t]+ )? [^\s'"\\,;]+ ))re"},
      // a cookie header: every cookie of the line; a Set-Cookie header's
      // cookies, whose values `cookie_values` takes from its attributes
      {{"cookie"}, R"re((?<! [\w-] ) cookie [\x20\t]* : [\x20\t]* (?P<value> [^\s'"\\] [^\r\n'"\\]* ))re"},
      {{"set-cookie"}, R"re((?<! [\w-] ) set-cookie [\x20\t]* : [\x20\t]* (?P<value> [^\s'"\\] [^\r\n'"\\]* ))re"},
      // tokens, API keys and secrets as key=value, key: value or a JSON
      // member; a plain value ends at an "&" (the next query parameter); a
      // key inside a dotted or colon-joined name is none ("default.api-key::x");
      // in JSON written inside a string, its escaped quotes and backslashes
      // (\\\" and \\\\) are the value's
      {{"token", "api", "secret"},
       R"re((?<! [\w.:-] ) \\* ['"]?
            (?: x-auth-token | (?: [a-z0-9]+ [_-] )* (?: token | api [_-]? key | apikey | secret ) )
            \\* ['"]? [\x20\t]* [:=] (?! [:=] ) [\x20\t]*
            (?P<value> \\ " (?: \\* [^\\"\n] | \\{2,} " | (?: \\{4} )+ (?= \\ " ) )* \\ "
              | \\{2,} " (?: [^"\\\n] | \\ [^"\n] )* \\+ "
              | (?: " (?: [^"\\\n] | \\. )* " | ' (?: [^'\\\n] | \\. )* ' ) )re" +
           std::string(kGluedRest) + R"re(
              | [^\s'"&,;<>()\[\]{}]+ ))re"},
      // a variable or a compound name ending in a password's or a token's
      // word ($pw, @pass, DB_PASS, dbPassword), given a literal: the bare
      // words are the key rules' own
      {{},
       assignment_row(R"re((?: [$@] (?: [\w-]*? [_-] )? | [\w-]*? [_-] ))re", R"re((?: [$@] [\w]*? )?)re",
                      R"re((?: ' (?: [^'\\\n] | \\. )* ' | " (?: [^"\\\n] | \\. )* " ) )re" + std::string(kGluedRest) +
                          R"re( | [^\s'";&,<>|`]+)re"),
       {"pass", "pwd", "pw", "secret", "token"}},
      // a label of "пароль" and up to three words before its ":" or "="
      {{"пароль"},
       R"re((?<! [\p{L}\p{N}_] ) пароль (?: [\x20\t]+ [^\s:=]+ ){0,3} [\x20\t]* [:=] [\x20\t]*
            (?P<value> (?: ' (?: [^'\\\n] | \\. )* ' | " (?: [^"\\\n] | \\. )* " ) )re" +
           std::string(kGluedRest) + R"re( | [^\s'";,]+ ))re"},
      // secrets known by their shape are `shapes()`' rows, a private key's
      // block `key_blocks`' own
      // Azure's storage and service keys in a connection string
      {{"accountkey", "sharedaccesskey"},
       R"re((?<! [\w-] ) (?: account | sharedaccess ) key [\x20\t]* = [\x20\t]*
            (?P<value> [A-Za-z0-9+/]{86} == | [A-Za-z0-9+/]{43} = ) (?! [A-Za-z0-9+/=] ))re"},
      // a shared access signature's sig, in a URL's query or after
      // SharedAccessSignature=: a SHA-256's base64, percent-escaped or not
      {{"sig="},
       R"re((?<= [?&=;\s] ) sig = (?P<value> (?: [A-Za-z0-9+/] | % 2[BbFf] ){43} (?: = | % 3[Dd] ) )
            (?! [A-Za-z0-9%+/=] ))re"},
      // a Slack webhook's secret after its team and channel
      {{"services/"},
       R"re(/ services / (?-i: T [A-Z0-9]{8,} / B [A-Z0-9]{8,} ) / (?P<value> [A-Za-z0-9]{24} ) (?! [A-Za-z0-9] ))re"},
      // a Telegram bot's token: in its API's path, and in free text
      {{"bot"}, R"re(/ bot (?P<value> [0-9]{8,10} : [A-Za-z0-9_-]{35} ) (?! [A-Za-z0-9_-] ))re"},
      {{"AA"},
       R"re((?<! [\w:] ) (?P<value> [0-9]{8,10} : (?-i: AA ) [A-Za-z0-9_-]{33} ) (?! [A-Za-z0-9_-] ))re",
       {},
       false,
       true},
      {{"eyJ"},
       R"re((?<! [A-Za-z0-9_-] ) (?P<value> (?-i: eyJ ) [A-Za-z0-9_-]{8,} \. [A-Za-z0-9_-]{8,} \. [A-Za-z0-9_-]* )
            (?! [A-Za-z0-9_-] ))re",
       {},
       false,
       true},
  };
  // The password options of the host table's programs
  for (auto& [words, form] : detail::password_forms(kWord)) table.push_back({std::move(words), std::move(form)});
  return table;
}

// The token shapes, searched apart from the forms: their prefixes are read
// as written, and a text holding none costs no search of theirs.
std::vector<Row> shape_rows() {
  std::vector<Row> out;
  for (TokenShape& shape : token_shapes()) {
    out.push_back({std::move(shape.prefixes), std::move(shape.form), {}, false, true, std::move(shape.marks)});
  }
  return out;
}

// The places a login stands in beside a password: the host table's
// programs' user options and "login@host", and the tools' flags, the
// Oracle tools' and htpasswd's users beside them (the connection strings'
// keys are read by `key_login_at`). Each row holds one group, `login`,
// never a mark another mask wrote ("***"), nor a closing guillemet.
// A login's domain, before it (CORP\login) or after it (login@corp), is
// no login.
// A login as a login place writes it, a domain before a backslash aside.
constexpr std::string_view kLogin =
    R"re(['"]? (?: [^\s'"%:;,&=/\\()\[\]{}<>|*@«»]+ (?: \\{2} | \\ (?! [nrt] (?! \p{L} ) | u [0-9a-f]{4} ) ) )?
           (?P<login> (?! - ) [^\s'"%:;,&=/\\()\[\]{}<>|*@«»]+ ))re";

std::vector<Row> login_rows() {
  const std::string login(kLogin);
  std::vector<Row> table = {
      // docker login and psexec: -u login
      {{"docker", "psexec"},
       std::string(R"re(\b (?: docker (?: \.exe )? [\x20\t]+ login | psexec (?: 64 )? ) (?: \.exe )?)re") +
           std::string(kSameCommand) + R"re((?-i: -u ) [\x20\t]* )re" + login},
      // a long flag naming the user: --user, --username, --cluster-user
      {{},
       R"re((?<! [\w-] ) -- (?: [a-z0-9]+ - )* user (?: name )? (?: = | [\x20\t]+ ) [\x20\t]* )re" + login,
       {"user"}},
      // net use … /user:login, runas /user:login
      {{"net "}, R"re(\b net (?: \.exe )? [\x20\t]+ use [\x20\t] [^\n;|&]*? / user : )re" + login},
      {{"runas"}, std::string(R"re(\b runas (?: \.exe )?)re") + std::string(kSameCommand) + R"re([/-] user : )re" + login},
      // su - login
      {{"su ", "su\t"}, R"re(\b su [\x20\t]+ (?: - | -l | --login ) [\x20\t]+ )re" + login},
      // the Oracle tools' user/password and htpasswd's login
      {{"sqlplus", "expdp", "impdp", "rman", "exp ", "exp\t", "imp ", "imp\t"}, std::string(kOracleLogin)},
      {{"htpasswd"}, std::string(kHtpasswdLogin)},
  };
  for (auto& [words, form] : detail::login_forms(login)) table.push_back({std::move(words), std::move(form)});
  return table;
}

// Every row in one search, each row's groups numbered alike.
Regex compiled(const std::vector<Row>& table, const char* name) {
  std::string pattern = "(?ix)(?|";
  for (const Row& row : table) {
    if (pattern.size() > 8) pattern += "\n|";
    pattern += row.form;
  }
  pattern += ")";
  auto regex = Regex::compile(pattern);
  if (!regex) {
    std::fprintf(stderr, "%s pattern: %s\n", name, regex.error().message.c_str());
    std::abort();
  }
  return std::move(*regex);
}

// What each byte is to the quick test: a separator ends a word of a
// .pgpass line; a word opens at a first letter, so that within one the
// test takes one branch throughout; a capital that may open a camel-case
// part of a name ends that run.
// A mark's byte (no letter or digit) asks about the marks where it stands
// and one before it.
enum Class : unsigned char { kOther, kSeparator, kColon, kMark, kCamel, kLetter, kFirst };

using words::caseless;
using words::folded_at;
using words::Word;
using words::Words;

// The words, parts, colons and marks a quick test finds its rows by.
struct FoundBy {
  std::vector<Word> words;
  std::vector<Word> parts;
  bool colons = false;
  std::vector<Word> marks;
};

// `out`'s and the rows'.
FoundBy found_by(const std::vector<Row>& table, FoundBy out) {
  for (const Row& row : table) {
    for (const std::string_view word : row.words) out.words.push_back({word, row.exact});
    for (const std::string_view part : row.parts) out.parts.push_back({part});
    out.colons = out.colons || row.colons;
    for (const std::string_view mark : row.marks) out.marks.push_back({mark, true});
  }
  return out;
}

class QuickTest {
 public:
  // `camel`: whether a part opens at its capital inside a word too;
  // `firsts`: the first letters of the words a `scan` asks about besides.
  QuickTest(FoundBy by, bool camel, std::string_view firsts = "")
      : triggers_(std::move(by.words)), parts_(std::move(by.parts)), marks_(std::move(by.marks)), colons_(by.colons) {
    for (const char c : std::string_view(" \t\n\r\"'")) classes_[static_cast<unsigned char>(c)] = kSeparator;
    classes_[':'] = kColon;
    for (unsigned c = 0; c < 128; ++c) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) classes_[c] = kLetter;
    }
    const auto first_of = [this](std::string_view word, bool exact = false) {
      const auto first = static_cast<unsigned char>(word[0]);
      classes_[first] = kFirst;
      if (exact) return;
      if (first >= 'a' && first <= 'z') classes_[first - 'a' + 'A'] = kFirst;
      if (first >= 'A' && first <= 'Z') classes_[first - 'A' + 'a'] = kFirst;
      // A Cyrillic letter's capital may open with another lead byte.
      if (first == 0xD0 || first == 0xD1) {
        const char32_t small = folded_at(word, 0).first;
        if (small >= 0x430 && small <= 0x44F) classes_[0xC0 | ((small - 0x20) >> 6)] = kFirst;
      }
    };
    for (const Word& word : triggers_.words()) first_of(word.text, word.exact);
    for (const Word& word : parts_.words()) first_of(word.text);
    for (std::size_t i = 0; i < firsts.size(); ++i) first_of(firsts.substr(i, 1));
    if (camel) {
      for (const Word& part : parts_.words()) {
        const auto first = static_cast<unsigned char>(part.text[0]);
        if (first >= 'a' && first <= 'z') classes_[first - 'a' + 'A'] = kCamel;
      }
    }
    for (const char c : std::string_view("_-$@")) opens_part_[static_cast<unsigned char>(c)] = true;
    for (const Word& mark : marks_.words()) {
      for (const char c : mark.text) {
        if (classes_[static_cast<unsigned char>(c)] == kOther) classes_[static_cast<unsigned char>(c)] = kMark;
      }
    }
  }

  // Whether a row of the table may match, as `may_hold_form` tells, and
  // each word start where one of `keys` stands, to `on_key`: the whole text
  // is read once for both.
  template <class OnKey>
  bool scan(std::string_view text, const Words& keys, OnKey on_key) const {
    const auto class_at = [&](std::size_t i) { return classes_[static_cast<unsigned char>(text[i])]; };
    bool form = false;
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char kind = class_at(i);
      if (kind >= kCamel) {
        if (kind != kLetter) {
          const unsigned char before = i > 0 ? static_cast<unsigned char>(text[i - 1]) : ' ';
          const bool in_word = i > 0 && class_at(i - 1) >= kLetter;
          form = form || (!in_word && triggers_.at(text, i)) || ((in_word || opens_part_[before]) && parts_.at(text, i));
          // A key inside a dotted, joined or non-ASCII word names none.
          if (!in_word && before < 0x80 && before != '.' && before != '-' && before != '_' && keys.at(text, i)) on_key(i);
        }
        for (++i; i < text.size() && class_at(i) >= kLetter; ++i) {
        }
        continue;
      }
      ++i;
    }
    return form;
  }

  bool may_hold_form(std::string_view text) const {
    const auto class_at = [&](std::size_t i) { return classes_[static_cast<unsigned char>(text[i])]; };
    std::size_t colons = 0;
    for (std::size_t i = 0; i < text.size();) {
      const unsigned char kind = class_at(i);
      if (kind >= kCamel) {
        if (kind != kLetter) {
          const bool in_word = i > 0 && class_at(i - 1) >= kLetter;
          if (!in_word && triggers_.at(text, i)) return true;
          if ((in_word || (i > 0 && opens_part_[static_cast<unsigned char>(text[i - 1])])) && parts_.at(text, i)) {
            return true;
          }
        }
        // The rest of the word opens no trigger: it is passed in one tight run.
        for (++i; i < text.size() && class_at(i) >= kLetter; ++i) {
        }
        continue;
      }
      if (kind == kSeparator) colons = 0;
      if (colons_ && kind == kColon && ++colons == 4) return true;
      if (kind == kMark && (marks_.at(text, i) || (i > 0 && marks_.at(text, i - 1)))) return true;
      ++i;
    }
    return false;
  }

 private:
  Words triggers_;
  Words parts_;
  Words marks_;
  bool colons_;
  std::array<unsigned char, 256> classes_{};
  std::array<bool, 256> opens_part_{};  // the bytes after which a name's part opens
};

// The table, its search and its quick test, made once.
struct Table {
  explicit Table(std::vector<Row> table, const char* name, bool camel, std::string_view firsts = "", FoundBy also = {})
      : rows(std::move(table)), regex(compiled(rows, name)), test(found_by(rows, std::move(also)), camel, firsts) {}
  std::vector<Row> rows;
  Regex regex;
  QuickTest test;
};

// The private keys' blocks are read by hand (`key_blocks`), found by these.
FoundBy key_block_words() { return {{{key_blocks::kWord}}, {{key_blocks::kPart}}}; }

const Table& forms() {
  static const Table table(rows(), "password forms", true, "", key_block_words());
  return table;
}

const Table& shapes() {
  static const Table table(shape_rows(), "token shapes", false);
  return table;
}

// The forms' and the shapes' words in one quick test: most texts hold
// neither, and are read once.
const QuickTest& forms_or_shapes() {
  static const QuickTest test = [] {
    return QuickTest(found_by(shapes().rows, found_by(forms().rows, key_block_words())), true);
  }();
  return test;
}

// The keys a connection string, a query or a client library's environment
// names its login by.
constexpr std::array<std::string_view, 5> kLoginKeys = {"user", "uid", "usr", "login", "pguser"};

const Table& login_forms() {
  static const Table table(login_rows(), "login forms", false, "ulp");
  return table;
}

const Words& key_words() {
  static const Words words(caseless({kLoginKeys.begin(), kLoginKeys.end()}));
  return words;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote_char(char c) { return c == '"' || c == '\''; }

// Where a quoted value that opens at `open` closes, a doubled quote one
// quote of it: the closing quote's position, or none on its line.
std::optional<std::size_t> closing_quote(std::string_view text, std::size_t open) {
  const char quote = text[open];
  for (std::size_t i = open + 1; i < text.size() && text[i] != '\n' && text[i] != '\r'; ++i) {
    if (text[i] != quote) continue;
    if (i + 1 < text.size() && text[i + 1] == quote) {
      ++i;
      continue;
    }
    return i;
  }
  return std::nullopt;
}

}  // namespace

Ends ends_of_key(std::string_view key) {
  using qel_base::unicode::ascii_word_at;
  if (key.size() == 3 && ascii_word_at(key, 0, "usr")) return Ends::Property;
  if (ascii_word_at(key, 0, "user") || (key.size() == 3 && ascii_word_at(key, 0, "uid"))) return Ends::Connection;
  return Ends::Word;
}

std::size_t value_end(std::string_view text, std::size_t start, std::size_t word_end, Ends ends) {
  if (ends == Ends::Word || word_end >= text.size() || !is_blank(text[word_end])) return word_end;
  const std::string_view stops = ends == Ends::Property ? ",;\r\n" : ";\r\n";
  std::size_t end = std::min(text.find_first_of(stops, word_end), text.size());
  if (ends == Ends::Connection && (end == text.size() || text[end] != ';')) return word_end;
  const std::string_view rest = text.substr(word_end, end - word_end);
  if (rest.find_first_of("=\"'\\") != std::string_view::npos) return word_end;
  while (end > start && is_blank(text[end - 1])) --end;
  return end;
}

namespace {

// A value in guillemets from `i` («Не указан»), read to its closing one on
// its line; none when it is empty.
std::optional<Value> in_guillemets(std::string_view text, std::size_t i) {
  constexpr std::string_view kOpen = "«";
  constexpr std::string_view kClose = "»";
  if (i >= text.size() || text.compare(i, kOpen.size(), kOpen) != 0) return std::nullopt;
  const std::size_t start = i + kOpen.size();
  const std::size_t close = text.find(kClose, start);
  if (close == std::string_view::npos || close == start) return std::nullopt;
  if (text.substr(start, close - start).find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
  return Value{start, close};
}

// The value a key names from `i`, read whole: a quoted one to its closing
// quote, else as `ends` says, after a domain where `domains` may stand
// there; none when it is empty.
std::optional<Value> key_value_at(std::string_view text, std::size_t i, Ends ends, bool domains = true) {
  constexpr std::string_view kEnds = " \t\r\n\f\v'\"%:;,&=/\\()[]{}<>|*@";
  const auto word_end = [&](std::size_t from) {
    while (from < text.size() && kEnds.find(text[from]) == std::string_view::npos) ++from;
    return from;
  };
  if (i < text.size() && is_quote_char(text[i])) {
    const std::optional<std::size_t> close = closing_quote(text, i);
    if (!close || *close == i + 1) return std::nullopt;
    return Value{i + 1, *close};
  }
  if (const std::optional<Value> guillemets = in_guillemets(text, i)) return guillemets;
  std::size_t start = i;
  // A phrase of no user is read whole ("NT AUTHORITY\\SYSTEM", "LOCAL SERVICE").
  if (const std::size_t row = account_names::row_at(text, start); row > 0) return Value{start, start + row};
  i = word_end(start);
  // A domain before the login (CORP\login) is none; a word of no letter
  // before a backslash is none either ("100\nUsr=" escaped as JSON writes it).
  const bool domain = domains && i > start && !account_names::names_no_user(text.substr(start, i - start));
  if (const std::size_t separator = account_names::domain_separator(text, i); separator > 0 && domain) {
    start = i + separator;
    i = word_end(start);
  }
  if (i == start || text[start] == '-') return std::nullopt;
  return Value{start, value_end(text, start, i, ends)};
}

// The login a connection string's, a query's or an environment's key
// names at `at` (User ID=x;, uid=x, Usr="x", user=x, login=x, PGUSER=x),
// read by hand: such keys stand in every connection string, which a
// search of the forms would cost more than its text.
std::optional<Value> key_login_at(std::string_view text, std::size_t at) {
  using qel_base::unicode::ascii_word_at;
  std::size_t i = at;
  Ends ends = Ends::Connection;
  if (ascii_word_at(text, i, "pguser")) {
    i += 6;
    ends = Ends::Word;
  } else if (ascii_word_at(text, i, "user")) {
    i += 4;
    std::size_t j = i;
    while (j < text.size() && is_blank(text[j])) ++j;
    if (ascii_word_at(text, j, "id")) {
      i = j + 2;
    } else if (ascii_word_at(text, i, "name")) {
      i += 4;
    }
  } else if (ascii_word_at(text, i, "usr")) {
    i += 3;
    ends = Ends::Property;
  } else {
    i += ascii_word_at(text, i, "login") ? 5 : 3;  // uid
  }
  const bool quoted_key = i < text.size() && is_quote_char(text[i]);
  if (quoted_key) ++i;
  while (i < text.size() && is_blank(text[i])) ++i;
  // "login: x" as a log line writes it; "user:pw@" is a URL's, and a JSON
  // member is its schema's.
  const bool colon = !quoted_key && i + 1 < text.size() && text[i] == ':' && is_blank(text[i + 1]);
  if (i >= text.size() || (text[i] != '=' && !colon)) return std::nullopt;
  for (++i; i < text.size() && is_blank(text[i]);) ++i;
  if (colon && i < text.size() && is_quote_char(text[i])) return std::nullopt;
  const std::optional<Value> value = key_value_at(text, i, colon ? Ends::Word : ends);
  // A member's number ("uid": 1000) is no name.
  if (!value || (colon && text.substr(value->start, value->end - value->start).find_first_not_of("0123456789") ==
                              std::string_view::npos)) {
    return std::nullopt;
  }
  return value;
}

// The logins named by a variable whose name ends in _USER (DB_USER=x,
// MYSQL_USER=x), as scripts and containers' settings write them.
void add_user_variables(std::string_view text, std::vector<Value>& logins) {
  using qel_base::unicode::ascii_word_at;
  const auto is_name = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  };
  for (std::size_t at = text.find('_'); at != std::string_view::npos; at = text.find('_', at + 1)) {
    if (at == 0 || !is_name(text[at - 1]) || !ascii_word_at(text, at + 1, "user")) continue;
    std::size_t i = at + 5;
    if (i < text.size() && is_quote_char(text[i])) ++i;
    // A compose file's or a YAML setting's key: "POSTGRES_USER: x".
    const bool key = i + 1 < text.size() && text[i] == ':' && is_blank(text[i + 1]);
    if (i >= text.size() || (text[i] != '=' && !key)) continue;
    for (++i; key && i < text.size() && is_blank(text[i]);) ++i;
    if (auto value = key_value_at(text, i, Ends::Word)) logins.push_back(*value);
  }
}

// ftp's prompt, "Name (host:login): ", with the login typed after it.
void add_ftp_prompt_users(std::string_view text, std::vector<Value>& logins) {
  constexpr std::string_view kPrompt = "Name (";
  for (std::size_t at = text.find(kPrompt); at != std::string_view::npos; at = text.find(kPrompt, at + 1)) {
    if (at > 0 && std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0) continue;
    const std::size_t host = at + kPrompt.size();
    const std::size_t close = text.find_first_of(" \t\r\n)", host);
    const std::size_t colon = text.rfind(':', close);
    if (close == std::string_view::npos || text[close] != ')' || colon == std::string_view::npos || colon < host ||
        close + 1 >= text.size() || text[close + 1] != ':') {
      continue;
    }
    if (close > colon + 1) logins.push_back({colon + 1, close});
    std::size_t typed = close + 2;
    while (typed < text.size() && is_blank(text[typed])) ++typed;
    if (typed == close + 2) continue;
    if (auto value = key_value_at(text, typed, Ends::Word)) logins.push_back(*value);
  }
}

// Labels after which a log or an event names its user as a label's value
// ("Пользователь: x", a Windows security event's "Account Name: x"), lower
// case, with their colon.
constexpr std::array<std::string_view, 4> kUserLabels = {"пользователь:", "account name:", "имя учетной записи:",
                                                         "имя учётной записи:"};

// A label's value that opens a run of capitalised words to its comma or
// the line's end is that full name («Иванов Иван Иванович»), else its word.
Value full_name_at(std::string_view text, Value word) {
  if (word.end >= text.size() || !is_blank(text[word.end])) return word;
  std::size_t end = std::min(text.find_first_of(",;\r\n\\\"'", word.end), text.size());
  while (end > word.end && is_blank(text[end - 1])) --end;
  if (!ordinary_words::is_full_name(text.substr(word.start, end - word.start))) return word;
  return Value{word.start, end};
}

void add_labelled_users(std::string_view text, std::vector<Value>& logins) {
  for (std::size_t at = text.find(':'); at != std::string_view::npos; at = text.find(':', at + 1)) {
    // Every label ends in «ь», «и» or "e" (any case) before its colon: most
    // colons are told by their byte before.
    const char last = at > 0 ? text[at - 1] : ' ';
    if (std::string_view("\x8C\xAC\xB8\x98" "eE").find(last) == std::string_view::npos) continue;
    const bool labelled = std::ranges::any_of(kUserLabels, [&](std::string_view label) {
      const std::size_t length = label.size() - 1;
      if (at < length || (static_cast<unsigned char>(label[0]) < 0x80) != (last == 'e' || last == 'E')) return false;
      const std::size_t from = at - length;
      if (from > 0 && static_cast<unsigned char>(text[from - 1]) >= 0x80) return false;
      if (from > 0 && std::isalnum(static_cast<unsigned char>(text[from - 1])) != 0) return false;
      return qel_base::unicode::to_lower(text.substr(from, length)) == label.substr(0, length);
    });
    if (!labelled) continue;
    std::size_t i = at + 1;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i == at + 1) continue;
    // A label's user stands alone: its domain is a label of its own
    // ("Account Domain:"), and "x\\nuser" is a line break escaped as JSON writes it.
    if (auto value = key_value_at(text, i, Ends::Word, false)) logins.push_back(full_name_at(text, *value));
  }
}

// The logins beside a known domain in prose: CORP\login, login@CORP (the
// domain or its short name, any case); other paths (HKLM\Software) stay.
void add_domain_logins(std::string_view text, std::vector<Value>& logins) {
  const std::shared_ptr<const account_names::KnownDomains> domains = account_names::known_domains();
  if (!domains) return;
  constexpr std::string_view kEnds = " \t\r\n\f\v'\"%:;,&=/\\()[]{}<>|*@";
  const auto is_label = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  };
  const auto is_domain = [&](std::size_t from, std::size_t to) {
    if (std::ranges::none_of(domains->names, [&](const std::string& name) { return name.size() == to - from; })) {
      return false;
    }
    const std::string lowered = qel_base::unicode::to_lower(text.substr(from, to - from));
    return std::ranges::find(domains->names, lowered) != domains->names.end();
  };
  for (std::size_t at = text.find_first_of("\\@"); at != std::string_view::npos; at = text.find_first_of("\\@", at + 1)) {
    if (text[at] == '\\') {
      const std::size_t separator = account_names::domain_separator(text, at);
      std::size_t from = at;
      while (from > 0 && is_label(text[from - 1])) --from;
      if (separator == 0 || from == at || (from > 0 && !is_blank(text[from - 1]) && text[from - 1] != '"' &&
                                           text[from - 1] != '\'' && text[from - 1] != '(')) {
        continue;
      }
      if (!is_domain(from, at)) continue;
      const std::size_t start = at + separator;
      std::size_t end = start;
      while (end < text.size() && kEnds.find(text[end]) == std::string_view::npos) ++end;
      if (end > start) logins.push_back({start, end});
      continue;
    }
    std::size_t to = at + 1;
    while (to < text.size() && is_label(text[to])) ++to;
    while (to > at + 1 && text[to - 1] == '.') --to;  // a sentence's full stop
    if (to == at + 1 || !is_domain(at + 1, to)) continue;
    std::size_t start = at;
    while (start > 0 && kEnds.find(text[start - 1]) == std::string_view::npos) --start;
    if (start < at) logins.push_back({start, at});
  }
}

// A login a form's row found after a quote is read whole, to the closing
// quote ("Иванов Пётр").
Value whole_quoted(std::string_view text, Value login) {
  if (login.start == 0 || !is_quote_char(text[login.start - 1])) return login;
  const std::optional<std::size_t> close = closing_quote(text, login.start - 1);
  if (close && *close >= login.end) login.end = *close;
  return login;
}

// A word that names no user where a login would stand (user=unknown,
// Usr=DefUser, uid=n/a) is no login, nor is a pseudonym (a login masked
// already); a built-in account is one, which the maskers keep as written.
bool names_a_login(std::string_view text, const Value& login) {
  if (account_names::holds_pseudonym(text.substr(login.start, login.end - login.start))) return false;
  if (account_names::row_at(text, login.start) > login.end - login.start) return false;
  const std::size_t word = std::min(text.find_first_of(" \t\r\n;,|&\"'()[]{}<>\\", login.start), text.size());
  return !account_names::names_no_user(text.substr(login.start, login.end - login.start)) &&
         !account_names::names_no_user(text.substr(login.start, word - login.start));
}

// The attributes a Set-Cookie header gives its cookie, which are no
// cookie's values.
constexpr std::array<std::string_view, 11> kCookieAttributes = {
    "path", "domain", "expires", "max-age", "httponly", "secure", "samesite", "partitioned", "priority", "version",
    "comment"};

bool is_cookie_attribute(std::string_view name) {
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  return std::ranges::any_of(kCookieAttributes, [name](std::string_view attribute) {
    return name.size() == attribute.size() && qel_base::unicode::ascii_word_at(name, 0, attribute);
  });
}

// The values of a Set-Cookie header's cookies in [start, end): each
// "name=value" between its ";" or "," whose name is no attribute (an
// Expires date's comma starts no cookie, its rest holding no "="); a
// nameless first cookie is its value whole.
void add_cookie_values(std::string_view text, std::size_t start, std::size_t end, std::vector<Value>& values) {
  for (std::size_t at = start; at < end;) {
    std::size_t stop = text.find_first_of(";,", at);
    stop = std::min(stop, end);
    std::size_t from = at;
    while (from < stop && is_blank(text[from])) ++from;
    const std::size_t equals = text.find('=', from);
    std::size_t value_start = equals < stop ? equals + 1 : (at == start ? from : stop);
    if (equals < stop && is_cookie_attribute(text.substr(from, equals - from))) value_start = stop;
    while (value_start < stop && is_blank(text[value_start])) ++value_start;
    std::size_t value_end = stop;
    while (value_end > value_start && is_blank(text[value_end - 1])) --value_end;
    if (value_end > value_start) values.push_back({value_start, value_end});
    at = stop + 1;
  }
}

bool is_set_cookie(std::string_view text, const qel_base::regex::Match& whole) {
  return qel_base::unicode::ascii_word_at(text, whole.start, "set-cookie");
}

std::optional<std::vector<Value>> find_group(const Regex& regex, std::string_view text, const char* group) {
  std::vector<Value> values;
  const auto all = regex.captures_all(text);
  if (!all) return std::nullopt;
  const std::vector<log_mask::detail::Placed> placed = log_mask::detail::placed_spans(text);
  for (const auto& captures : *all) {
    const auto value = captures.name(group);
    if (!value || value->start == value->end) continue;
    // A login ends where its word does; a secret's value by `value_end`.
    const std::size_t end = std::string_view(group) == "login" ? value->end : value_end(text, value->start, value->end);
    if (end == value->start || log_mask::detail::meets_placed(placed, value->start, end)) continue;
    // A value gone on past its form's stop may reach the next one: one value.
    if (!values.empty() && value->start < values.back().end) {
      values.back().end = std::max(values.back().end, end);
      continue;
    }
    if (is_set_cookie(text, captures.whole())) {
      add_cookie_values(text, value->start, end, values);
      continue;
    }
    values.push_back({value->start, end, captures.name("verbatim").has_value()});
  }
  return values;
}

// Two lists of values in order as one: a token inside a form's value
// (token=ghp_…) is that value; values that overlap are one.
std::vector<Value> joined(std::vector<Value> values, const std::vector<Value>& more) {
  if (values.empty()) return more;
  values.insert(values.end(), more.begin(), more.end());
  std::ranges::stable_sort(values, {}, &Value::start);
  std::vector<Value> out;
  for (const Value& value : values) {
    if (!out.empty() && value.start < out.back().end) {
      out.back().end = std::max(out.back().end, value.end);
      out.back().verbatim = out.back().verbatim && value.verbatim;
      continue;
    }
    out.push_back(value);
  }
  return out;
}

// The brackets and quotes the line opened before a value and left open:
// only such a bracket's closer, or such a quote, ends the value.
struct Opened {
  std::array<std::size_t, 3> brackets{};  // (, [ and {
  std::array<bool, 2> quotes{};           // ' and "
};

constexpr std::string_view kOpeners = "([{";
constexpr std::string_view kClosers = ")]}";
constexpr std::string_view kMarks = ".,;:";

std::size_t quote_kind(char c) { return c == '\'' ? 0 : 1; }

std::size_t line_start(std::string_view text, std::size_t at) {
  const std::size_t found = at == 0 ? std::string_view::npos : text.find_last_of("\r\n", at - 1);
  return found == std::string_view::npos ? 0 : found + 1;
}

bool ends_at_closer(std::string_view text, std::size_t at);

Opened opened_before(std::string_view text, std::size_t start) {
  Opened opened;
  for (std::size_t i = line_start(text, start); i < start; ++i) {
    const char c = text[i];
    if (is_quote_char(c)) {
      opened.quotes[quote_kind(c)] = !opened.quotes[quote_kind(c)];
    } else if (const std::size_t kind = kOpeners.find(c); kind != std::string_view::npos) {
      ++opened.brackets[kind];
    } else if (const std::size_t closing = kClosers.find(c); closing != std::string_view::npos) {
      // A closer followed by more of its word is an earlier value's own
      // ("-w Ab3)x9 -s …"), as `ends_at_closer` reads it there.
      if (opened.brackets[closing] > 0 && ends_at_closer(text, i + 1)) --opened.brackets[closing];
    }
  }
  return opened;
}

bool ends_word(std::string_view text, std::size_t at) {
  return at >= text.size() || std::string_view(" \t\r\n\f\v").find(text[at]) != std::string_view::npos;
}

// Whether a name and its "=" (or ":" and a blank) begin at `at`: another
// pair.
bool starts_pair(std::string_view text, std::size_t at) {
  std::size_t i = at;
  while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) != 0 || text[i] == '_' || text[i] == '-')) ++i;
  return i > at && i < text.size() && (text[i] == '=' || (text[i] == ':' && ends_word(text, i + 1)));
}

// Whether a closer of what the line opened before a value, followed by
// what stands at `at`, ends it: a blank, the line's end, another closer,
// or a sentence's marks before one of them; before anything else it is a
// character of the value ("(password=Ab3)x9) later").
bool ends_at_closer(std::string_view text, std::size_t at) {
  while (at < text.size() && kMarks.find(text[at]) != std::string_view::npos) ++at;
  return ends_word(text, at) || kClosers.find(text[at]) != std::string_view::npos || is_quote_char(text[at]);
}

// Where a value goes on to past the character its form stopped at: a
// closing bracket, a quote no one opened before it or one that ends
// nothing there, or a mark followed by more of the word (neither a blank
// nor another pair: a ";" before a connection string's next key) is the
// value's own.
std::size_t went_on(std::string_view text, std::size_t end, const Opened& opened) {
  constexpr std::string_view kOwn = ")]}.,;:'\"";
  const auto goes_on = [&](std::size_t at) {
    const char c = text[at];
    if (is_quote_char(c)) return !opened.quotes[quote_kind(c)] || !ends_at_closer(text, at + 1);
    if (kMarks.find(c) != std::string_view::npos) {
      return !ends_word(text, at + 1) && !starts_pair(text, at + 1);
    }
    return true;
  };
  if (end >= text.size() || kOwn.find(text[end]) == std::string_view::npos) return end;
  std::size_t i = end;
  while (!ends_word(text, i) && std::string_view("&<>|`\\").find(text[i]) == std::string_view::npos) {
    if (kOwn.find(text[i]) != std::string_view::npos && !goes_on(i)) break;
    ++i;
  }
  return i;
}

// A ";" ends a connection string's value: one stood before it on the line,
// or another pair follows.
bool in_connection_string(std::string_view text, std::size_t start, std::size_t end) {
  const std::size_t from = line_start(text, start);
  return text.substr(from, start - from).find(';') != std::string_view::npos || starts_pair(text, end + 1);
}

// Where the first closer of what the line opened before the value that
// ends it stands in [start, end): a bracket that nothing inside the value
// opened, or the quote (with the backslashes escaping it); a string glued
// inside the value keeps its own brackets and quotes.
std::size_t closer_cut(std::string_view text, std::size_t start, std::size_t end, const Opened& opened) {
  std::array<std::size_t, 3> inside{};
  for (std::size_t i = start; i < end; ++i) {
    const char c = text[i];
    if (is_quote_char(c)) {
      if (opened.quotes[quote_kind(c)]) {
        // A quote of the line's that ends nothing here is a character of a
        // bare value, which then ends at its blank.
        if (!ends_at_closer(text, i + 1)) {
          const std::size_t blank = text.find_first_of(" \t\r\n", i);
          if (blank < end) return blank;
          continue;
        }
        std::size_t cut = i;
        while (cut > start && text[cut - 1] == '\\') --cut;
        return cut;
      }
      const std::size_t close = text.find(c, i + 1);
      if (close < end) i = close;
    } else if (const std::size_t kind = kOpeners.find(c); kind != std::string_view::npos) {
      ++inside[kind];
    } else if (const std::size_t closing = kClosers.find(c); closing != std::string_view::npos) {
      if (inside[closing] > 0) {
        --inside[closing];
      } else if (opened.brackets[closing] > 0 && ends_at_closer(text, i + 1)) {
        return i;
      }
    }
  }
  return end;
}

// A sentence's marks after a value (".", ",", ";", ":" before a blank, the
// line's end or the closer that ended it) stay: a value's last character is
// never one.
std::size_t without_marks(std::string_view text, std::size_t start, std::size_t end, bool closed) {
  std::size_t i = end;
  while (i > start + 1 && kMarks.find(text[i - 1]) != std::string_view::npos) --i;
  return closed || ends_word(text, end) ? i : end;
}

// How many backslashes stand right before `end`, none before `from`.
std::size_t backslashes_before(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t count = 0;
  while (end - count > from && text[end - count - 1] == '\\') ++count;
  return count;
}

}  // namespace

std::optional<std::vector<Value>> find_values(std::string_view text) {
  auto gated = gated_values(text);
  if (!gated) return std::nullopt;
  std::vector<Value> values = std::move(*gated);
  if (!forms_or_shapes().may_hold_form(text)) return values;
  for (const Table* table : {&forms(), &shapes()}) {
    if (!table->test.may_hold_form(text)) continue;
    auto found = find_group(table->regex, text, "value");
    if (!found) return std::nullopt;
    if (table == &forms()) {
      const auto later = detail::later_option_values(text, *found, kWord);
      if (!later) return std::nullopt;
      found = joined(std::move(*found), *later);
    }
    values = joined(std::move(values), *found);
  }
  const std::vector<key_blocks::Block> blocks = key_blocks::find_blocks(text);
  if (blocks.empty()) return values;
  // A block wins over every value inside it or across its edge.
  std::erase_if(values, [&](const Value& value) {
    return std::ranges::any_of(blocks, [&](const key_blocks::Block& block) {
      return value.start < block.end && block.start < value.end;
    });
  });
  for (const key_blocks::Block& block : blocks) values.push_back({block.start, block.end});
  std::ranges::sort(values, {}, &Value::start);
  return values;
}

std::size_t value_end(std::string_view text, std::size_t start, std::size_t end) {
  // A string ends at its quote, an ODBC value in braces at its own.
  if (start >= end || is_quote_char(text[start]) || text[start] == '\\' || text[start] == '{') return end;
  const Opened opened = opened_before(text, start);
  end = went_on(text, end, opened);
  // The "@" of a URL's user part or the ";" of a connection string ends
  // the value: no bracket or quote inside it does.
  if (end < text.size() && (text[end] == '@' || (text[end] == ';' && in_connection_string(text, start, end)))) return end;
  const std::size_t cut = closer_cut(text, start, end, opened);
  const bool closed = cut < end || (end < text.size() && (is_quote_char(text[end]) || kClosers.find(text[end]) != std::string_view::npos));
  return without_marks(text, start, cut, closed);
}

bool closes_escaped(std::size_t backslashes, std::size_t escapes) {
  if (backslashes < escapes) return false;
  constexpr std::size_t kDoublings = 32;
  if (escapes >= kDoublings) return backslashes == escapes;
  return (backslashes - escapes) % (std::size_t{2} << escapes) == 0;
}

Value string_content(std::string_view text, Value value) {
  if (value.verbatim) return value;
  std::size_t head = value.start;
  if (text[head] == 'b' || text[head] == 'B') ++head;
  std::size_t escapes = 0;
  while (head + escapes < value.end && text[head + escapes] == '\\') ++escapes;
  head += escapes;
  if (head >= value.end || !is_quote_char(text[head])) return value;
  const char quote = text[head++];
  // An empty content is no secret's: the placeholder takes its quotes.
  if (value.end < head + escapes + 2 || text[value.end - 1] != quote) return value;
  // The closing quote is escaped as the opening one, after whole escaped
  // backslashes of the content (two in a string, four in one escaped
  // again); any other run makes that quote a character of the value.
  const std::size_t closing = backslashes_before(text, head, value.end - 1);
  if (!closes_escaped(closing, escapes)) return value;
  // A string stands on one line, as JSON's does: quotes on two lines may
  // be characters of the secret (a stored '"' before a line's end).
  Value content{head, value.end - 1 - escapes};
  // A literal whose quotes a logged property's string doubled (''x'') is
  // the text inside both.
  if (escapes == 0 && content.end >= content.start + 3 && text[content.start] == quote &&
      text[content.start + 1] != quote && text[content.end - 1] == quote) {
    ++content.start;
    --content.end;
  }
  if (text.substr(content.start, content.end - content.start).find_first_of("\r\n") != std::string_view::npos) return value;
  return content;
}

std::optional<std::vector<Value>> find_logins(std::string_view text) {
  std::vector<Value> keys;
  const bool form = login_forms().test.scan(text, key_words(), [&](std::size_t at) {
    if (const auto login = key_login_at(text, at)) keys.push_back(*login);
  });
  add_user_variables(text, keys);
  add_labelled_users(text, keys);
  add_ftp_prompt_users(text, keys);
  add_domain_logins(text, keys);
  std::vector<Value> logins;
  if (form) {
    auto found = find_group(login_forms().regex, text, "login");
    if (!found) return std::nullopt;
    const auto later = detail::later_option_logins(text, *found, kLogin);
    if (!later) return std::nullopt;
    logins = joined(std::move(*found), *later);
    for (Value& login : logins) login = whole_quoted(text, login);
    std::erase_if(logins, [&](const Value& login) { return detail::follows_a_flag(text, login.start); });
  }
  std::erase_if(logins, [&](const Value& login) { return !names_a_login(text, login); });
  std::erase_if(keys, [&](const Value& login) { return !names_a_login(text, login); });
  if (keys.empty()) return logins;
  // One list in order, a login both read alike ("imp userid=scott/…") once.
  logins.insert(logins.end(), keys.begin(), keys.end());
  std::ranges::sort(logins, {}, &Value::start);
  const auto same = [](const Value& a, const Value& b) { return a.start == b.start; };
  logins.erase(std::unique(logins.begin(), logins.end(), same), logins.end());
  return logins;
}

}  // namespace qel_observability::password_forms
