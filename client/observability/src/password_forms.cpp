#include "qel_observability/password_forms.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "log_mask_detail.hpp"
#include "qel_base/unicode.hpp"
#include "qel_observability/account_names.hpp"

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
// htpasswd with -b: its flags, the file (none with -n) and the login.
constexpr std::string_view kHtpasswdLogin =
    R"re(\b htpasswd (?: \.exe )? (?= [^\n;|&]* [\x20\t] -[a-z]*b ) (?: [\x20\t]+ -[a-z]+ )+
         (?: [\x20\t]+ [^\s'"-] \S* (?= [\x20\t]+ \S+ [\x20\t]+ \S ) )? [\x20\t]+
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
      // the Java key tools' flags, which no other tool spells so, each of
      // them: the store's and the key's passwords; ":env" and ":file" name
      // where the password is, not the password
      R"re((?<! [\w-] ) - (?: src | dest )? (?: store | key ) pass [\x20\t]+ (?! - ) (?P<value> )re" +
          std::string(kWord) + " )",
      // smbclient: -U login%password
      std::string(R"re(\b smbclient )re") + std::string(kSameCommand) +
          R"re((?: (?-i: -U ) [\x20\t]* | --user [=\x20\t] [\x20\t]* ) ['"]? [^\s%'"]+ % (?P<value> [^\s'"]+ ))re",
      // curl: login:password after -u, --user or --proxy-user (-U)
      std::string(R"re(\b curl (?: \.exe )? )re") + std::string(kSameCommand) +
          R"re((?: (?-i: -u | -U ) [\x20\t]* | (?-i: --user | --proxy-user ) [=\x20\t] [\x20\t]* )
               ['"]? [^\s:'"]* : (?P<value> [^\s'"]+ ))re",
      // the Oracle tools: user/password, with @database or alone
      without_login(kOracleLogin) + R"re(/ (?P<value> " [^"\n]* " | [^\s@/'"]+ ) (?= [@\s'"] | $ ))re",
      // htpasswd -b: the file (none with -n), the login, then the password
      without_login(kHtpasswdLogin) + R"re([\x20\t]+ (?P<value> )re" + std::string(kWord) + " )",
      // net use \\host\share password /user:login
      R"re(\b net (?: \.exe )? [\x20\t]+ use [\x20\t]+ (?: [a-z] : [\x20\t]+ | \* [\x20\t]+ )? \\\\ \S+
           (?: [\x20\t]+ / \S+ )* [\x20\t]+ (?! [/*] ) (?P<value> " [^"\n]* " \S* | (?P<verbatim> \S+ ) ))re",
      // net user login password
      R"re(\b net (?: \.exe )? [\x20\t]+ user [\x20\t]+ (?: " [^"\n]* " | [^\s/"]+ ) [\x20\t]+ (?! [/*] )
           (?P<value> " [^"\n]* " \S* | (?P<verbatim> \S+ ) ))re",
      // a .pgpass line: host:port:database:user:password; a user of digits
      // alone is a reference's part ("name:8:1798645465:1798649065:60"); no
      // field reaches over a quote, out of the string it stands in
      R"re((?<! [^\s"'] ) [^\s:"']+ : (?: \d{1,5} | \* ) : [^\s:"']+ : [^\s:"']* [^\s:\d"'] [^\s:"']* :
           (?P<value> [^\s:"']+ ) (?! [^\s"'] ))re",
      // a .netrc line
      R"re(\b (?: machine [\x20\t]+ \S+ (?: [\x20\t]+ (?: login | account ) [\x20\t]+ \S+ )*
             | default (?: [\x20\t]+ (?: login | account ) [\x20\t]+ \S+ )+ )
           [\x20\t]+ password [\x20\t]+ (?P<value> (?P<verbatim> \S+ ) ))re",
      // PowerShell
      R"re(\b convertto-securestring (?: [\x20\t]+ -string )? [\x20\t]+
           (?P<value> ' (?: [^'\n] | '' )* ' | " (?: [^"`\n] | `. )* " | [^\s'"|)-] \S* ))re",
      // a password literal after the word, as SQL sets one (PostgreSQL's
      // role statements take WITH as optional: CREATE ROLE r LOGIN PASSWORD
      // '…'); a literal the server cut short runs to the text's end
      R"re((?<! [\w-] ) password \s+ (?P<value> ' (?: [^'] | '' )* (?: ' | \z ) | " (?: [^"] | "" )* (?: " | \z ) ))re",
      // authorization headers: the scheme goes with the credentials (a
      // Digest's reach the line's end)
      R"re((?<! [\w-] ) (?: proxy- )? authorization [\x20\t]* [:=] [\x20\t]*
           (?P<value> " [^"\n]* " | ' [^'\n]* ' | digest [\x20\t] [^\r\n'"]*
             | (?: (?: basic | bearer | negotiate | ntlm | token | apikey ) [\x20\t]+ )? [^\s'"\\,;]+ ))re",
      // cookie headers: every cookie of the line
      R"re((?<! [\w-] ) (?: set- )? cookie [\x20\t]* : [\x20\t]* (?P<value> [^\s'"\\] [^\r\n'"\\]* ))re",
      // tokens, API keys and secrets as key=value, key: value or a JSON
      // member; a plain value ends at an "&" (the next query parameter); a
      // key inside a dotted or colon-joined name is none ("default.api-key::x");
      // in JSON written inside a string, its escaped quotes and backslashes
      // (\\\" and \\\\) are the value's
      R"re((?<! [\w.:-] ) \\* ['"]?
           (?: x-auth-token | (?: [a-z0-9]+ [_-] )* (?: token | api [_-]? key | apikey | secret ) )
           \\* ['"]? [\x20\t]* [:=] (?! [:=] ) [\x20\t]*
           (?P<value> \\ " (?: \\* [^\\"\n] | \\{2,} " | (?: \\{4} )+ (?= \\ " ) )* \\ "
             | \\{2,} " (?: [^"\\\n] | \\ [^"\n] )* \\+ "
             | (?: " (?: [^"\\\n] | \\. )* " | ' (?: [^'\\\n] | \\. )* ' ) )re" + std::string(kGluedRest) + R"re(
             | [^\s'"&,;<>()\[\]{}]+ ))re",
      // a variable or a compound name ending in a password's or a token's
      // word ($pw, @pass, DB_PASS, dbPassword), given a literal: the bare
      // words are the key rules' own
      assignment_row(R"re((?: [$@] (?: [\w-]*? [_-] )? | [\w-]*? [_-] ))re", R"re((?: [$@] [\w]*? )?)re",
                     R"re((?: ' (?: [^'\\\n] | \\. )* ' | " (?: [^"\\\n] | \\. )* " ) )re" + std::string(kGluedRest) +
                         R"re( | [^\s'";&,<>|`]+)re"),
      // a label of "пароль" and up to three words before its ":" or "="
      R"re((?<! [\p{L}\p{N}_] ) пароль (?: [\x20\t]+ [^\s:=]+ ){0,3} [\x20\t]* [:=] [\x20\t]*
           (?P<value> (?: ' (?: [^'\\\n] | \\. )* ' | " (?: [^"\\\n] | \\. )* " ) )re" + std::string(kGluedRest) +
          R"re( | [^\s'";,]+ ))re",
      // secrets known by their shape, stored or not: a private key's block
      // whole (a JSON string writes its line breaks \n), PuTTY's private
      // lines, the providers' tokens by their prefixes, and a JWT
      R"re((?P<value> -----BEGIN [\x20\t] [A-Z0-9\x20\t]* PRIVATE [\x20\t] KEY (?: [\x20\t] BLOCK )? -----
             (?: [\s\S]*? -----END [\x20\t] [A-Z0-9\x20\t]* ----- | [\s\S]* ) ))re",
      R"re((?<! [\w-] ) private-lines [\x20\t]* : [\x20\t]* \d+ [\x20\t]* \r? \n
           (?P<value> (?: [A-Za-z0-9+/=]+ [\x20\t]* (?: \r? \n | $ ) )+ ))re",
      R"re((?<! [A-Za-z0-9_] ) (?P<value> (?-i: gh[pousr]_ [A-Za-z0-9]{30,251} | github_pat_ [A-Za-z0-9_]{22,251}
             | glpat- [A-Za-z0-9_-]{20,} | xox[abeoprs]- [A-Za-z0-9-]{10,} | xapp- [0-9] - [A-Za-z0-9-]{10,}
             | npm_ [A-Za-z0-9]{36} | AIza [0-9A-Za-z_-]{35} | [sr]k_live_ [0-9A-Za-z]{20,} ) ) (?! [A-Za-z0-9_] ))re",
      R"re((?<! [A-Za-z0-9_-] ) (?P<value> (?-i: eyJ ) [A-Za-z0-9_-]{8,} \. [A-Za-z0-9_-]{8,} \. [A-Za-z0-9_-]* )
           (?! [A-Za-z0-9_-] ))re",
  };
}

// The places a login stands in beside a password: the tools' flags, the
// Oracle tools' and htpasswd's users (the connection strings' keys are read
// by `key_login_at`). Each row holds one group, `login`, never a mark
// another mask wrote ("***").
// A login's domain, before it (CORP\login) or after it (login@corp), is
// no login.
std::vector<std::string> login_rows() {
  const std::string login =
      R"re(['"]? (?: [^\s'"%:;,&=/\\()\[\]{}<>|*@]+ (?: \\{2} | \\ (?! [nrt] (?! \p{L} ) | u [0-9a-f]{4} ) ) )?
           (?P<login> (?! - ) [^\s'"%:;,&=/\\()\[\]{}<>|*@]+ ))re";
  return {
      // PostgreSQL's and SQL Server's clients: -U login
      std::string(R"re(\b (?: psql | pg_ (?: dump (?: all )? | restore | basebackup | isready | dumpall ) | createdb
                      | dropdb | createuser | dropuser | vacuumdb | reindexdb | clusterdb | pgbench | sqlcmd | bcp
                      | osql ) (?: \.exe )?)re") +
          std::string(kSameCommand) + R"re((?-i: -U ) [\x20\t]* )re" + login,
      // MySQL's clients, docker login, psexec, curl, smbclient: -u login
      std::string(R"re(\b (?: mysql (?: dump | admin | check | import | show )? | mariadb (?: -?dump | -?admin )?
                      | docker (?: \.exe )? [\x20\t]+ login | psexec (?: 64 )? | curl | smbclient ) (?: \.exe )?)re") +
          std::string(kSameCommand) + R"re((?-i: -u | -U ) [\x20\t]* )re" + login,
      // a long flag naming the user: --user, --username, --cluster-user
      R"re((?<! [\w-] ) -- (?: [a-z0-9]+ - )* user (?: name )? (?: = | [\x20\t]+ ) [\x20\t]* )re" + login,
      // net use … /user:login, runas /user:login
      R"re(\b net (?: \.exe )? [\x20\t]+ use [\x20\t] [^\n;|&]*? / user : )re" + login,
      std::string(R"re(\b runas (?: \.exe )?)re") + std::string(kSameCommand) + R"re([/-] user : )re" + login,
      // ssh -l login, glued or spaced, and ssh login@host
      std::string(R"re(\b ssh (?: \.exe )?)re") + std::string(kSameCommand) + R"re((?-i: -l ) [\x20\t]* )re" + login,
      std::string(R"re(\b ssh (?: \.exe )?)re") + std::string(kSameCommand) + login + R"re((?= @ [\w\[] ))re",
      // su - login, sudo -u login
      R"re(\b su [\x20\t]+ (?: - | -l | --login ) [\x20\t]+ )re" + login,
      std::string(R"re(\b sudo)re") + std::string(kSameCommand) + R"re((?-i: -u ) [\x20\t]* )re" + login,
      // the Oracle tools' user/password and htpasswd's login
      std::string(kOracleLogin),
      std::string(kHtpasswdLogin),
  };
}

// Every row in one search, each row's groups numbered alike.
Regex compiled(const std::vector<std::string>& table, const char* name) {
  std::string pattern = "(?ix)(?|";
  for (const std::string& row : table) {
    if (pattern.size() > 8) pattern += "\n|";
    pattern += row;
  }
  pattern += ")";
  auto regex = Regex::compile(pattern);
  if (!regex) {
    std::fprintf(stderr, "%s pattern: %s\n", name, regex.error().message.c_str());
    std::abort();
  }
  return std::move(*regex);
}

const Regex& forms() {
  static const Regex compiled_forms = compiled(rows(), "password forms");
  return compiled_forms;
}

const Regex& login_forms() {
  static const Regex compiled_logins = compiled(login_rows(), "login forms");
  return compiled_logins;
}

// The words one of a table's rows needs, each opening a word (a letter or
// digit never stands before it: "access_token", "x-api-key", "unzip" name
// their own): a text without any of them, and without a word of four colons
// as a .pgpass line is, is not searched at all. A password literal's word
// counts only before its blank, so that "Password=" alone (the key rules'
// own) costs no search.
constexpr std::array<std::string_view, 61> kTriggers = {
    "mysql",   "mariadb",   "machine",  "7z",           "docker",     "default",     "psexec",      "zip",
    "unzip",   "sqlcmd",    "smbclient", "schtasks",    "secret",     "bcp",         "ldap",        "redis-cli",
    "curl",    "cookie",    "convertto-securestring",   "net ",       "net\t",       "net.exe",     "authorization",
    "api",     "token",     "password '", "password \"", "password  ", "password\t",  "password\r",  "password\n",
    "sqlplus", "expdp",     "impdp",    "rman",         "exp ",       "exp\t",       "exp.exe",     "imp ",
    "imp\t",   "imp.exe",   "storepass", "keypass",     "srcstorepass", "srckeypass", "deststorepass", "destkeypass",
    "htpasswd", "private",  "пароль",   "Пароль",       "ПАРОЛЬ",     "ghp_",        "gho_",        "ghu_",
    "ghs_",    "ghr_",      "github_pat_", "glpat-",    "xox",        "eyj"};

// The words a name's last part is (DB_PASS, $pw, dbPassword, clientSecret):
// looked for only where a part of a name opens, after "_", "-", "$" or "@",
// or at a capital inside a word.
constexpr std::array<std::string_view, 5> kNameParts = {"pass", "pwd", "pw", "secret", "token"};

constexpr std::array<std::string_view, 34> kLoginTriggers = {
    "htpasswd", "expdp",  "impdp",     "rman",     "exp ",       "exp\t",    "imp ",     "imp\t",
    "psql",     "pg_",    "createdb",  "dropdb",   "createuser", "dropuser", "vacuumdb", "reindexdb",
    "clusterdb", "pgbench", "sqlcmd",  "bcp",      "osql",       "mysql",    "mariadb",  "docker",
    "psexec",   "curl",   "smbclient", "net ",     "sqlplus",    "runas",    "ssh",      "su ",
    "su\t",     "sudo"};

// A long flag's user (--user, --cluster-user, --username) opens after "-".
constexpr std::array<std::string_view, 1> kLoginParts = {"user"};

// The keys a connection string or a query names its login by.
constexpr std::array<std::string_view, 4> kLoginKeys = {"user", "uid", "usr", "login"};

constexpr unsigned char lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }
constexpr unsigned pair_of(unsigned char first, unsigned char second) { return lower(first) << 8 | lower(second); }

// What each byte is to the quick test: a separator ends a word of a
// .pgpass line; a trigger opens a word, so that within one the test takes
// one branch throughout; a capital that may open a camel-case part of a
// name ends that run.
enum Class : unsigned char { kOther, kSeparator, kColon, kCamel, kLetter, kFirst };

// Words compared where their first two letters stand, caseless: the pairs
// are bits, the words themselves compared only where a pair's bit is set.
template <std::size_t N>
class Words {
 public:
  explicit constexpr Words(const std::array<std::string_view, N>& words) : words_(words) {
    for (std::size_t i = 0; i < N; ++i) {
      pairs_[i] = pair_of(static_cast<unsigned char>(words[i][0]), static_cast<unsigned char>(words[i][1]));
      bits_[pairs_[i] >> 6] |= std::uint64_t{1} << (pairs_[i] & 63);
    }
  }

  constexpr const std::array<std::string_view, N>& words() const { return words_; }

  bool at(std::string_view text, std::size_t at) const {
    if (at + 1 >= text.size()) return false;
    const unsigned pair = pair_of(static_cast<unsigned char>(text[at]), static_cast<unsigned char>(text[at + 1]));
    if ((bits_[pair >> 6] >> (pair & 63) & 1) == 0) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (pairs_[i] == pair && qel_base::unicode::ascii_word_at(text, at, words_[i])) return true;
    }
    return false;
  }

 private:
  std::array<std::string_view, N> words_;
  std::array<std::uint64_t, 1024> bits_{};
  std::array<unsigned, N> pairs_{};
};

template <std::size_t N, std::size_t M>
class QuickTest {
 public:
  // `camel`: the capitals that open a name's part inside a word; `firsts`:
  // the first letters of the words a `scan` asks about besides.
  constexpr QuickTest(const std::array<std::string_view, N>& triggers, const std::array<std::string_view, M>& parts,
                      std::string_view camel, std::string_view firsts = "")
      : triggers_(triggers), parts_(parts) {
    for (const char c : std::string_view(" \t\n\r\"'")) classes_[static_cast<unsigned char>(c)] = kSeparator;
    classes_[':'] = kColon;
    for (unsigned c = 0; c < 128; ++c) {
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) classes_[c] = kLetter;
    }
    const auto first_of = [this](std::string_view word) {
      const auto first = static_cast<unsigned char>(word[0]);
      classes_[first] = kFirst;
      if (first >= 'a' && first <= 'z') classes_[first - 'a' + 'A'] = kFirst;
    };
    for (const std::string_view word : triggers) first_of(word);
    for (const std::string_view word : parts) first_of(word);
    for (std::size_t i = 0; i < firsts.size(); ++i) first_of(firsts.substr(i, 1));
    for (const char c : camel) classes_[static_cast<unsigned char>(c)] = kCamel;
    for (const char c : std::string_view("_-$@")) opens_part_[static_cast<unsigned char>(c)] = true;
  }

  // Whether a row of the table may match, as `may_hold_form` tells, and
  // each word start where one of `keys` stands, to `on_key`: the whole text
  // is read once for both.
  template <std::size_t K, class OnKey>
  bool scan(std::string_view text, const Words<K>& keys, OnKey on_key) const {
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
      if (kind == kColon && ++colons == 4) return true;
      ++i;
    }
    return false;
  }

 private:
  Words<N> triggers_;
  Words<M> parts_;
  std::array<unsigned char, 256> classes_{};
  std::array<bool, 256> opens_part_{};  // the bytes after which a name's part opens
};

// The capitals of "Pass", "Pwd", "Secret" and "Token" in a name.
constexpr QuickTest kSecretTest(kTriggers, kNameParts, "PST");
constexpr QuickTest kLoginTest(kLoginTriggers, kLoginParts, "", "ul");
constexpr Words kKeyWords(kLoginKeys);

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_quote_char(char c) { return c == '"' || c == '\''; }

// The login a connection string's or a query's key names at `at` (User
// ID=x;, uid=x, Usr="x", user=x, login=x), read by hand: such keys stand in
// every connection string, which a search of the forms would cost more
// than its text.
std::optional<Value> key_login_at(std::string_view text, std::size_t at) {
  using qel_base::unicode::ascii_word_at;
  std::size_t i = at;
  if (ascii_word_at(text, i, "user")) {
    i += 4;
    std::size_t j = i;
    while (j < text.size() && is_blank(text[j])) ++j;
    if (ascii_word_at(text, j, "id")) {
      i = j + 2;
    } else if (ascii_word_at(text, i, "name")) {
      i += 4;
    }
  } else {
    i += ascii_word_at(text, i, "login") ? 5 : 3;  // uid, usr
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
  if (i < text.size() && is_quote_char(text[i])) ++i;
  std::size_t start = i;
  constexpr std::string_view kEnds = " \t\r\n\f\v'\"%:;,&=/\\()[]{}<>|*@";
  const auto word_end = [&](std::size_t from) {
    while (from < text.size() && kEnds.find(text[from]) == std::string_view::npos) ++from;
    return from;
  };
  i = word_end(start);
  // A domain before the login (CORP\login) is none.
  if (const std::size_t separator = account_names::domain_separator(text, i); separator > 0 && i > start) {
    start = i + separator;
    i = word_end(start);
  }
  if (i == start || text[start] == '-') return std::nullopt;
  // A member's number ("uid": 1000) is no name.
  if (colon && text.substr(start, i - start).find_first_not_of("0123456789") == std::string_view::npos) return std::nullopt;
  return Value{start, i};
}

// A word that names no user where a login would stand (user=unknown,
// Usr=DefUser, uid=n/a) is no login; a built-in account is one, which the
// maskers keep as written.
bool names_a_login(std::string_view text, const Value& login) {
  const std::size_t word = std::min(text.find_first_of(" \t\r\n;,|&\"'()[]{}<>\\", login.start), text.size());
  return !account_names::names_no_user(text.substr(login.start, login.end - login.start)) &&
         !account_names::names_no_user(text.substr(login.start, word - login.start));
}

std::optional<std::vector<Value>> find_group(const Regex& regex, std::string_view text, const char* group) {
  std::vector<Value> values;
  const auto all = regex.captures_all(text);
  if (!all) return std::nullopt;
  const std::vector<log_mask::detail::Placed> placed = log_mask::detail::placed_spans(text);
  for (const auto& captures : *all) {
    const auto value = captures.name(group);
    if (!value || value->start == value->end) continue;
    if (log_mask::detail::meets_placed(placed, value->start, value->end)) continue;
    values.push_back({value->start, value->end, captures.name("verbatim").has_value()});
  }
  return values;
}

// How many backslashes stand right before `end`, none before `from`.
std::size_t backslashes_before(std::string_view text, std::size_t from, std::size_t end) {
  std::size_t count = 0;
  while (end - count > from && text[end - count - 1] == '\\') ++count;
  return count;
}

}  // namespace

std::optional<std::vector<Value>> find_values(std::string_view text) {
  if (!kSecretTest.may_hold_form(text)) return std::vector<Value>{};
  return find_group(forms(), text, "value");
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
  const Value content{head, value.end - 1 - escapes};
  if (text.substr(content.start, content.end - content.start).find_first_of("\r\n") != std::string_view::npos) return value;
  return content;
}

std::optional<std::vector<Value>> find_logins(std::string_view text) {
  std::vector<Value> keys;
  const bool form = kLoginTest.scan(text, kKeyWords, [&](std::size_t at) {
    if (const auto login = key_login_at(text, at)) keys.push_back(*login);
  });
  std::vector<Value> logins;
  if (form) {
    auto found = find_group(login_forms(), text, "login");
    if (!found) return std::nullopt;
    logins = std::move(*found);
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
