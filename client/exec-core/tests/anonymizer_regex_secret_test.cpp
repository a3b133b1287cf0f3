#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qel_base/regex.hpp>
#include <qel_observability/password_forms.hpp>
#include <qel_observability/testing/capture.hpp>
#include <qel_observability/words.hpp>

#include "anonymizer_regex_support.hpp"
#include "qel_exec_core/anonymizer/regex_pack.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using qel_exec_core::anonymizer::testing::hidden_texts;

std::vector<std::string> secrets_in(std::string_view text) {
  return hidden_texts(MaskCategory::Secret, regex_pack::SECRET, text);
}

struct SecretCase {
  std::string text;
  std::vector<std::string> hidden;
};

void PrintTo(const SecretCase& c, std::ostream* os) { *os << c.text; }

class SecretRanges : public ::testing::TestWithParam<SecretCase> {};

TEST_P(SecretRanges, HideExactlyTheSecretParts) { EXPECT_EQ(secrets_in(GetParam().text), GetParam().hidden); }

INSTANTIATE_TEST_SUITE_P(
    CommandLine, SecretRanges,
    ::testing::Values(
        // A bare /P needs a blank before it and a /N earlier on the same line.
        SecretCase{"C:/Program Files/1cv8/bin", {}},
        SecretCase{"see https://host/Path/Page and /Pages", {}},
        SecretCase{"1cv8.exe ENTERPRISE /S srv\\base /N Admin /P Secret123 /Out log.txt", {"Secret123"}},
        SecretCase{"1cv8.exe ENTERPRISE /S srv\\base /P Secret123", {}},
        SecretCase{"1cv8.exe /N Admin\n1cv8.exe ENTERPRISE /P Secret123", {}},
        SecretCase{"/N Admin /Port 1541 /Path C:\\base /Publish web /PackageCfg x.cfg", {}},
        SecretCase{"/N Admin /P ort123", {"ort123"}},
        SecretCase{"/N Admin /Pqwerty", {"qwerty"}},
        SecretCase{"/n admin /p qwerty", {"qwerty"}},
        // A carriage return before the slash does not start a switch.
        SecretCase{"x\r/N Admin /P qwerty", {}},
        // Quoted after /P: the string's content, its quotes kept, /N or not;
        // the switch stays.
        SecretCase{R"(1cv8.exe /P"my pass" /S srv)", {"my pass"}},
        SecretCase{R"(1cv8.exe /P "it""s")", {R"(it""s)"}},
        // A value hidden already is its placeholder, taken whole.
        SecretCase{"/N Admin /P [скрыто: секрет] /Out log.txt", {"[скрыто: секрет]"}}));

// A password given as a flag with a blank, in an XML element or behind a
// quoted Authorization key: the value alone, whatever its length; a short
// -p is a port anywhere but sshpass.
INSTANTIATE_TEST_SUITE_P(
    FlagsElementsAndHeaders, SecretRanges,
    ::testing::Values(
        SecretCase{"backup --password 1 --host db.local", {"1"}},
        SecretCase{"rac --cluster-pwd q! --infobase-pwd ab cluster list", {"q!", "ab"}},
        SecretCase{"x --db-pwd Unst0red-Pw9x --new-password 'a b' --passwd\tzz", {"Unst0red-Pw9x", "a b", "zz"}},
        SecretCase{"--password --host db.local --password-file /etc/pw --pwdx 1 cli--pwd 2", {}},
        SecretCase{"sshpass -p q! ssh db.local; sshpass -pab scp", {"q!", "ab"}},
        SecretCase{"psql -p 5432 -h db; sshpass -e ssh", {}},
        SecretCase{"<Password>1</Password><pwd>Unst0red Pw9x</pwd><DB_PASSWORD a=\"b\">q!</DB_PASSWORD>", {"1", "Unst0red Pw9x", "q!"}},
        SecretCase{"<Password>never closed there", {"never"}},
        SecretCase{"<PasswordPolicy>strict</PasswordPolicy> <pwd></pwd>", {}},
        SecretCase{R"({"Authorization": "Basic YWRtaW46VW5zdDByZWQtUHc5eA=="})", {"Basic YWRtaW46VW5zdDByZWQtUHc5eA=="}},
        SecretCase{R"({'authorization': 'NTLM TlRMTVNTUAAB', 'x': 1})", {"NTLM TlRMTVNTUAAB"}},
        SecretCase{R"(body={\"Authorization\": \"Negotiate YIIGhgYGKwYBBQ\"})", {"Negotiate YIIGhgYGKwYBBQ"}},
        SecretCase{R"({"Authorization": "none"})", {}}));

