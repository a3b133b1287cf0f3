/*
 * Checks how the text of one record becomes a time, a duration, an event name, a level, properties
 * and bare tokens, and which error a damaged record gives. Two tables of rows drive the
 * parameterized tests, and the separate tests cover number ranges, start positions and long or
 * numerous properties. parse_record returns a new record, while parse_record_into fills one the
 * caller keeps, so several tests pass very different texts through one record to show that nothing
 * of an earlier parse remains. Expected lengths are in bytes from the start of the record and
 * leave out the newline that ends it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "format/parser.hpp"

namespace {

using namespace qel_techlog_server::format;
using namespace std::chrono;
using parser::EventName;
using parser::RecordError;
using parser::parse_record;

// The text of a record holds just minutes, seconds and a fraction; the date and the hour come from
// this argument.
const timestamp::LocalDateTime kHour{local_days{2024y / 5 / 21} + 13h};

// props is a sorted map, and the test compares it as a list, so a row checks the order of the
// properties as well as their values.
struct Good {
  const char* name;
  std::string text;
  std::map<std::string, std::string, std::less<>> props;
  std::vector<std::string> tokens;
  std::size_t consumed;
};

class ParserGood : public testing::TestWithParam<Good> {};

// In the order the record gives them, which is the order of the map.
std::vector<std::pair<std::string, std::string>> listed(const parser::RecordProps& props) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto [key, value] : props) out.emplace_back(key, value);
  return out;
}

TEST_P(ParserGood, GivesPropertiesTokensAndLength) {
  const auto& c = GetParam();
  auto record = parse_record(c.text, 0, kHour);
  ASSERT_TRUE(record) << record.error().to_string();
  EXPECT_EQ(listed(record->props), (std::vector<std::pair<std::string, std::string>>(c.props.begin(), c.props.end())));
  EXPECT_EQ(record->positional_tokens, c.tokens);
  EXPECT_EQ(record->consumed, c.consumed);
}

// The header 00:00.0-1,CALL,0, takes 17 bytes, so a=1 with CR LF consumes 21: the CR is counted
// though it is cut from the value, while a bare token keeps it. A doubled quote of the enclosing
// kind becomes one, and the other kind stays as it is. A repeated key gets the next free number:
// after Sql#2 and Sql, another Sql becomes Sql#3. An empty token between commas is kept, but a
// comma at the end of the record adds none. Keys are ordered by unsigned bytes, so Cyrillic ones
// follow the Latin ones.
INSTANTIATE_TEST_SUITE_P(
    Records, ParserGood,
    testing::Values(
        Good{"NoProperties", "05:07.000100-0,EXCP,0,\nnext", {}, {}, 22},
        Good{"CrLfAfterValueIsNotKept", "00:00.0-1,CALL,0,a=1\r\n", {{"a", "1"}}, {}, 21},
        Good{"CrLfAfterTokenStaysInToken", "00:00.0-1,CALL,0,tok\r\n", {}, {"tok\r"}, 21},
        Good{"DoubledDoubleQuotes", R"(00:00.0-1,CALL,0,Sql="a ""b"", c",x=1)", {{"Sql", R"(a "b", c)"}, {"x", "1"}}, {}, 37},
        Good{"QuotedValueSpansLines", "00:00.0-1,CALL,0,Sql=\"a\nb\",x=1\nnext", {{"Sql", "a\nb"}, {"x", "1"}}, {}, 30},
        Good{"DoubledApostrophes", "00:00.0-1,CALL,0,Context='it''s'", {{"Context", "it's"}}, {}, 32},
        Good{"ByteAfterClosingQuoteStartsToken", "00:00.0-1,CALL,0,a='x'b=2", {{"a", "x"}, {"b", "2"}}, {}, 25},
        Good{"CrLfAfterClosingQuote", "00:00.0-1,CALL,0,a='x'\r\nnext", {{"a", "x"}}, {}, 23},
        Good{"RepeatedKeysAreNumbered", "00:00.0-1,CALL,0,Sql=1,Sql=2,Sql=3",
             {{"Sql", "1"}, {"Sql#2", "2"}, {"Sql#3", "3"}}, {}, 34},
        Good{"NumberedKeySkipsTakenName", "00:00.0-1,CALL,0,Sql#2=a,Sql=1,Sql=2",
             {{"Sql", "1"}, {"Sql#2", "a"}, {"Sql#3", "2"}}, {}, 36},
        Good{"BareTokensAndEmptyToken", "00:00.0-1,CALL,0,first,,last", {}, {"first", "", "last"}, 28},
        Good{"EmptyKey", "00:00.0-1,CALL,0,=rest", {{"", "rest"}}, {}, 22},
        Good{"EqualsAtEndOfText", "00:00.0-1,CALL,0,a=", {{"a", ""}}, {}, 19},
        Good{"TrailingCommaGivesNoToken", "00:00.0-1,CALL,0,a=1,\n", {{"a", "1"}}, {}, 21},
        Good{"CyrillicValues", "00:00.0-1,CALL,0,Usr=Иванов,Descr='Ошибка, снова'",
             {{"Descr", "Ошибка, снова"}, {"Usr", "Иванов"}}, {}, std::string("00:00.0-1,CALL,0,Usr=Иванов,Descr='Ошибка, снова'").size()},
        Good{"OtherQuoteKindIsPlainInside", R"(00:00.0-1,CALL,0,a='x""y',b="it's")", {{"a", R"(x""y)"}, {"b", "it's"}}, {}, 34},
        Good{"OnlyDoubledQuotesAndEmptyQuotes", R"(00:00.0-1,CALL,0,a="""",b='''''',c="",d='')",
             {{"a", "\""}, {"b", "''"}, {"c", ""}, {"d", ""}}, {}, 42},
        Good{"SeveralReducedValuesKeepTheirNeighbours", R"(00:00.0-1,CALL,0,a='x''y''z',b="p""q",c=1,d='''e')",
             {{"a", "x'y'z"}, {"b", "p\"q"}, {"c", "1"}, {"d", "'e"}}, {}, 49},
        Good{"RepeatedKeysWithReducedValues", R"(00:00.0-1,CALL,0,Sql='a''b',Sql="c""",Sql=d)",
             {{"Sql", "a'b"}, {"Sql#2", "c\""}, {"Sql#3", "d"}}, {}, 43},
        Good{"KeysAlikeInTheirFirstEightBytes", "00:00.0-1,CALL,0,ConnectStringX=2,ConnectString=1,ConnectStrin=3,Connect=4",
             {{"Connect", "4"}, {"ConnectStrin", "3"}, {"ConnectString", "1"}, {"ConnectStringX", "2"}}, {}, 74},
        Good{"KeysAlikeInTheirFirstSevenBytes", "00:00.0-1,CALL,0,ConnectZ=1,ConnectA=2,Connect=3",
             {{"Connect", "3"}, {"ConnectA", "2"}, {"ConnectZ", "1"}}, {}, 48},
        Good{"KeysOrderedAsUnsignedBytes", "00:00.0-1,CALL,0,Юзер=1,b=2,B=3,_=4,\n",
             {{"B", "3"}, {"_", "4"}, {"b", "2"}, {"Юзер", "1"}}, {}, 40}),
    [](const auto& info) { return std::string(info.param.name); });

// More properties than a record usually has, in reverse order, and values
// far longer than a record usually holds; the record then takes a short one.
TEST(Parser, ManyPropertiesAndLongValuesInReusedStorage) {
  std::string text = "00:00.0-1,CALL,0,";
  std::vector<std::pair<std::string, std::string>> expected;
  // The zero in k05 makes text order equal number order. The keys run from k40 down to k01, so the
  // parser has to reverse them.
  for (int i = 40; i > 0; --i) {
    const std::string key = (i < 10 ? "k0" : "k") + std::to_string(i);
    text += key + "=" + std::to_string(i) + ",";
    expected.emplace_back(key, std::to_string(i));
  }
  const std::string plain(70000, 'x');
  std::string quoted, reduced;
  // quoted is the value as written, with doubled apostrophes, and reduced is what must come out.
  // The commas and newlines inside belong to the value and must not end it.
  for (int i = 0; i < 5000; ++i) {
    quoted += "Запрос ''Т" + std::to_string(i) + "'',\n";
    reduced += "Запрос 'Т" + std::to_string(i) + "',\n";
  }
  // This k05 comes long after the first one, with both huge values between them, and must still be
  // seen as a repeat and named k05#2.
  text += "Plain=" + plain + ",Sql='" + quoted + "',k05=again\n";
  expected.emplace_back("Plain", plain);
  expected.emplace_back("Sql", reduced);
  expected.emplace_back("k05#2", "again");
  std::sort(expected.begin(), expected.end());

  parser::TechlogRecord record;
  ASSERT_TRUE(parser::parse_record_into(text, 0, kHour, record));
  EXPECT_EQ(listed(record.props), expected);
  EXPECT_EQ(record.consumed, text.size() - 1);
  // The same record now takes two short properties. The 42 other keys and the long values must be
  // gone, both from the listing and from find.
  ASSERT_TRUE(parser::parse_record_into("00:00.0-1,CALL,0,b='2''',a=1\n", 0, kHour, record));
  EXPECT_EQ(listed(record.props), (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2'"}}));
  EXPECT_EQ(record.props.find("b"), "2'");
  EXPECT_EQ(record.props.find("k05"), std::nullopt);
}

// One record serves records of many kinds in turn, as in the stream: more
// kinds than orders are kept, some named alike but in another order, or with
// a name more or less, or alike in their first bytes, or repeated; each
// gives what it gives parsed alone.
TEST(Parser, RecordsOfManyKindsInTurnGiveWhatEachGivesAlone) {
  std::vector<std::string> kinds = {
      "00:00.0-1,CALL,0,process=rphost,OSThread=1,t:clientID=2,Usr=a,Context='x'\n",
      "00:00.0-1,CALL,0,OSThread=1,process=rphost,t:clientID=2,Usr=a,Context='x'\n",
      "00:00.0-1,CALL,0,process=rphost,OSThread=1,t:clientID=2,Usr=a\n",
      "00:00.0-1,CALL,0,process=rphost,OSThread=1,t:clientID=2,Usr=a,Context='x',Rows=3\n",
      "00:00.0-1,SDBL,0,ConnectStringX=2,ConnectString=1,Connect=4\n",
      "00:00.0-1,SDBL,0,ConnectString=1,ConnectStringX=2,Connect=4\n",
      "00:00.0-1,SDBL,0,Sql=1,Sql=2,b=3\n",
      "00:00.0-1,SDBL,0,b=3,Sql=1,Sql=2\n",
      "00:00.0-1,TLOCK,0,Regions=r,Locks='l',WaitConnections=\n",
      "00:00.0-1,TLOCK,0,Locks='l',Regions=r,WaitConnections=\n",
      "00:00.0-1,EXCP,0,Descr='Ошибка',Юзер=1,_=2\n",
      "00:00.0-1,EXCP,0,_=2,Descr='Ошибка',Юзер=1\n",
      "00:00.0-1,EXCP,0,a=1\n",
      "00:00.0-1,EXCP,0,\n",
  };
  std::string many = "00:00.0-1,CALL,0,";
  for (int i = 300; i > 0; --i) many += "k" + std::to_string(i) + "=" + std::to_string(i) + ",";
  kinds.push_back(many + "k7=again\n");
  // Sixteen kinds that differ in the name of their first key alone, which brings the total to 31.
  for (int i = 0; i < 16; ++i) kinds.push_back("00:00.0-1,CALL,0,p" + std::to_string(i) + "=1,a=2,z=3\n");

  parser::TechlogRecord record;
  for (int round = 0; round < 3; ++round) {
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      // 7 and 31 have no common factor, so each round visits every kind once, in the order 0, 7,
      // 14, 21, 28, 4 and so on, and the next round starts one further. If the number of kinds
      // became a multiple of 7, some would be left out of a round.
      const auto& text = kinds[(i * 7 + static_cast<std::size_t>(round)) % kinds.size()];
      auto alone = parse_record(text, 0, kHour);
      ASSERT_TRUE(alone) << text;
      ASSERT_TRUE(parser::parse_record_into(text, 0, kHour, record)) << text;
      ASSERT_EQ(listed(record.props), listed(alone->props)) << text;
      // Lookup by key is checked apart from the listing, since a reused record could list its
      // properties rightly and still find the wrong one.
      for (const auto [key, value] : alone->props) EXPECT_EQ(record.props.find(key), value) << text;
    }
  }
}

// The delimiters are read sixty-four bytes at a time: each lands at every
// place of a block, and the text ends at every place of its last block.
TEST(Parser, DelimitersAtEveryPlaceOfABlock) {
  // The key grows by one byte a step, so the delimiters after it move through more than two whole
  // blocks of 64.
  for (std::size_t pad = 0; pad < 130; ++pad) {
    const std::string key = "k" + std::string(pad, 'a');
    const std::string quoted(pad, 'x');
    // The value of the first key is v=w, because just the first equals sign separates. After y
    // come three apostrophes: two make one in the value and the third closes it.
    const std::string record = "00:00.0-1,CALL,0," + key + "=v=w,b=" + std::string(pad % 7, 'c') + ",q='" + quoted +
                               ",y''',tok,z=" + std::string(pad, 'z');
    for (const std::string& tail : {std::string(), std::string("\nnext=1"), std::string("\r\n")}) {
      const std::string text = record + tail;
      auto parsed = parse_record(text, 0, kHour);
      ASSERT_TRUE(parsed) << text;
      const std::map<std::string, std::string, std::less<>> props{
          {key, "v=w"}, {"b", std::string(pad % 7, 'c')}, {"q", quoted + ",y'"}, {"z", std::string(pad, 'z')}};
      EXPECT_EQ(listed(parsed->props), (std::vector<std::pair<std::string, std::string>>(props.begin(), props.end())))
          << text;
      EXPECT_EQ(parsed->positional_tokens, std::vector<std::string>{"tok"}) << text;
      // The newline is at place 0 of the second tail and at place 1 of the third, so the CR before
      // it is counted as consumed.
      EXPECT_EQ(parsed->consumed, tail.empty() ? text.size() : record.size() + tail.find('\n')) << text;
    }
  }
}

TEST(Parser, HeaderFields) {
  // With six fraction digits, 000100 means 100 µs and the duration is taken as it stands.
  const std::string text = "05:07.000100-1234567,DBMSSQL,3,a=1\n";
  auto record = parse_record(text, 0, kHour);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->datetime, kHour + 5min + 7s + 100us);
  EXPECT_EQ(record->duration_us, 1234567u);
  EXPECT_EQ(record->event_name.kind(), EventName::Kind::Dbmssql);
  EXPECT_EQ(record->event_name.text(), "DBMSSQL");
  EXPECT_EQ(record->level, "3");
}

TEST(Parser, BothFractionFormsGiveMicroseconds) {
  struct Case {
    std::string text;
    microseconds offset;
    std::uint64_t duration_us;
  };
  // With four digits, 2344 becomes 234400 µs and a duration of 41171052 becomes 4117105200. The
  // third row is the largest duration that can be scaled: times 100 it gives 18446744073709551600,
  // just under the 64-bit limit of 18446744073709551615. In the last row the plus sign is not
  // counted as a digit, so +234 is not taken for the four-digit form.
  const std::vector<Case> cases = {
      // Older platforms: four digits, fraction and duration in units of 100 µs.
      {"25:04.2344-41171052,CALL,1,a=1", 25min + 4s + 234400us, 4117105200ULL},
      {"00:59.0001-0,CALL,1,a=1", 59s + 100us, 0},
      {"00:00.9999-184467440737095516,CALL,1,", 999900us, 18446744073709551600ULL},
      // Current platforms: six digits, microseconds.
      {"25:04.234400-41171052,CALL,1,a=1", 25min + 4s + 234400us, 41171052},
      // Other digit counts keep their microseconds as written.
      {"25:04.234-7,CALL,1,", 25min + 4s + 234us, 7},
      {"25:04.+234-7,CALL,1,", 25min + 4s + 234us, 7},
  };
  for (const auto& c : cases) {
    auto record = parse_record(c.text, 0, kHour);
    ASSERT_TRUE(record) << c.text << ": " << record.error().to_string();
    EXPECT_EQ(record->datetime, kHour + c.offset) << c.text;
    EXPECT_EQ(record->duration_us, c.duration_us) << c.text;
  }
  // A duration whose microseconds would not fit 64 bits is refused, not wrapped.
  auto too_long = parse_record("00:00.0000-184467440737095517,CALL,1,", 0, kHour);
  ASSERT_FALSE(too_long);
  // The message quotes the duration as written, before scaling.
  EXPECT_EQ(too_long.error().message, "duration=184467440737095517");
}

TEST(Parser, StartsAtGivenPositionAndReportsFromIt) {
  // The record starts after the five bytes of junk and its newline. consumed counts from there, so
  // those five and the final newline are subtracted from the size. The single digit 5 means 5 µs,
  // and the plus before the duration is accepted.
  const std::string text = "junk\n00:01.5-+2,CALL,0,a=1\n";
  auto record = parse_record(text, 5, kHour);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->datetime, kHour + 1s + 5us);
  EXPECT_EQ(record->duration_us, 2u);
  EXPECT_EQ(record->consumed, text.size() - 6);
}

TEST(Parser, LeapSecondOnlyInSecond59) {
  // Seven digits are taken as microseconds, so 1000000 and more runs past the second. Second 59
  // allows this up to 1999999, as room for a leap second; second 58 does not, and 2000000 is
  // refused even in second 59.
  EXPECT_TRUE(parse_record("00:59.1999999-0,E,0,", 0, kHour));
  EXPECT_TRUE(parse_record("00:59.1000000-0,E,0,", 0, kHour));
  EXPECT_FALSE(parse_record("00:58.1000000-0,E,0,", 0, kHour));
  EXPECT_FALSE(parse_record("00:59.2000000-0,E,0,", 0, kHour));
}

TEST(Parser, EventNames) {
  // Matching is case-sensitive, and a name without a kind of its own, even an empty one, becomes
  // Other and keeps its text.
  const std::vector<std::pair<std::string, EventName::Kind>> cases{
      {"EXCP", EventName::Kind::Excp},   {"TLOCK", EventName::Kind::Tlock},     {"CONN", EventName::Kind::Conn},
      {"SDBL", EventName::Kind::Sdbl},   {"DBMSSQL", EventName::Kind::Dbmssql}, {"ATTN", EventName::Kind::Attn},
      {"excp", EventName::Kind::Other},  {"CALL", EventName::Kind::Other},      {"", EventName::Kind::Other}};
  for (const auto& [text, kind] : cases) {
    const auto name = EventName::from_text(text);
    EXPECT_EQ(name.kind(), kind) << text;
    EXPECT_EQ(name.text(), text);
  }
}

struct Bad {
  const char* name;
  std::string text;
  RecordError::Kind kind;
  std::size_t position;
  std::string message;
};

class ParserBad : public testing::TestWithParam<Bad> {};

TEST_P(ParserBad, FailsWithPositionAndMessage) {
  const auto& c = GetParam();
  // Each text starts with two newlines and is parsed from position 2, so a position counted from
  // the record instead of the text would show as 0.
  auto record = parse_record(c.text, 2, kHour);
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().kind, c.kind);
  EXPECT_EQ(record.error().position, c.position);
  EXPECT_EQ(record.error().message, c.message);
}

using K = RecordError::Kind;
// Timestamp and Record errors give the start of the record, 2. Tokenizer errors give the start of
// the properties: 2 plus the 14 bytes of 00:00.0-5,E,0, is 16. The offset inside their message
// counts from there and names the start of the piece, not always the bad byte: in a=1,k\xff it is
// 4, the k. The time ends at the first hyphen, so 01:-1.0 is cut to 01: and lacks its dot.
// 4294967296 does not fit 32 bits, while 4294968 does and fails later, as a time.
INSTANTIATE_TEST_SUITE_P(
    Damaged, ParserBad,
    testing::Values(
        Bad{"NoDash", "\n\n00:00.0,CALL,0,", K::Timestamp, 2, "отсутствует разделитель `-` после времени"},
        Bad{"NoCommaAfterDuration", "\n\n00:00.0-5", K::Timestamp, 2, "отсутствует разделитель `,` после длительности"},
        Bad{"TimeNotUtf8", "\n\n0\xff:00.0-5,E,0,", K::Timestamp, 2, "временной префикс не UTF-8"},
        Bad{"DurationNotUtf8", "\n\n00:00.0-\xff,E,0,", K::Timestamp, 2, "длительность не UTF-8"},
        Bad{"NoColon", "\n\n0000.0-5,E,0,", K::Timestamp, 2, "no ':' in 0000.0"},
        Bad{"NoDot", "\n\n00:000-5,E,0,", K::Timestamp, 2, "no '.' in 00:000"},
        Bad{"BadMinute", "\n\nx1:00.0-5,E,0,", K::Timestamp, 2, "minute=x1"},
        Bad{"SignAloneMinute", "\n\n+:00.0-5,E,0,", K::Timestamp, 2, "minute=+"},
        Bad{"BadSecond", "\n\n01:-1.0-5,E,0,", K::Timestamp, 2, "no '.' in 01:"},
        Bad{"EmptySecond", "\n\n01:.0-5,E,0,", K::Timestamp, 2, "second="},
        Bad{"OverflowMicro", "\n\n01:00.4294967296-5,E,0,", K::Timestamp, 2, "microsec=4294967296"},
        Bad{"Minute60", "\n\n60:00.0-5,E,0,", K::Timestamp, 2, "hms_micro(60,0,0)"},
        Bad{"Second60", "\n\n00:60.0-5,E,0,", K::Timestamp, 2, "hms_micro(0,60,0)"},
        Bad{"HugeMicro", "\n\n00:59.4294968-5,E,0,", K::Timestamp, 2, "hms_micro(0,59,4294968)"},
        Bad{"BadDuration", "\n\n00:00.0-5s,E,0,", K::Timestamp, 2, "duration=5s"},
        Bad{"NoCommaAfterEvent", "\n\n00:00.0-5,EXCP", K::Record, 2, "no `,` after event name"},
        Bad{"EventNotUtf8", "\n\n00:00.0-5,\xc3,0,", K::Record, 2, "event name not UTF-8"},
        Bad{"NoCommaAfterLevel", "\n\n00:00.0-5,EXCP,0", K::Record, 2, "no `,` after level"},
        Bad{"LevelNotUtf8", "\n\n00:00.0-5,EXCP,\xe0,", K::Record, 2, "level not UTF-8"},
        // A bad byte anywhere in the header still gives the first failure in order.
        Bad{"BadMinuteBeforeEventNotUtf8", "\n\nx1:00.0-5,\xc3,0,", K::Timestamp, 2, "minute=x1"},
        Bad{"TimeNotUtf8AndNoLevel", "\n\n0\xff:00.0-5,E", K::Timestamp, 2, "временной префикс не UTF-8"},
        Bad{"EventNotUtf8AndNoCommaAfterLevel", "\n\n00:00.0-5,\xc3,0", K::Record, 2, "event name not UTF-8"},
        Bad{"BadDurationBeforeLevelNotUtf8", "\n\n00:00.0-5s,E,\xe0,", K::Timestamp, 2, "duration=5s"},
        Bad{"UnterminatedDoubleQuote", "\n\n00:00.0-5,E,0,a=1,Sql=\"abc", K::Tokenizer, 16,
            "unterminated quoted value (starting quote '\"' not closed)"},
        Bad{"UnterminatedApostrophe", "\n\n00:00.0-5,E,0,Sql='a''", K::Tokenizer, 16,
            "unterminated quoted value (starting quote '\\'' not closed)"},
        Bad{"KeyNotUtf8", "\n\n00:00.0-5,E,0,a=1,k\xff=1", K::Tokenizer, 16, "invalid byte sequence (not UTF-8) at offset 4"},
        Bad{"ValueNotUtf8", "\n\n00:00.0-5,E,0,a=1,k=\xff", K::Tokenizer, 16, "invalid byte sequence (not UTF-8) at offset 6"},
        Bad{"QuotedValueNotUtf8", "\n\n00:00.0-5,E,0,k='a''b\xff'", K::Tokenizer, 16,
            "invalid byte sequence (not UTF-8) at offset 5"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Parser, UnterminatedValueParsesOnceTheRestArrives) {
  // One record serves every try, as in the stream: nothing of an earlier
  // record or try stays in it.
  parser::TechlogRecord record;
  // Leaves a repeated key, a bare token and an x in the record, which the later parse would show
  // if it did not clear them.
  ASSERT_TRUE(parser::parse_record_into("00:00.0-1,CALL,0,a=1,a=2,tok,x=0\n", 0, kHour, record));
  const std::string whole = "00:00.0-5,E,0,Sql='SELECT\n1',x=2\n";
  // Twenty bytes end just after the S of SELECT, inside the quotes, as when the rest of a record
  // has not been read yet.
  const std::string cut = whole.substr(0, 20);
  auto partial = parser::parse_record_into(cut, 0, kHour, record);
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().kind, RecordError::Kind::Tokenizer);
  ASSERT_TRUE(parser::parse_record_into(whole, 0, kHour, record));
  EXPECT_EQ(listed(record.props), (std::vector<std::pair<std::string, std::string>>{{"Sql", "SELECT\n1"}, {"x", "2"}}));
  EXPECT_TRUE(record.positional_tokens.empty());
  EXPECT_EQ(record.event_name.text(), "E");
  EXPECT_EQ(record.consumed, whole.size() - 1);
}

TEST(Parser, ErrorTextsNameTheOffset) {
  const RecordError timestamp_error{RecordError::Kind::Timestamp, 7, "minute=x"};
  // A Timestamp error puts a second phrase before its message; the other two kinds give the
  // message straight after the offset.
  EXPECT_EQ(timestamp_error.to_string(), "invalid timestamp at offset 7: invalid timestamp inside record: minute=x");
  EXPECT_EQ((RecordError{RecordError::Kind::Record, 3, "no `,` after level"}.to_string()),
            "invalid record at offset 3: no `,` after level");
  EXPECT_EQ((RecordError{RecordError::Kind::Tokenizer, 0, "m"}.to_string()), "tokenizer failure at offset 0: m");
}

}  // namespace
