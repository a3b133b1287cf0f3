/*
 * Checks that known real values in text turn back into their pseudonyms, and where that must stop.
 * Pairs go into remasker::build, whose optional result is empty when no pattern is left to search
 * for; replace then runs the automaton over plain text, and remask_by_schema over JSON, where the
 * schema decides which keys stay. BuildForTexts takes the same pairs but must see its texts
 * through look_in before it builds. A failed automaton is still a value, and replace answers it
 * with a notice in place of the text.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <qel_observability/testing/capture.hpp>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using nlohmann::json;

// A case whose two strings are equal states that nothing in the text may be replaced.
struct ReplaceCase {
  std::string text;
  std::string expected;
};

// Builds one automaton for the whole table, so the cases of one call share their pairs and minimum
// length. ASSERT_TRUE leaves only this helper when the build gives nothing: the calling test is
// marked failed but goes on with its next statement.
void expect_replaces(const std::vector<RemaskPair>& pairs, std::size_t min_length,
                     const std::vector<ReplaceCase>& cases) {
  const auto built = remasker::build(pairs, {}, min_length);
  ASSERT_TRUE(built.has_value());
  for (const ReplaceCase& c : cases) EXPECT_EQ(remasker::replace(*built, c.text), c.expected) << c.text;
}

TEST(Remasker, NothingIsBuiltWithoutAPattern) {
  EXPECT_FALSE(remasker::build({}, {}, 3).has_value());
  // The value ".." is shorter than the minimum of 3 and has no word character at its ends, so its
  // pair is dropped. The protected text "x" that remains does not bring an automaton into being by
  // itself.
  EXPECT_FALSE(remasker::build({{"path_00000000", ".."}}, {"x"}, 3).has_value());
  // With no automaton to run, remask_text hands the text back as it came.
  EXPECT_EQ(remasker::remask_text("a .. b", {{"path_00000000", ".."}}), "a .. b");
}

TEST(Remasker, AWholeValueOfTheMinimumIsFoundInAnyCaseWhereItStandsWhole) {
  // In "IVANOV" the letter O touches the end of the value and blocks the match, although the first
  // four letters agree. "Iva" is as long as the minimum but is only a part of the value, so it
  // stays too.
  expect_replaces({{"user_0a1b2c3d", "Ivan"}}, 3,
                  {{"IVAN wrote", "user_0a1b2c3d wrote"},
                   {"IVANOV wrote", "IVANOV wrote"},
                   {"ivan", "user_0a1b2c3d"},
                   {"Iva", "Iva"}});
}

// What would continue a value into another leaves it: a letter or digit
// beside its letter or digit, or "-" or "." and then one; the other
// characters beside it, and an edge that is no letter or digit, do not.
// A host name's domain is no other value: the host's full name keeps it
// beside the pseudonym; a host known by its address has no domain.
TEST(Remasker, AKnownValueIsReplacedOnlyWhereItStandsWhole) {
  // An escape beside a value is judged by the character it stands for: "srv-1c%2D12" reads as
  // "srv-1c-12" and stays, while "srv-1c%2D" ends in a hyphen with nothing behind it and is
  // replaced. An underscore does not continue a value, hence "host_00000002_2". The path ends in a
  // slash that belongs to the match, so "/home/ivanov/docs" loses that slash and becomes
  // "path_00000003docs".
  expect_replaces({{"ip_00000001", "10.0.0.1"},
                   {"host_00000002", "srv-1c"},
                   {"path_00000003", "/home/ivanov/"},
                   {"host_00000004", "10.0.0.7"}},
                  remasker::kWholeWordBelow,
                  {{"10.0.0.12 and srv-1c-12", "10.0.0.12 and srv-1c-12"},
                   {"110.0.0.1, 1.10.0.0.1, 10.0.0.1.5", "110.0.0.1, 1.10.0.0.1, 10.0.0.1.5"},
                   {"srv-1c12 xsrv-1c a.srv-1c srv-1cx SRV-1C-2", "srv-1c12 xsrv-1c a.srv-1c srv-1cx SRV-1C-2"},
                   {"srv-1c.corp.local SRV-1C.Corp.Local srv-1c.local srv-1c.corp srv-1c.corp.local.",
                    "host_00000002.corp.local host_00000002.Corp.Local host_00000002.local host_00000002.corp "
                    "host_00000002.corp.local."},
                   {"srv-1c.msk-2.corp, srv-1c.1c (srv-1c%2Ecorp)",
                    "host_00000002.msk-2.corp, host_00000002.1c (host_00000002%2Ecorp)"},
                   {"10.0.0.7.5 and 10.0.0.7.", "10.0.0.7.5 and host_00000004."},
                   {"10.0.0.1:1545 (srv-1c).", "ip_00000001:1545 (host_00000002)."},
                   {"srv-1c- and srv-1c_2, 10.0.0.1.", "host_00000002- and host_00000002_2, ip_00000001."},
                   {"\\\\srv-1c\\share", "\\\\host_00000002\\share"},
                   {"/home/ivanov/docs", "path_00000003docs"},
                   {"srv-1c%2D12 srv-1c%2D", "srv-1c%2D12 host_00000002%2D"},
                   {"srv%2D1c-12 srv%2D1c", "srv%2D1c-12 host_00000002"}});
}

// One value known as a login and as a host: a domain after it continues the
// login into another value and makes it the host's full name, in the text as
// written and in every reading of it (a "+" gives the text a reading of its
// own).
TEST(Remasker, AValueKnownAsALoginAndAHostIsTheHostBeforeItsDomain) {
  // With no domain behind it the bare value goes to the earlier pair, here the login. In the last
  // row the escape reads as "-12", which continues the value for both pairs, so neither of them
  // may take it.
  expect_replaces({{"user_00000001", "srv-1c"}, {"host_00000002", "srv-1c"}}, remasker::kWholeWordBelow,
                  {{"srv-1c.corp", "host_00000002.corp"},
                   {"srv-1c.corp+1", "host_00000002.corp+1"},
                   {"srv-1c", "user_00000001"},
                   {"srv-1c%2D12 +", "srv-1c%2D12 +"}});
}

// A taxpayer number the mapping holds is replaced where the INN rule would
// take it: not as a figure with its unit, a named time or a reference's
// part; one the call restored stands for its pseudonym wherever it is.
TEST(Remasker, AKnownTaxpayerNumberIsReplacedOnlyWhereTheInnRuleTakesIt) {
  // The label "ИНН" in front outweighs the unit "Б" behind, so the second row is replaced where
  // the third, without a label, is not. The eleven digits of "77070838931" are another number,
  // since a digit touches the end of the known one. In "7707083893+Б" the plus sign stands where a
  // space could, and the unit behind it still keeps the number.
  expect_replaces({{"inn_24ff8ebe", "7707083893"}, {"inn_0a0b0c0d", "500100732259"}}, remasker::kWholeWordBelow,
                  {{"Контрагент 7707083893 с 2020 года", "Контрагент inn_24ff8ebe с 2020 года"},
                   {"ИНН 7707083893 Б, 500100732259", "ИНН inn_24ff8ebe Б, inn_0a0b0c0d"},
                   {"Минимум 7707083893 Б, 7707083893 шт, 7707083893 МБ/с, 500100732259 байт",
                    "Минимум 7707083893 Б, 7707083893 шт, 7707083893 МБ/с, 500100732259 байт"},
                   {"ts=7707083893 \"created_at\": 7707083893", "ts=7707083893 \"created_at\": 7707083893"},
                   {"inn_0a0b0c0d, объём 7707083893 байт", "inn_0a0b0c0d, объём 7707083893 байт"},
                   {"qel-metrics:8:7707083893:1798649065:60", "qel-metrics:8:7707083893:1798649065:60"},
                   {"77070838931 и 7707083893+Б", "77070838931 и 7707083893+Б"}});
  // The same two surroundings, "ts=" in front and "Б" behind, kept the number in the table above.
  // With restored set they no longer matter and both places are replaced.
  const RemaskPair restored{.pseudonym = "inn_24ff8ebe", .real_value = "7707083893", .restored = true};
  expect_replaces({restored}, remasker::kWholeWordBelow, {{"ts=7707083893, 7707083893 Б", "ts=inn_24ff8ebe, inn_24ff8ebe Б"}});
}

// A known host's first label is that host: one with a digit or a '-'
// wherever it stands whole, another domain after it kept; one of letters
// alone only where a host name stands; a value known by itself keeps its own.
// Labels opened by few letters are searched for, by many every word is
// judged: a host of yet another letter takes the second road.
TEST(Remasker, AKnownHostsFirstLabelIsThatHost) {
  // "app01" is both the first label of the third host and the whole value of the fourth pair. The
  // value known by itself wins, so "app01 up" must come out with host_00000004.
  std::vector<RemaskPair> hosts = {{"host_00000001", "srv-1c.corp.local"},
                                   {"host_00000002", "sql.corp.local"},
                                   {"host_00000003", "app01.corp.local"},
                                   {"host_00000004", "app01"}};
  for (const bool many_openers : {false, true}) {
    // The labels so far open with s or a, and db7 adds d as a third opening letter. None of the
    // texts below mentions db7, so both passes must give the same output.
    if (many_openers) hosts.push_back({"host_00000005", "db7.corp.local"});
    // Names the pass in a failure message, since the two run the same table and would look alike.
    SCOPED_TRACE(many_openers);
    // A label of letters alone needs a sign that a host is meant. In "ssh -p 2222 -l sql SQL ls
    // sql" only the middle word is the destination: the first follows the login option and the
    // last belongs to the remote command. In JSON text a drive path shows two backslashes before
    // "sql" and stays, while a network path shows four and is replaced. The label "srv-1c" has a
    // digit and a hyphen, so it is replaced even as a folder in "/var/srv-1c/x", where "sql" in
    // "/var/sql/daily" is not.
    expect_replaces(
        hosts,
        remasker::kWholeWordBelow,
        {{"узел SRV-1C: srv-1c:1541, srv-1c.other.local.",
          "узел host_00000001: host_00000001:1541, host_00000001.other.local."},
         {"srv-1c-12 xsrv-1c srv-1c_log", "srv-1c-12 xsrv-1c host_00000001_log"},
         {"Srvr=\"sql\"; \\\\SQL\\share; sql:1541; host=sql",
          "Srvr=\"host_00000002\"; \\\\host_00000002\\share; host_00000002:1541; host=host_00000002"},
         {"{\"server\": \"sql\"} Data Source=sql; admin@sql http://sql/x",
          "{\"server\": \"host_00000002\"} Data Source=host_00000002; admin@host_00000002 http://host_00000002/x"},
         {"Sql=SELECT 1; запрос sql выполнен; sql_text, mssql, sql-server",
          "Sql=SELECT 1; запрос sql выполнен; sql_text, mssql, sql-server"},
         {"psql --host=sql -h SQL PGHOST=sql sqlcmd -S sql,1433 <host>sql</host> mstsc /v:sql",
          "psql --host=host_00000002 -h host_00000002 PGHOST=host_00000002 sqlcmd -S host_00000002,1433 "
          "<host>host_00000002</host> mstsc /v:host_00000002"},
         {"scp dump.bak sql:/srv/dumps; rsync sql::dumps; ssh sql; ping -c1 sql; nslookup sql",
          "scp dump.bak host_00000002:/srv/dumps; rsync host_00000002::dumps; ssh host_00000002; "
          "ping -c1 host_00000002; nslookup host_00000002"},
         {"ssh -p 2222 -l sql SQL ls sql; Test-Connection -Count 1 sql; /S sql\\buh",
          "ssh -p 2222 -l sql host_00000002 ls sql; Test-Connection -Count 1 host_00000002; /S host_00000002\\buh"},
         {"/var/sql/daily C:\\sql\\buh.dt sql/restore https://docs.example/sql/index qel::sql::run",
          "/var/sql/daily C:\\sql\\buh.dt sql/restore https://docs.example/sql/index qel::sql::run"},
         {"{\"p\": \"C:\\\\sql\\\\buh.dt\", \"u\": \"\\\\\\\\sql\\\\x\"}",
          "{\"p\": \"C:\\\\sql\\\\buh.dt\", \"u\": \"\\\\\\\\host_00000002\\\\x\"}"},
         {"{\\\"host\\\":\\\"sql\\\"} Srvr=\\\"SQL\\\";",
          "{\\\"host\\\":\\\"host_00000002\\\"} Srvr=\\\"host_00000002\\\";"},
         {"sql", "sql"},
         {"app01 up", "host_00000004 up"},
         {"--srv-1c- a-srv-1c /var/srv-1c/x", "--host_00000001- a-srv-1c /var/host_00000001/x"}});
  }
}

// A host field's whole value is a host however it reads; the same word in
// any other text only where a host stands.
TEST(Remasker, AKnownHostsFirstLabelIsTheHostAHostFieldHolds) {
  const auto built = remasker::build({{"host_00000002", "sql.corp.local"}}, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(built.has_value());
  for (const std::string_view value : {"sql", "SQL"}) {
    // The caller, not the text, says that this string came from a host field. That knowledge
    // replaces the sign of a host that a bare "sql" does not carry.
    const auto found = built->select(value, Remasker::Place::HostField);
    // Stops the test before front() is called, which an empty result would not allow.
    ASSERT_EQ(found.size(), 1u) << value;
    EXPECT_EQ(*found.front().replacement, "host_00000002");
    // The same string without the place gives no match, because a label of letters alone proves
    // nothing in free text.
    EXPECT_TRUE(built->select(value).empty()) << value;
  }
  // The label has to be the entire value of the field. In "sql/x" something follows it, so even
  // the host field gives no match.
  EXPECT_TRUE(built->select("sql/x", Remasker::Place::HostField).empty());
}

TEST(Remasker, AShortWordValueNeedsWordBoundaries) {
  // Two letters are below the minimum of 3, yet the pair is kept because both its ends are word
  // characters. The Cyrillic letter in "ДAB" blocks the match just as a Latin one would, so
  // borders are judged by whole characters and not by ASCII bytes. The underscore in "_AB" blocks
  // nothing.
  expect_replaces({{"user_00000001", "AB"}}, 3,
                  {{"x AB y", "x user_00000001 y"},
                   {"(ab)", "(user_00000001)"},
                   {"ABC", "ABC"},
                   {"_AB", "_user_00000001"},
                   {"ДAB", "ДAB"},
                   {"AB1", "AB1"},
                   {"AB", "user_00000001"}});
}

TEST(Remasker, AShortValueWithANonWordEndIsDropped) {
  // "A." has two characters, below the minimum of 3, and ends in a dot. No border can be checked
  // at such an end, so the pair is dropped and no pattern is left to build from.
  EXPECT_FALSE(remasker::build({{"user_00000001", "A."}}, {}, 3).has_value());
  // The same happens at the front: "-abcd" has five characters, one below the minimum of 6, and
  // opens with a hyphen.
  EXPECT_FALSE(remasker::build({{"user_00000001", "-abcd"}}, {}, 6).has_value());
  // "abcde" is just as short but has a letter at both ends, so it stays in the automaton and is
  // found between brackets.
  expect_replaces({{"user_00000001", "abcde"}}, 6, {{"abcdef", "abcdef"}, {"[abcde]", "[user_00000001]"}});
}

TEST(Remasker, APseudonymShieldsTheShorterValuesInsideIt) {
  // The value "user" also opens the pseudonym user_0a1b2c3d, and the underscore after it would be
  // a valid border. Without the shield the first row would turn into "host_11223344_0a1b2c3d", and
  // a second pass over masked text would spoil it. The last row shows that the shield ignores
  // letter case and leaves the spelling alone.
  expect_replaces({{"user_0a1b2c3d", "Ivanov"}, {"host_11223344", "user"}}, 3,
                  {{"user_0a1b2c3d", "user_0a1b2c3d"},
                   {"user Ivanov", "host_11223344 user_0a1b2c3d"},
                   {"USER_0A1B2C3D", "USER_0A1B2C3D"}});
}

TEST(Remasker, ProtectedTextsAreNeverRewritten) {
  // The second argument lists texts that are matched and then left exactly as they stand. The same
  // value outside them is still replaced, as the last word of the text shows.
  const auto built = remasker::build({{"host_11223344", "srv01"}}, {"user_srv01abc"}, 3);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(remasker::replace(*built, "user_srv01abc srv01"), "user_srv01abc host_11223344");
}

TEST(Remasker, TheLongestValueWinsAndOfEqualOnesTheEarlierPair) {
  // "srv01" and "srv01.corp" begin at the same place, and the longer one takes it. "SRV01" equals
  // "srv01" once case is ignored, so the earlier pair keeps the value and host_00000003 does not
  // appear in the output.
  expect_replaces({{"host_00000001", "srv01"}, {"host_00000002", "srv01.corp"}, {"host_00000003", "SRV01"}}, 3,
                  {{"srv01.corp and srv01", "host_00000002 and host_00000001"}});
}

TEST(Remasker, PathsAreFoundInEverySpelling) {
  // The value ends in a backslash that none of the texts has, so it is also searched for without
  // its closing separator. Forward slashes and doubled backslashes lead to the same pseudonym.
  expect_replaces({{"path_12345678", "C:\\Temp\\x\\"}}, 3,
                  {{"at C:/Temp/x now", "at path_12345678 now"},
                   {"{\"p\":\"C:\\\\Temp\\\\x\"}", "{\"p\":\"path_12345678\"}"},
                   {"c:\\temp\\x", "path_12345678"}});
  // A match on a network share ends at the share name, so the "\a" behind it stays in the output.
  expect_replaces({{"path_12345678", "\\\\srv\\share"}}, 3,
                  {{"open \\\\srv\\share\\a", "open path_12345678\\a"}, {"//srv/share", "path_12345678"}});
}

TEST(Remasker, MultiLineValuesAreFoundWholeAndLineByLine) {
  // The whole value gives one pseudonym, line break included, whether the break is real or written
  // as an escape. Each line also counts by itself, for texts that quote just one of them.
  expect_replaces({{"user_0000000a", "Иванов\nИван Иванович"}}, 3,
                  {{"x Иванов\nИван Иванович y", "x user_0000000a y"},
                   {"Автор: Иван Иванович", "Автор: user_0000000a"},
                   {"ИВАНОВ", "user_0000000a"},
                   {"\"Иванов\\nИван Иванович\"", "\"user_0000000a\""}});
  // A short piece counts only as a whole word, and not at all below the
  // minimum unless both its ends are word characters.
  expect_replaces({{"user_0000000b", "Ан\nБорисов Б."}}, 3,
                  {{"Ан Борисов Б.", "user_0000000b user_0000000b"}, {"Анна", "Анна"}});
  // The line "-А" is below the minimum and opens with a hyphen, so it is not searched for and
  // stays in the text. The other line still hides.
  expect_replaces({{"user_0000000b", "-А\nБорисов Б."}}, 3, {{"-А Борисов Б.", "-А user_0000000b"}});
}

TEST(Remasker, ValuesAreFoundInUnicodeEscapesOfEitherCase) {
  expect_replaces({{"user_0000000c", "Пётр"}}, 3,
                  {{"\"\\u041f\\u0451\\u0442\\u0440\"", "\"user_0000000c\""},
                   {"\"\\u041F\\u0451\\u0442\\u0440\"", "\"user_0000000c\""},
                   {"ПЁТР", "user_0000000c"}});
}

TEST(Remasker, EscapedQuotesAreFound) {
  // The value holds one apostrophe and one backslash. The first text escapes both and the second
  // only the backslash, so a match may not depend on both being escaped.
  expect_replaces({{"user_0000000d", "O'Brien\\x"}}, 3,
                  {{"'O\\'Brien\\\\x'", "'user_0000000d'"}, {"O'Brien\\\\x", "user_0000000d"}});
}

// Escaped forms as servers write them: each comes back as the pseudonym,
// the whole escaped span replaced; near misses pass unchanged.
TEST(Remasker, AValueIsFoundBehindAnyEscapesAndNormalForm) {
  // The value gathers characters that encoders rewrite: backslashes, an apostrophe, a space, an
  // ampersand, and the letter ё, which NFD splits into е and a combining mark.
  const std::string value = R"(C:\Users\o'brien\Отчёт & акт.xlsx)";
  const std::string pseudonym = "path_0a1b2c3d";
  const auto built = remasker::build({{pseudonym, value}}, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(built.has_value());
  struct Form {
    std::string name;
    std::string text;
  };
  // The stray byte in the last two forms is not valid UTF-8. It must not keep the rest of the text
  // from being decoded and matched.
  const std::vector<Form> found = {
      {"as written", R"(C:\Users\o'brien\Отчёт & акт.xlsx)"},
      {"percent-encoded", R"(C%3A%5CUsers%5Co%27brien%5C%D0%9E%D1%82%D1%87%D1%91%D1%82%20%26%20%D0%B0%D0%BA%D1%82.xlsx)"},
      {"Python html.escape", R"(C:\Users\o&#x27;brien\Отчёт &amp; акт.xlsx)"},
      {"XML text, quotes raw", R"(C:\Users\o'brien\Отчёт &amp; акт.xlsx)"},
      {"every non-ASCII as decimal", R"(C:\Users\o'brien\&#1054;&#1090;&#1095;&#1105;&#1090; & &#1072;&#1082;&#1090;.xlsx)"},
      {"named, decimal and hex mixed", R"(C:\Users\o&#39;brien\&#x41E;&#1090;чёт &amp; акт.xlsx)"},
      {"JSON inside JSON", R"("{\"p\": \"C:\\\\Users\\\\o'brien\\\\Отчёт & акт.xlsx\"}")"},
      {"JSON inside JSON, \\u escapes", R"("{\"p\": \"C:\\\\Users\\\\o'brien\\\\\\u041e\\u0442\\u0447\\u0451\\u0442 & \\u0430\\u043a\\u0442.xlsx\"}")"},
      {"NFD", R"(C:\Users\o'brien\Отчёт & акт.xlsx)"},
      {"NFD percent-encoded, beside a stray byte", "%FF C%3A%5CUsers%5Co%27brien%5C%D0%9E%D1%82%D1%87%D0%B5%CC%88%D1%82%20%26%20%D0%B0%D0%BA%D1%82.xlsx"},
      {"NFD beside a stray byte", "\xFF C:\\Users\\o'brien\\Отчёт & акт.xlsx"},
  };
  for (const Form& f : found) {
    // The text around each form shows where the replaced span ends: both quotation marks and the
    // words outside them have to survive.
    const std::string out = remasker::replace(*built, "файл «" + f.text + "» открыт");
    EXPECT_NE(out.find(pseudonym), std::string::npos) << f.name << ": " << out;
    // Every form in the table keeps the letters "brien" unescaped, so finding them in the output
    // would mean that only a part of the span was replaced.
    EXPECT_EQ(out.find("brien"), std::string::npos) << f.name << ": " << out;
    EXPECT_TRUE(out.starts_with("файл «") && out.ends_with("» открыт")) << f.name << ": " << out;
  }
  const std::vector<Form> missed = {
      {"another letter, percent-encoded", R"(C%3A%5CUsers%5Co%27brian%5C%D0%9E%D1%82%D1%87%D1%91%D1%82%20%26%20%D0%B0%D0%BA%D1%82.xlsx)"},
      {"another letter, html.escape", R"(C:\Users\o&#x27;brian\Отчёт &amp; акт.xlsx)"},
      {"another character behind a reference", R"(C:\Users\o&#x28;brien\Отчёт & акт.xlsx)"},
      {"a broken reference", R"(C:\Users\o&#x27brien\Отчёт & акт.xlsx)"},
      {"another letter behind \\u", R"("{\"p\": \"C:\\\\Users\\\\o'brien\\\\\\u041f\\u0442\\u0447\\u0451\\u0442 & \\u0430\\u043a\\u0442.xlsx\"}")"},
      {"a percent escape of another byte", R"(C%3A%5CUsers%5Co%28brien%5C%D0%9E%D1%82%D1%87%D1%91%D1%82%20%26%20%D0%B0%D0%BA%D1%82.xlsx)"},
  };
  for (const Form& f : missed) EXPECT_EQ(remasker::replace(*built, f.text), f.text) << f.name;
}

TEST(Remasker, AMatchNeverStartsOrEndsInsideAnExpandedCharacter) {
  // "İ" lower-cases to "i" and a combining dot; "i̇x" must not match inside it.
  expect_replaces(
      {{"user_0000000e", "\u0307xyz"}, {"user_0000000f", "abci"}}, 3,
      {{"\u0130xyz", "\u0130xyz"}, {"abc\u0130", "abc\u0130"}, {"abci\u0307xyz", "user_0000000fuser_0000000e"}});
}

// Built for the texts it will search, the automaton holds only what may
// stand there, and rewrites each of those texts as the whole one does: in
// every spelling, letter case and escape, shielded by the pseudonyms, the
// longest match first.
TEST(Remasker, BuiltForItsTextsItRewritesThemAsTheWholeOneDoes) {
  std::vector<RemaskPair> pairs = {
      {"path_0a1b2c3d", R"(C:\Users\o'brien\Отчёт & акт.xlsx)"},
      {"user_0000000c", "Пётр"},
      {"host_00000001", "srv01"},
      {"host_00000002", "srv01.corp"},
      {"user_0a1b2c3d", "Ivanov"},
      {"host_11223344", "user"},
      {"user_0000000a", "Иванов\nИван Иванович"},
      {std::string(kSecretReplacement), "pa55 word!"},
  };
  // Filler that the texts barely touch. The pseudonym counts in hex and the host name in decimal,
  // so app000123 belongs to host_0000007b.
  for (int i = 0; i < 1500; ++i) pairs.push_back({fmt::format("host_{:08x}", i), fmt::format("app{:06}.example.ru", i)});
  const std::vector<std::string> protected_texts = {"user_srv01abc", "host_00000099"};
  const std::vector<std::string> texts = {
      R"(C:\Users\o&#x27;brien\&#x41E;&#1090;чёт &amp; акт.xlsx)",
      "письмо %D0%9F%D1%91%D1%82%D1%80 ушло",
      "srv01.corp and SRV01, user_srv01abc, host_00000099",
      "user Ivanov wrote user_0a1b2c3d",
      "Автор: Иван Иванович",
      "APP000007.EXAMPLE.RU is up, app000123.example.ru%2Fx is not",
      "password: pa55  word! and p a 5 5 w o r d !",
      "nothing known here",
  };
  const auto whole = remasker::build(pairs, protected_texts, remasker::kWholeWordBelow);
  remasker::BuildForTexts narrowing(pairs, protected_texts, remasker::kWholeWordBelow);
  // Every text has to be shown before build is called, because the narrowed automaton keeps only
  // patterns that may stand in the texts it has seen.
  for (const std::string& text : texts) narrowing.look_in(text);
  const auto narrowed = narrowing.build();
  ASSERT_TRUE(whole.has_value() && narrowed.has_value());
  // Of the 1500 filler hosts the texts name two, so fewer than a tenth of the patterns may remain.
  EXPECT_LT(narrowed->patterns().size() * 10, whole->patterns().size());
  for (const std::string& text : texts) {
    // The whole automaton serves as the reference: narrowing may change the size but not a single
    // output.
    EXPECT_EQ(remasker::replace(*narrowed, text), remasker::replace(*whole, text)) << text;
  }
  // Spelled out, because the comparison above would also pass if both automata left the text
  // alone.
  EXPECT_EQ(remasker::replace(*narrowed, texts[1]), "письмо user_0000000c ушло");
  EXPECT_EQ(remasker::replace(*narrowed, texts[5]), "host_00000007 is up, host_0000007b%2Fx is not");

  // Texts that hold no value build nothing, as no pairs do.
  remasker::BuildForTexts empty(pairs, protected_texts, remasker::kWholeWordBelow);
  empty.look_in("nothing known here");
  // The pair under kSecretReplacement is kept although the text looked in does not hold its value,
  // so there is still an automaton to build. The host app000001 was not in that text, and so it
  // passes through unchanged below.
  const auto secrets_only = empty.build();
  ASSERT_TRUE(secrets_only.has_value());
  EXPECT_EQ(remasker::replace(*secrets_only, "pa55 word! app000001.example.ru"),
            std::string(kSecretReplacement) + " app000001.example.ru");
}

TEST(Remasker, FailedAutomatonHidesEveryText) {
  // Opened before the build so that the warning is caught whichever of the calls below logs it.
  qel_observability::testing::ScopedCapture capture;
  // The last argument limits the automaton to 4 states, too few for the eleven characters of the
  // value. The result is a failed automaton and not an empty optional: empty means there is
  // nothing to hide and the text may pass, failed means that nobody can tell.
  const auto built = remasker::build({{"host_00000001", "srv-main-01"}}, {}, 3, 4);
  ASSERT_TRUE(built.has_value());
  EXPECT_TRUE(built->is_failed());
  // An empty selection from a failed automaton does not mean that the text holds no value. A
  // caller of select has to ask is_failed as well.
  EXPECT_TRUE(built->select("srv-main-01").empty());
  // Even the empty text and the one without a value are replaced, since a failed automaton cannot
  // tell them from the third.
  for (const std::string text : {"", "nothing known", "srv-main-01"}) {
    EXPECT_EQ(remasker::replace(*built, text), "[скрыто: не удалось замаскировать]");
  }
  const auto warning =
      capture->find(qel_observability::Level::Warn, "qel::anonymizer", "remask automaton failed; hiding text");
  ASSERT_TRUE(warning.has_value());
  EXPECT_EQ(warning->field_text("error"), "automaton state limit exceeded");
}

// A bound id of three letters is no longer found inside words: only where
// no letter or digit touches it.
TEST(RemaskText, ReplacesValuesShorterThanSixOnlyAsWholeWords) {
  const std::vector<RemaskPair> pairs = {{"host_00000001", "buh"}, {"user_00000002", "abcdef"}};
  // In "Otchet_buh2024" the underscore would allow a match, but the digit behind "buh" does not.
  EXPECT_EQ(remasker::remask_text("Проводка buhgalteria.Otchet_buh2024 для buh", pairs),
            "Проводка buhgalteria.Otchet_buh2024 для host_00000001");
  // Six letters bring no exception: "abcdef" inside "xabcdefx" stays, just as the shorter value
  // would.
  EXPECT_EQ(remasker::remask_text("xabcdefx (buh) abcdef", pairs), "xabcdefx (host_00000001) user_00000002");
}

// The schema matters only for keys: a key it declares is a field name and stays, another may
// itself be a known value.
struct SchemaCase {
  std::string name;
  json value;
  json schema;
  json expected;
};

TEST(RemaskBySchema, RewritesEveryStringAndEveryUndeclaredKey) {
  const auto built = remasker::build({{"user_0a1b2c3d", "Ivanov"}, {"host_11223344", "srv-01"}}, {}, 3);
  ASSERT_TRUE(built.has_value());
  // A declared key keeps its name while the string under it is still rewritten. In the
  // patternProperties case the expression "(" is not valid and is passed over. "^k-" then supplies
  // the schema for the member, which keeps the inner "Ivanov", but matching a pattern does not
  // declare the key itself, so its "srv-01" is replaced. The value true under items declares no
  // keys, so "Ivanov" inside the array is rewritten.
  const std::vector<SchemaCase> cases = {
      {"top-level string", "Ivanov here", json::object(), "user_0a1b2c3d here"},
      {"declared keys stay, other keys are remasked",
       {{"Ivanov", "Ivanov"}, {"srv-01", 1}},
       {{"properties", {{"Ivanov", json::object()}}}},
       {{"Ivanov", "user_0a1b2c3d"}, {"host_11223344", 1}}},
      {"nested under additionalProperties",
       {{"hosts", {{"srv-01", {{"Ivanov", "x"}}}}}},
       {{"properties", {{"hosts", {{"additionalProperties", {{"properties", {{"Ivanov", json::object()}}}}}}}}}},
       {{"hosts", {{"host_11223344", {{"Ivanov", "x"}}}}}}},
      {"patternProperties pick the member schema",
       {{"k-(srv-01)", {{"Ivanov", 1}}}},
       {{"patternProperties", {{"(", json::object()}, {"^k-", {{"properties", {{"Ivanov", json::object()}}}}}}}},
       {{"k-(host_11223344)", {{"Ivanov", 1}}}}},
      {"array items",
       {{"list", {"srv-01", {{"Ivanov", true}}}}},
       {{"properties", {{"list", {{"items", true}}}}}},
       {{"list", {"host_11223344", {{"user_0a1b2c3d", true}}}}}},
      {"numbers, booleans and null stay", {1, true, nullptr, 2.5}, json::object(), {1, true, nullptr, 2.5}},
  };
  for (const SchemaCase& c : cases) {
    // Copied because remask_by_schema rewrites the value in place and the table is const.
    json value = c.value;
    ASSERT_TRUE(remasker::remask_by_schema(value, c.schema, *built).has_value()) << c.name;
    EXPECT_EQ(value, c.expected) << c.name;
  }
}

TEST(RemaskBySchema, TwoKeysThatBecomeOneFail) {
  const auto built = remasker::build({{"user_0a1b2c3d", "Ivanov"}}, {}, 3);
  ASSERT_TRUE(built.has_value());
  // Two ways to collide: keys that differ only in case share one pseudonym, or a key already is
  // the pseudonym that its neighbour turns into. The call fails, since a JSON object could keep
  // only one of the two members.
  for (json value : {json{{"Ivanov", 1}, {"IVANOV", 2}}, json{{"Ivanov", 1}, {"user_0a1b2c3d", 2}}}) {
    const auto done = remasker::remask_by_schema(value, json::object(), *built);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind(), AnonymizerError::Kind::Remask);
    EXPECT_EQ(done.error().text(), "two result keys became one after remask");
  }
  // A declared key is never rewritten, even when it is a known value.
  json declared = {{"Ivanov", 1}, {"IVANOV", 2}};
  // The same keys as in the first collision, but "Ivanov" is declared and keeps its name. Declared
  // names are compared with case, so "IVANOV" is still rewritten and the two stay apart.
  EXPECT_TRUE(remasker::remask_by_schema(declared, {{"properties", {{"Ivanov", json::object()}}}}, *built).has_value());
  EXPECT_EQ(declared, (json{{"Ivanov", 1}, {"user_0a1b2c3d", 2}}));
}

TEST(RemaskBySchema, APatternSearchTheEngineGivesUpOnDeclaresNothing) {
  const auto built = remasker::build({{"user_0a1b2c3d", "Ivanov"}}, {}, 3);
  ASSERT_TRUE(built.has_value());
  // The nested repeats of the pattern can divide forty letters a in about 2^39 ways, and the
  // closing b defeats each of them. A backtracking search hits its limit before it has tried them
  // all.
  const std::string name = std::string(40, 'a') + "b";
  json value = {{name, {{"Ivanov", 1}}}};
  const json schema = {{"patternProperties", {{"^(a+)+$", {{"properties", {{"Ivanov", json::object()}}}}}}}};
  // Giving up is not an error for the caller: the pattern counts as one that did not match.
  ASSERT_TRUE(remasker::remask_by_schema(value, schema, *built).has_value());
  // No schema was picked for the member, so its key "Ivanov" is undeclared and gets hidden. Doubt
  // falls on the side of masking.
  EXPECT_EQ(value, (json{{name, {{"user_0a1b2c3d", 1}}}}));
}

}  // namespace