INSTANTIATE_TEST_SUITE_P(
    KeysThatAreSecrets, SecretRanges,
    ::testing::Values(SecretCase{"password2=hunter2", {"hunter2"}},
                      SecretCase{"pwd_1=hunter2", {"hunter2"}},
                      SecretCase{"myPassword_1=hunter2", {"hunter2"}},
                      SecretCase{"password2Hash=hunter2", {"hunter2"}},
                      SecretCase{"secretKey=hunter2", {"hunter2"}},
                      SecretCase{"secret_key=hunter2", {"hunter2"}},
                      SecretCase{"clientSECRET_KEY=hunter2", {"hunter2"}},
                      SecretCase{"secretkey=hunter2", {"hunter2"}},
                      SecretCase{"SECRETTOKEN=hunter2", {"hunter2"}},
                      SecretCase{"clientSecret=hunter2", {"hunter2"}},
                      SecretCase{"dbPwd=hunter2", {"hunter2"}},
                      SecretCase{"dbPassphrase=hunter2", {"hunter2"}},
                      SecretCase{"APISecret=hunter2", {"hunter2"}},
                      SecretCase{"dbPWD=hunter2", {"hunter2"}},
                      SecretCase{"clientSECRET=hunter2", {"hunter2"}},
                      SecretCase{"appDBSECRET=hunter2", {"hunter2"}},
                      SecretCase{"clientSECRETKEY=hunter2", {"hunter2"}},
                      SecretCase{"_pwd=hunter2", {"hunter2"}},
                      SecretCase{"db__pwd=hunter2", {"hunter2"}},
                      SecretCase{"база_pwd=hunter2", {"hunter2"}},
                      SecretCase{"ПарольПользователя=hunter2", {"hunter2"}},
                      SecretCase{"xCOMPASS=hunter2", {"hunter2"}},
                      SecretCase{"byPASS=hunter2", {"hunter2"}},
                      // A secret word inside a longer key marks it too.
                      SecretCase{"jwt.secret.key=hunter2", {"hunter2"}},
                      SecretCase{"непароль=hunter2", {"hunter2"}},
                      SecretCase{"СменитьПароль=hunter2", {"hunter2"}},
                      SecretCase{"self._secret=hunter2", {"hunter2"}},
                      // Separators.
                      SecretCase{"password : hunter2", {"hunter2"}},
                      SecretCase{"password value = hunter2", {"hunter2"}},
                      SecretCase{"Password  value=hunter2 rest", {"hunter2"}}));

// Ordinary text that only looks like a password's key or flag, and a
// placeholder in quotes masked again: it stays inside them.
INSTANTIATE_TEST_SUITE_P(
    OrdinaryLinesAndPlaceholders, SecretRanges,
    ::testing::Values(SecretCase{"passwd: all authentication tokens updated successfully.", {}},
                      SecretCase{"passwd: password updated successfully", {}},
                      SecretCase{"passwd: hunter22", {"hunter22"}},
                      // A test summary's word and its count are no password.
                      SecretCase{"Tests PASS: 10", {}},
                      SecretCase{"PASS: 12 FAIL: 0\nPass: 3", {}},
                      SecretCase{"Checks passed: 3", {}},
                      SecretCase{"pass: 10 DB_PASS: 10 PASS: 10x PASS=10", {"10", "10", "10x", "10"}},
                      SecretCase{"1cv8 DESIGNER /N adm /Pwd Secret123 /Out x.log", {}},
                      SecretCase{"token_type=bearer max_tokens=100", {}},
                      SecretCase{"Authorization: Bearer abcdefgh12345678", {"Bearer abcdefgh12345678"}},
                      SecretCase{"{\"password\": \"[скрыто: секрет]\", \"port\": 5432}", {"[скрыто: секрет]"}}));

