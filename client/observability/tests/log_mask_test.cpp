#include "qel_observability/log_mask.hpp"
#include "qel_observability/testing/email_like_texts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_observability::log_mask {
namespace {

struct NameCase {
  const char* name;
  bool expected;
};

TEST(LogMaskNames, SensitiveFieldIgnoresAsciiCase) {
  const std::vector<NameCase> cases = {
      {"token", true},   {"EMAIL", true},       {"ApiKey", true},     {"passwd", true},  {"Secret", true},
      {"API_KEY", true}, {"password", true},    {"Authorization", true}, {"tokens", false}, {"pwd", false},
      {"пароль", false}, {"my_password", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_sensitive_field(c.name), c.expected) << c.name;
}

TEST(LogMaskNames, PersonalKeys) {
  const std::vector<NameCase> cases = {
      {"uid", true},
      {"логин", true},
      {"пользователь", true},
      {"user id", true},
      {" user \t id ", true},
      {"имя пользователя", true},
      {"имя\u00a0пользователя иб", true},
      {"пользователь иб", true},
      {"user", true},
      {"dbuser", true},
      {"usr", true},
      {"cluster_login", true},
      {"username", true},
      {"db_user_name", true},
      {"user id x", false},
      {"userid", false},
      {"users", false},
      {"User", false},  // callers lowercase first
      {"password", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_personal_key(c.name), c.expected) << c.name;
}

TEST(LogMaskNames, SecretKeysIncludeBaseAndPersonalLists) {
  const std::vector<NameCase> cases = {
      {"pwd", true},          {"x-api-key", true},    {"пароль", true},         {"access_token", true},
      {"refresh_token", true}, {"client_secret", true}, {"Password", true},       {"dbuser", true},
      {"uid", true},          {"PWD", false},         {"my_password_hint", false}, {"secret_key", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_key(c.name), c.expected) << c.name;
}

TEST(LogMaskScan, ClosingQuoteEnd) {
  EXPECT_EQ(closing_quote_end(R"("a\"b"x)", 0), 6u);
  EXPECT_EQ(closing_quote_end("'it''s' x", 0), 7u);
  EXPECT_EQ(closing_quote_end(R"(x "a\\" y)", 2), 7u);
  EXPECT_EQ(closing_quote_end(R"("abc)", 0), std::nullopt);
  EXPECT_EQ(closing_quote_end(R"("a\)", 0), std::nullopt);
  EXPECT_EQ(closing_quote_end(R"("")", 0), 2u);
}

TEST(LogMaskScan, TokenAndLineEnds) {
  EXPECT_EQ(token_end("", 0), 0u);
  EXPECT_EQ(token_end("abc def", 0), 3u);
  EXPECT_EQ(token_end("a,b;c", 0), 3u);
  EXPECT_EQ(token_end(R"("x y" z)", 0), 5u);
  EXPECT_EQ(token_end(R"('x y)", 0), 4u);
  EXPECT_EQ(token_end("ab\u3000c", 0), 2u);
  EXPECT_EQ(token_end("ab\u0085c", 0), 2u);
  EXPECT_EQ(line_end("ab;c\nd", 0), 2u);
  EXPECT_EQ(line_end("ab c\rd", 1), 4u);
  EXPECT_EQ(line_end("abc", 1), 3u);
}

struct TextCase {
  const char* what;
  const char* input;
  const char* expected;
};

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.what; }

class MaskMessage : public ::testing::TestWithParam<TextCase> {};

TEST_P(MaskMessage, Masks) {
  EXPECT_EQ(mask_message(GetParam().input), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, MaskMessage,
    ::testing::Values(
        TextCase{"empty", "", ""},
        TextCase{"nothing to hide", "connected to server in 15 ms", "connected to server in 15 ms"},
        TextCase{"empty value at end", "password=", "password=***"},
        TextCase{"colon and spaces", "token :  abc def", "token :  *** def"},
        TextCase{"quoted value with escapes", R"(password="a\"b c" rest)", R"(password="***" rest)"},
        TextCase{"single quotes kept", "pwd='a b' x", "pwd='***' x"},
        TextCase{"unclosed quote hides the rest", R"(password="abc rest of text)", R"(password="***")"},
        TextCase{"json number takes the key's quotes and keeps its comma", R"({"password": 12345, "level": 1})",
                 R"({"password": "***", "level": 1})"},
        TextCase{"json number at an object's end", R"({"a": [{"pwd": 1}]})", R"({"a": [{"pwd": "***"}]})"},
        TextCase{"bare value runs through commas", "password=abc,user=bob level=info", "password=*** level=info"},
        TextCase{"bare value ends at a connection string's next key", "secret=abc;next=1", "secret=***;next=1"},
        TextCase{"a semicolon inside a bare value is its own", "secret=abc;next then", "secret=*** then"},
        TextCase{"upper case", "PASSWORD=x", "PASSWORD=***"},
        TextCase{"mixed case", "Password: x", "Password: ***"},
        TextCase{"cyrillic", "Пароль: x", "Пароль: ***"},
        TextCase{"api key header", "X-API-KEY: x y", "X-API-KEY: *** y"},
        TextCase{"user id", "User ID=42", "User ID=***"},
        TextCase{"1c user phrase", "Имя пользователя ИБ: Иванов Иван", "Имя пользователя ИБ: ***"},
        TextCase{"contains a secret word only", "my_password_hint=abc", "my_password_hint=abc"},
        TextCase{"ends with user", "dbuser=bob", "dbuser=***"},
        TextCase{"ends with login", "cluster_login=adm", "cluster_login=***"},
        TextCase{"full name to end of line", "user=Иван Петров level=info\nnext", "user=***\nnext"},
        TextCase{"full name before secret pair", "user=Иван Петров password=x", "user=*** password=***"},
        TextCase{"full name before comma pair", "user=Иван Петров, level=info", "user=***, level=info"},
        TextCase{"full name to semicolon", "логин: Иван Петров; level=info", "логин: ***; level=info"},
        TextCase{"authorization's scheme and credentials", "Authorization: Basic QWxh x\ny=1", "Authorization: *** x\ny=1"},
        TextCase{"quoted authorization", R"(authorization="Bearer x y" z)", R"(authorization="***" z)"},
        TextCase{"a string and a glued word are one value", R"(password="abc"def x)", "password=*** x"},
        TextCase{"a shell word of three parts", R"(pwd="ab"cd'ef' x)", "pwd=*** x"},
        TextCase{"a glued pair is the next value", R"(pwd="a"pwd="b" x)", R"(pwd="***"pwd="***" x)"},
        TextCase{"a delimiter ends the string", R"({"password":"abc","port":1})", R"({"password":"***","port":1})"}));

// JSON written inside a string, as logs quote a request: its escaped keys
// name the value, whose escaped quotes stay around the placeholder.
INSTANTIATE_TEST_SUITE_P(
    EscapedJson, MaskMessage,
    ::testing::Values(
        TextCase{"a member", R"({\"password\": \"Zq4n W8\", \"port\": 5432})",
                 R"({\"password\": \"***\", \"port\": 5432})"},
        TextCase{"no blanks", R"(req={\"pwd\":\"Zq4nW8\"})", R"(req={\"pwd\":\"***\"})"},
        TextCase{"escaped twice", R"({\\\"password\\\": \\\"Zq4nW8\\\"})",
                 R"({\\\"password\\\": \\\"***\\\"})"},
        TextCase{"an escaped quote and backslash inside", R"(\"pwd\": \"a\\\"b\\\\\", \"x\": 1)",
                 R"(\"pwd\": \"***\", \"x\": 1)"},
        TextCase{"a number takes the key's escaped quotes", R"({\"password\": 12345, \"x\": 1})",
                 R"({\"password\": \"***\", \"x\": 1})"},
        TextCase{"never closed goes to the blank", R"(\"password\": \"Zq4nW8 x)", R"(\"password\": *** x)"},
        TextCase{"a placeholder stays", R"({\"password\": \"[скрыто: секрет]\"})",
                 R"({\"password\": \"[скрыто: секрет]\"})"}));

INSTANTIATE_TEST_SUITE_P(
    Patterns, MaskMessage,
    ::testing::Values(
        TextCase{"windows profile", R"(open C:\Users\ivan\AppData\x.txt)", R"(open C:\Users\***\AppData\x.txt)"},
        TextCase{"windows profile forward slashes", "d:/users//Пётр/x", "d:/users//***/x"},
        TextCase{"home", "/home/ivan/.config/qel", "/home/***/.config/qel"},
        TextCase{"mac users", "see /Users/ivan", "see /Users/***"},
        TextCase{"url user and password", "postgres://admin:secret@db.local:5432/base",
                 "postgres://***@db.local:5432/base"},
        TextCase{"url password with slash", "https://u:pa/ss@host.ru/path?q=1", "https://***@host.ru/path?q=1"},
        TextCase{"url bracketed host", "http://u:a/b@[::1]:80/x", "http://***@[::1]:80/x"},
        TextCase{"url without user", "https://example.com/a@b", "https://example.com/a@b"},
        TextCase{"1c bare user", "1cv8.exe ENTERPRISE /S srv\\base /NAdmin /P x", "1cv8.exe ENTERPRISE /S srv\\base /N*** /P x"},
        TextCase{"1c quoted user", R"(run /N"Иванов И.И." /P x)", R"(run /N*** /P x)"},
        TextCase{"1c doubled quotes", R"(run "/N"a ""b"" c" x)", R"(run "/N*** x)"},
        TextCase{"1c single quoted", "(/N'Пётр' y", "(/N*** y"},
        TextCase{"1c at start", "/Nadm", "/N***"},
        TextCase{"1c lower case not masked", "run /nadmin", "run /nadmin"},
        TextCase{"1c inside a word not masked", "a/Nadmin", "a/Nadmin"},
        TextCase{"bearer bare", "header Bearer abc.def; next", "header Bearer ***; next"},
        TextCase{"bearer quoted", R"(BEARER  "tok en" x)", "BEARER  *** x"},
        TextCase{"email", "write to ivan.petrov+x@mail.example.com now", "write to *** now"},
        TextCase{"cyrillic email", "пётр@почта.рф", "***"},
        TextCase{"email with glued prefix", "x%y_ivan@mail.ru,", "***,"},
        TextCase{"two emails", "a@b.cc9x@d.ee", "******"},
        TextCase{"not an email", "a@b.c", "a@b.c"}));

// A value the program hid already is no value to hide again: every rule
// leaves the placeholder whole, and the words around it.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, MaskMessage,
    ::testing::Values(
        TextCase{"pairs", "Server=db; Password=[скрыто: секрет]; Database=buh Pwd=[скрыто: секрет];",
                 "Server=db; Password=[скрыто: секрет]; Database=buh Pwd=[скрыто: секрет];"},
        TextCase{"a flag", "rac --cluster-pwd=[скрыто: секрет] cluster list", "rac --cluster-pwd=[скрыто: секрет] cluster list"},
        TextCase{"spaced", "WITH PASSWORD = [скрыто: секрет] VALID", "WITH PASSWORD = [скрыто: секрет] VALID"},
        TextCase{"quoted", R"(password="[скрыто: секрет]" x)", R"(password="[скрыто: секрет]" x)"},
        TextCase{"a word glued to a quoted one", R"(password="[скрыто: секрет]"Wv8 x)",
                 R"(password="[скрыто: секрет]"*** x)"},
        TextCase{"that masked again", R"(password="[скрыто: секрет]"*** x)", R"(password="[скрыто: секрет]"*** x)"},
        TextCase{"what stands glued before one goes without a mark", "password=ab[скрыто: секрет] x",
                 "password=[скрыто: секрет] x"},
        TextCase{"a full name before one", "user=Иван Петров [скрыто: секрет]", "user=*** [скрыто: секрет]"},
        TextCase{"a scheme before one", "Authorization: Basic [скрыто: секрет]", "Authorization: Basic [скрыто: секрет]"},
        TextCase{"the one that gave up", "token: [скрыто: не удалось замаскировать] x", "token: [скрыто: не удалось замаскировать] x"},
        TextCase{"bearer", "Bearer [скрыто: секрет]; next", "Bearer [скрыто: секрет]; next"},
        TextCase{"url", "postgresql://user_1a:[скрыто: секрет]@db.local/buh", "postgresql://user_1a:[скрыто: секрет]@db.local/buh"},
        TextCase{"an unclosed bracket is no placeholder", "password=[скрыто: x", "password=***: x"}));

// The forms of tools, headers and tokens the maskers share: the value
// alone, of any length; the key, the flag and the words around it stay.
INSTANTIATE_TEST_SUITE_P(
    PasswordForms, MaskMessage,
    ::testing::Values(
        TextCase{"glued to mysql's -p", "mysql -u root -pQw7z -h db buh", "mysql -u root -p*** -h db buh"},
        TextCase{"a port elsewhere", "psql -p5432 -h db; ssh -p2222 db; mysql -h db -P3306", "psql -p5432 -h db; ssh -p2222 db; mysql -h db -P3306"},
        TextCase{"curl's login:password", "curl -u admin:ab https://db/api", "curl -u admin:*** https://db/api"},
        TextCase{"a proxy header", "Proxy-Authorization: Basic YWRtaW46YWI=", "Proxy-Authorization: ***"},
        TextCase{"a query token", "GET /x?token=ab&ts=1 HTTP/1.1", "GET /x?token=***&ts=1 HTTP/1.1"},
        TextCase{"a form body", "access_token=ab&token_type=bearer&expires_in=3600",
                 "access_token=***&token_type=bearer&expires_in=3600"},
        TextCase{"an api key", "apikey=q! region=eu", "apikey=*** region=eu"},
        TextCase{"a JSON token", R"({"token": "ab", "expires": 3600})", R"({"token": "***", "expires": 3600})"},
        TextCase{"a login flag before the password's", "mysqldump --user=ivanov --password=Kx7m buh",
                 "mysqldump --user=*** --password=*** buh"},
        TextCase{"a login flag before a hidden password", "wget --user=ivanov --password=[скрыто: секрет] x",
                 "wget --user=*** --password=[скрыто: секрет] x"},
        TextCase{"a login flag before a joined password flag", "ibcmd --db-user=ivanov --db-pwd=[скрыто: секрет] x",
                 "ibcmd --db-user=*** --db-pwd=[скрыто: секрет] x"},
        TextCase{"query parameters", "GET /hs/api?user=adm&password=v&from=2024-05-21 HTTP/1.1",
                 "GET /hs/api?user=***&password=***&from=2024-05-21 HTTP/1.1"}));

TEST(LogMaskEmail, UnitNamesStayAndAddressesAreHidden) {
  for (const auto& row : qel_observability::testing::kEmailLikeTexts) {
    std::string expected(row.text);
    if (!row.address.empty()) expected.replace(expected.find(row.address), row.address.size(), "***");
    EXPECT_EQ(mask_message(row.text), expected) << row.text;
  }
}

TEST(LogMaskPairs, PersonalTestLeavesCredentials) {
  EXPECT_EQ(mask_pairs("password=1 user=bob", is_personal_key), "password=1 user=***");
  EXPECT_EQ(mask_pairs("", is_personal_key), "");
  EXPECT_EQ(mask_pairs("password=1 user=bob", is_secret_key), "password=*** user=***");
}

TEST(LogMaskFailClosed, TextThatIsNotUtf8IsHidden) {
  EXPECT_EQ(mask_message("\xff password=1"), "***");
  EXPECT_EQ(mask_pairs("\xc3 user=1", is_personal_key), "***");
}

TEST(LogMaskLongText, QuotedUserNamesOfAnyLengthStayMasked) {
  const std::string name(300'000, 'x');
  EXPECT_EQ(mask_message("/N\"" + name + "\" tail"), "/N*** tail");
  std::string escaped = "/N\"";
  for (int i = 0; i < 200'000; ++i) escaped += "\\x";
  const std::string out = mask_message(escaped);
  EXPECT_TRUE(out == "/N***" || out == "***") << out.substr(0, 40);
}

}  // namespace
}  // namespace qel_observability::log_mask
