// The table's rows that the answer's key search reads: a key and its value,
// a 1C command line's /P, a password element, a URL's password, a bearer
// token alone and IDENTIFIED BY. Their groups tell that search what of a
// match is hidden (each value ending by `value_end`), beside
// `find_values`' rows, which every road reads.
#include <array>
#include <span>

#include "qel_observability/password_forms.hpp"

namespace qel_observability::password_forms {

namespace {

// Blanks are ignored here (flag x): a blank to be matched is [\x20\t] or
// \s. A PostgreSQL role statement's literal is the PASSWORD row's of
// `find_values`.
constexpr std::array<KeyRow, 7> kKeyRows = {{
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
  # SQL statements that set a password: the value alone is hidden, its
  # words kept, a bare one ending as every value does (quotes escaped as
  # JSON writes a statement go with the value)
  \b identified [\x20\t]+ by [\x20\t]+
  (?P<sql_value> ' (?: [^'\\\r\n] | '' | \\. )* ' | " (?: [^"\\\r\n] | "" | \\. )* "
    | \\ " (?: \\* [^\\"] | \\{2,} " )+ \\ " | \\+ ['"] (?: \\* [^\s\\'"] )+ | [^\s"';<>]+ )
)re"},
}};

}  // namespace

std::span<const KeyRow> key_rows() { return kKeyRows; }

}  // namespace qel_observability::password_forms