INSTANTIATE_TEST_SUITE_P(KeysThatAreNotSecrets, SecretRanges,
                         ::testing::Values(SecretCase{"password_policy=strict", {}}, SecretCase{"pass_count=3", {}},
                                           SecretCase{"passphrase_policy=strict", {}},
                                           SecretCase{"secret_key_id=abc", {}}, SecretCase{"secretKeyId=abc", {}},
                                           SecretCase{"secretkeyid=abc", {}},
                                           SecretCase{"clientSECRET_KEY_ID=abc", {}}, SecretCase{"bioMass=3", {}},
                                           SecretCase{"setFwd=1", {}}, SecretCase{"COMPASS=north", {}},
                                           SecretCase{"CLIENTSECRET=abc", {}}, SecretCase{"DBPWD=abc", {}},
                                           SecretCase{"ByPASS=abc", {}}, SecretCase{"m_DBSECRET=abc", {}}));

INSTANTIATE_TEST_SUITE_P(
    Values, SecretRanges,
    ::testing::Values(
        // Connection strings: a value of several words is hidden up to the ";".
        SecretCase{"Server=srv01;Password=my secret pass;User Id=sa", {"my secret pass"}},
        SecretCase{"Server=srv01;Password=my secret pass ;User Id=sa", {"my secret pass "}},
        SecretCase{"Password=abc;Pwd=def", {"abc", "def"}},
        SecretCase{"password=my secret pass", {"my"}},
        SecretCase{"password=one two\nthree;", {"one"}},
        // JSON inside a log line: only the password member's string content
        // is hidden, its escaped quotes kept; an empty one takes its quotes.
        SecretCase{R"(body={\"user\":\"ivan\",\"password\":\"p@ss w\"})", {"p@ss w"}},
        SecretCase{R"(body={\"user\":\"ivan\",\"password\":\"\"})", {R"(\"\")"}},
        SecretCase{R"(body={\"password\":\"\",\"user\":\"ivan\"})", {R"(\"\")"}},
        SecretCase{R"(repr={\\"password\\": \\"p w\\"})", {"p w"}},
        // Quoted values, doubled quotes, byte strings: the content, the
        // quotes kept; a quote never closed goes with the value.
        SecretCase{R"(password="a b c" next)", {"a b c"}},
        SecretCase{R"(password='it''s' next)", {"it''s"}},
        SecretCase{R"(password=b'bytes x' next)", {"bytes x"}},
        SecretCase{R"(password="never closed)", {R"("never)"}},
        SecretCase{"пароль: Qwerty123", {"Qwerty123"}},
        // Neighbouring secrets only touching stay two ranges; overlapping ones merge.
        SecretCase{R"(pwd="a"pwd="b")", {"a", "b"}},
        SecretCase{R"(/N u /P password="a b" tail)", {R"(password="a b")"}}));

INSTANTIATE_TEST_SUITE_P(
    UrlsKeysAndTokens, SecretRanges,
    ::testing::Values(SecretCase{"postgres://admin:s3cr3t@db.local:5432/base", {"s3cr3t"}},
                      SecretCase{"https://db.local:5432/base", {}},
                      SecretCase{"https://user@db.local/base", {}},
                      SecretCase{"api_key=abcdefg", {"abcdefg"}},
                      SecretCase{"X-Api-Key: \"abcdefgh\"", {"abcdefgh"}},
                      SecretCase{"Authorization: Bearer abc.def-gh", {"Bearer abc.def-gh"}},
                      SecretCase{"Authorization: Bearer ab", {"Bearer ab"}},
                      SecretCase{"token=abcdefghijklmno", {"abcdefghijklmno"}},
                      SecretCase{"TOKEN : 'abcdefghijklmnop'", {"abcdefghijklmnop"}}));

// The forms real tools write a password or a token in, of any length: the
// value alone; the key, the flag and the words around it stay, and a short
// flag elsewhere is a port.
INSTANTIATE_TEST_SUITE_P(
    ToolFormsAndTokens, SecretRanges,
    ::testing::Values(
        SecretCase{"mysql -u root -pQw7z -h db buh", {"Qw7z"}},
        SecretCase{"mariadb -uadm -p1 -e \"SHOW PROCESSLIST\"", {"1"}},
        SecretCase{"7z a -pq! -mhe=on buh.7z", {"q!"}},
        SecretCase{"mysql -u root -p buh; psql -p5432 -h db", {}},
        SecretCase{"psql -h db -p 5432 -U adm; ssh -p2222 db; mysql -h db -P3306 -u adm", {}},
        SecretCase{"docker login -u adm -p ab registry.local", {"ab"}},
        SecretCase{"docker run -u 1000:1000 -p 8080:80 nginx", {}},
        SecretCase{"sqlcmd -S db -U sa -Pab -Q \"SELECT 1\"", {"ab"}},
        SecretCase{"zip -P ab buh.zip buh.dt", {"ab"}},
        SecretCase{"ldapsearch -H ldap://dc -D cn=adm -w ab -b dc=corp", {"ab"}},
        SecretCase{"redis-cli -h db -a ab PING", {"ab"}},
        SecretCase{"smbclient //fs/share -U adm%ab", {"ab"}},
        SecretCase{"schtasks /Create /RU adm /RP ab /TR x.cmd", {"ab"}},
        SecretCase{"curl -u admin:ab https://db/api", {"ab"}},
        SecretCase{"curl --proxy-user adm:ab -x http://px:3128 https://example.org", {"ab"}},
        SecretCase{"net use \\\\fs\\share ab /user:adm", {"ab"}},
        SecretCase{"net user adm ab /add", {"ab"}},
        SecretCase{"net user adm /domain", {}},
        SecretCase{"db.local:5432:buh:adm:ab", {"ab"}},
        SecretCase{"qel-metrics:8:1798645465:1798649065:60", {}},
        SecretCase{"machine db.local login adm password ab", {"ab"}},
        SecretCase{"the default password is set", {}},
        SecretCase{"$p = ConvertTo-SecureString 'ab' -AsPlainText -Force", {"ab"}},
        SecretCase{"Proxy-Authorization: Basic YWRtaW46YWI=", {"Basic YWRtaW46YWI="}},
        SecretCase{"proxy-authorization=\"NTLM TlRMTVNTUAABAAAAB4IIog==\"", {"NTLM TlRMTVNTUAABAAAAB4IIog=="}},
        SecretCase{"X-Auth-Token: ab", {"ab"}},
        SecretCase{"Cookie: session=ab; lang=ru", {"session=ab; lang=ru"}},
        SecretCase{"GET /x?token=ab&ts=1 HTTP/1.1", {"ab"}},
        SecretCase{"access_token=ab&token_type=bearer&expires_in=3600", {"ab"}},
        SecretCase{"apikey=q! region=eu", {"q!"}},
        SecretCase{"{\"token\": \"ab\", \"expires\": 3600}", {"ab"}},
        SecretCase{"api_key_alias=com.qel.default.api-key::primary", {}},
        SecretCase{"token type is bearer, expires in 3600 s", {}},
        SecretCase{"GET /hs/api?user=adm&password=v&from=2024-05-21 HTTP/1.1", {"v"}},
        SecretCase{"ALTER ROLE adm WITH PASSWORD 'Zq4m';", {"Zq4m"}},
        SecretCase{"/N \"adm\" /P \"Zq4m\" /Out x.log", {"Zq4m"}}));

TEST(SecretSearchForm, IsSecretWithTheConnectionFormDisabledAndThePlainValueNamed) {
  const auto& search = regex_pack::compile_secret_pattern().get();
  EXPECT_EQ(&regex_pack::compile_secret_pattern(), &regex_pack::compile_secret_pattern());
  EXPECT_TRUE(search.group_index("connection_end").has_value());
  EXPECT_TRUE(search.group_index("connection_value").has_value());
  EXPECT_TRUE(search.group_index("p_value").has_value());

  const std::string text = "Password=my secret pass;";
  auto captures = search.captures_at(text, 0).value();
  ASSERT_TRUE(captures.has_value());
  EXPECT_EQ(captures->whole().in(text), "Password=my");
  EXPECT_EQ(captures->name("connection_end"), std::nullopt);
  EXPECT_EQ(captures->name("connection_value")->in(text), "my");
}

TEST(SecretSearchForm, GivesTheRangesOfSecretItself) {
  // Running SECRET itself, not its search form, must give the same ranges.
  const regex_pack::BuiltinRegex copy{regex_pack::SECRET.pattern(), "copy of SECRET must compile"};
  for (const std::string text : {"Server=a;Password=x y z;Db=b", "password=x y z", "pwd=a b\n;c", "pwd=\"q w\";",
                                  "pwd=a;pwd=b c;pwd=d e f", "secret=a b c d <e;",
                                  "passphrase=abcdefghijklmnopq; pwd=1 2 3 ;"}) {
    EXPECT_EQ(regex_pack::masking_ranges(MaskCategory::Secret, regex_pack::SECRET, text),
              regex_pack::masking_ranges(MaskCategory::Secret, copy, text))
        << text;
  }
}

struct PlausibleCase {
  std::string match;
  bool sponsor;
  bool plausible;
};

class SecretPlausible : public ::testing::TestWithParam<PlausibleCase> {};

TEST_P(SecretPlausible, JudgesCommandLinePasswords) {
  EXPECT_EQ(regex_pack::secret_value_plausible(GetParam().match, GetParam().sponsor), GetParam().plausible)
      << GetParam().match;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SecretPlausible,
    ::testing::Values(PlausibleCase{"password=x", false, true}, PlausibleCase{" /P \"x\"", false, true},
                      PlausibleCase{" /P 'x'", false, true}, PlausibleCase{" /P x", false, false},
                      PlausibleCase{" /P x", true, true}, PlausibleCase{"\t/p\tort", true, true},
                      PlausibleCase{" /Port", true, false}, PlausibleCase{" /PATH", true, false},
                      PlausibleCase{" /Pat", true, true}, PlausibleCase{" /Publish", true, false},
                      PlausibleCase{" /Publis", true, true}, PlausibleCase{" /PackageCfg", true, false},
                      PlausibleCase{" /Pqwerty", true, true}));

}  // namespace

namespace {

std::string link_chain(std::size_t size) {
  std::string chain;
  while (chain.size() < size) chain += "Zq3-xT9_kLm0-";
  return chain;
}

TEST(SecretLinkChains, ReachTheirKeyWord) {
  const std::string text = link_chain(3000) + "password=x";
  EXPECT_EQ(secrets_in(text), std::vector<std::string>{"x"});
  EXPECT_EQ(secrets_in(link_chain(3000) + " none"), std::vector<std::string>{});
}

TEST(SecretLinkChains, TooLongToSearchAreHiddenNotSearchedForever) {
  qel_observability::testing::ScopedCapture capture;
  // Every word start of the chain would be tried against the whole rest of
  // it (a key word further on lets the search start at all).
  const std::string text = "id=1 " + link_chain(100000) + " pass";
  const auto ranges = regex_pack::masking_ranges(MaskCategory::Secret, regex_pack::SECRET, text);
  EXPECT_EQ(ranges, (std::vector<regex_pack::MaskingRange>{{0, text.size(), true}}));
  EXPECT_TRUE(capture->contains(qel_observability::Level::Warn, "qel::anonymizer",
                                "anonymizer: pattern search gave up; hiding the rest of the text"));
}

}  // namespace

namespace {

// The forms of issue 31 that the pattern used to miss.
INSTANTIATE_TEST_SUITE_P(
    Issue31Forms, SecretRanges,
    ::testing::Values(
        // The blank of "пароль пользователя" is matched (the flag x dropped it).
        SecretCase{"Пароль пользователя: 4321abcd", {"4321abcd"}},
        SecretCase{"ПарольПользователя=4321abcd", {"4321abcd"}},
        SecretCase{"Authorization: Basic YnVoOnBhc3N3b3Jk", {"Basic YnVoOnBhc3N3b3Jk"}},
        // An ODBC value in braces keeps its ";" and its "}}" inside.
        SecretCase{"Driver={SQL Server};UID=sa;PWD={p;ass1};Database=x", {"{p;ass1}"}},
        SecretCase{"PWD={a}}b; c};Server=x", {"{a}}b; c}"}},
        SecretCase{"curl -H 'Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig' x", {"Bearer eyJhbGciOiJIUzI1NiJ9.e30.sig"}},
        // IDENTIFIED BY keeps its words; its value ends as every value does.
        SecretCase{"CREATE USER rep IDENTIFIED BY Orcl#Pass1;", {"Orcl#Pass1"}},
        SecretCase{"ALTER USER etl IDENTIFIED BY Xk7)8rvmjx then ok", {"Xk7)8rvmjx"}},
        SecretCase{"ALTER USER etl IDENTIFIED BY Xk7;8r,vm\"jx, then ok", {"Xk7;8r,vm\"jx"}},
        SecretCase{"ALTER USER etl IDENTIFIED BY Xk7x8rvmjx.", {"Xk7x8rvmjx"}},
        SecretCase{"EXEC('ALTER USER etl IDENTIFIED BY Xk7)8rv')", {"Xk7)8rv"}},
        SecretCase{"ALTER ROLE rep WITH PASSWORD 'p''w d'", {"p''w d"}},
        SecretCase{"ALTER LOGIN sa WITH PASSWORD = 'Sq1P@ss!'", {"Sq1P@ss!"}},
        // Quoted as JSON writes a statement: IDENTIFIED BY's value is the
        // string's content, its escaped quotes kept, so the text stays JSON.
        SecretCase{R"({"sql": "CREATE USER rep IDENTIFIED BY \"Orcl#Pass1\";"})", {"Orcl#Pass1"}},
        // The quick test lets no key through: long s and Kelvin sign fold to s and k.
        SecretCase{"paſsword=x1", {"x1"}}, SecretCase{"api_\u212Aey=abcdefgh12", {"abcdefgh12"}}));

TEST(SecretQuickTest, FindsTheWordsEveryAlternativeNeeds) {
  for (const std::string_view text :
       {"PASS", "Pwd", "SeCrEt", "ПАРОЛЬ", "/p", "a://b", "Authorization", "identified", "bearer",
        "\u212A", "\u017F", "\xff"}) {
    EXPECT_TRUE(regex_pack::may_hold_secret(text)) << text;
  }
  for (const std::string_view text : {"", "SELECT T1._IDRRef FROM dbo._Reference12 T1 WHERE T1._Fld5 = @P1",
                                      "ожидание блокировки 120 мс", "pas sword", "ke y"}) {
    EXPECT_FALSE(regex_pack::may_hold_secret(text)) << text;
  }
}

// A line of each alternative of SECRET, in its order: a row whose words
// are left out, or a row with no line here, fails.
const std::vector<std::string_view> kAlternativeLines = {
    R"(1cv8.exe ENTERPRISE /P "s3cr3t")",
    "1cv8.exe ENTERPRISE /N Admin /P s3cr3t",
    "DbPwd=s3cr3t",
    "<pwd>s3cr3t</pwd>",
    "https://orlova:s3cr3t@pg-7.corp.local/sales",
    "Bearer abcdefgh12345",
    "CREATE USER rep IDENTIFIED BY s3cr3t",
};

TEST(SecretQuickTest, ReachesEveryAlternativeByItsOwnWords) {
  const auto alternatives = regex_pack::secret_alternatives();
  ASSERT_EQ(kAlternativeLines.size(), alternatives.size()) << "each alternative of SECRET needs its line here";
  for (std::size_t i = 0; i < alternatives.size(); ++i) {
    const std::string_view line = kAlternativeLines[i];
    const auto alone = qel_base::regex::Regex::compile("(?ix)(?:" + std::string(alternatives[i].form) + "\n)");
    ASSERT_TRUE(alone.has_value()) << i;
    // The line is this alternative's, and SECRET finds it.
    EXPECT_TRUE(alone->find(line).value().has_value()) << i << ": " << line;
    EXPECT_TRUE(regex_pack::SECRET.get().find(line).value().has_value()) << i << ": " << line;
    // The alternative's own words reach it, and so does the quick test.
    std::vector<std::string_view> own;
    for (const std::string_view word : alternatives[i].words) {
      if (!word.empty()) own.push_back(word);
    }
    const qel_observability::words::Words words(qel_observability::words::caseless(own));
    bool reached = false;
    for (std::size_t at = 0; at < line.size() && !reached; ++at) reached = words.at(line, at);
    EXPECT_TRUE(reached) << i << ": no word of the alternative stands in " << line;
    EXPECT_TRUE(regex_pack::may_hold_secret(line)) << i << ": " << line;
  }
}

}  // namespace

namespace {

// A role statement's literal has no key row of its own: the forms table's
// PASSWORD row reads it for every road, so the logs' reading and the
// answer's hide the same content, at least all that a key row once did
// (doubled quotes, a logged property's ''x'', ENCRYPTED, a quote a
// backslash escapes).
TEST(SecretFormsTable, ARoleStatementsLiteralIsHiddenAlikeByEveryReading) {
  const std::vector<SecretCase> cases = {
      {"ALTER ROLE rep WITH PASSWORD 'p''w d'", {"p''w d"}},
      {"ALTER ROLE adm WITH PASSWORD 'Zq4m';", {"Zq4m"}},
      {"alter role adm with encrypted password \"Zq4m\" valid until 'infinity'", {"Zq4m"}},
      {"Sql='ALTER ROLE app WITH PASSWORD ''Vq4-Nz7Kp2Xw''',Rows=0", {"Vq4-Nz7Kp2Xw"}},
      {R"(ALTER ROLE app WITH PASSWORD 'Vq4\'Nz7Kp2Xw' LOGIN)", {R"(Vq4\'Nz7Kp2Xw)"}},
      {R"(ALTER ROLE app WITH PASSWORD "Vq4\"Nz7Kp2Xw" LOGIN)", {R"(Vq4\"Nz7Kp2Xw)"}},
  };
  namespace forms = qel_observability::password_forms;
  for (const SecretCase& c : cases) {
    const auto values = forms::find_values(c.text);
    ASSERT_TRUE(values.has_value()) << c.text;
    std::vector<std::string> read;
    for (const forms::Value& value : *values) {
      const forms::Value content = forms::string_content(c.text, value);
      read.emplace_back(c.text.substr(content.start, content.end - content.start));
    }
    EXPECT_EQ(read, c.hidden) << "the table's reading of " << c.text;
    EXPECT_EQ(secrets_in(c.text), c.hidden) << "the answer's reading of " << c.text;
  }
}

}  // namespace
