/*
 * Checks the helpers shared by the log tools: the readers of call arguments, the event filter, the
 * search for mentions of an object, the collector of the newest records and the JSON of a scan
 * summary. The argument readers take parsed JSON and return a value or an `RpcError`, and most
 * refusals go through `expect_invalid_args`, which compares the fixed part of the error in one
 * place. The filter and collector tests build their records in memory with `record_at`, so no log
 * directory is needed. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/args.hpp"
#include "tools/filters.hpp"
#include "tools/newest_records.hpp"
#include "tools/scanned.hpp"

namespace qel_eventlog_server::tools {
namespace {

using format::LogLevel;
using qel_base::json::Value;

// The result is dereferenced without a check, so the text must be valid JSON; bad values are
// tested as valid JSON of the wrong type or content.
Value tools_args_parse(const std::string& text) { return *qel_base::json::parse(text); }

// Argument refusals share code, message and `qel_code` and carry no technical details; only the
// text for the user tells them apart.
void expect_invalid_args(const jsonrpc::RpcError& error, const std::string& human) {
  EXPECT_EQ(error.code, -32602);
  EXPECT_EQ(error.message, "Invalid params");
  EXPECT_EQ(error.qel_code, "QEL_E_INVALID_ARGS");
  EXPECT_EQ(error.human_message, human);
  EXPECT_FALSE(error.technical_details);
}

// Dereferenced unchecked, so the parts must form a real date and time.
format::NaiveDateTime at(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s) {
  return *format::make_datetime(y, mo, d, h, mi, s);
}

TEST(ToolArgs, NotInitialisedIsRefused) {
  const auto r = require_eventlog_path(std::nullopt);
  ASSERT_FALSE(r);
  expect_invalid_args(r.error(), "tools/call: сервер не инициализирован (нужен initialize._meta.qel_config).");
}

TEST(ToolArgs, TextArgumentsAreLenient) {
  // Texts come back untouched, with their outer spaces, and an empty text counts as present. A
  // value of another type is treated like an absent one instead of being an error, and names are
  // case-sensitive, so `S` does not find `s`.
  const auto args = tools_args_parse(R"({"s":" Иван ","e":"","n":5,"z":null,"a":["x"],"o":{}})");
  EXPECT_EQ(text_arg(args, "s"), " Иван ");
  EXPECT_EQ(text_arg(args, "e"), "");
  for (const auto* name : {"n", "z", "a", "o", "missing", "S"}) EXPECT_FALSE(text_arg(args, name)) << name;
  // Arguments that are not an object behave as if no argument had been given, which is an error
  // only for the required reader.
  for (const auto& not_object : {tools_args_parse("null"), tools_args_parse(R"(["s"])")}) {
    EXPECT_FALSE(text_arg(not_object, "s"));
    const auto missing = required_text_arg(not_object, "user");
    ASSERT_FALSE(missing);
    expect_invalid_args(missing.error(), "Аргумент `user` обязателен (string).");
  }
  // Required means present as a string; an empty one passes, and what it matches is left to the
  // filter.
  EXPECT_EQ(required_text_arg(args, "e"), "");
}

TEST(ToolArgs, DatetimeBounds) {
  struct Case {
    std::string json;
    std::string failure;  // empty: accepted
  };
  // One accepted form, and the refusals name the first obstacle: a date alone or a time without
  // seconds ends too early, while a zone or a fraction is left over at the end. In the month, `x3`
  // is an invalid character but `0x` is out of range. Real calendar rules apply: 29 February is
  // refused for 2023, which is no leap year.
  const std::vector<Case> cases = {
      {R"("2024-03-01T08:00:00")", ""},
      {R"("2024-03-01")", "premature end of input"},
      {R"("2024-03-01T08:00")", "premature end of input"},
      {R"("2024-03-01T08:00:00Z")", "trailing input"},
      {R"("2024-03-01T08:00:00.5")", "trailing input"},
      {R"("2024-03-01T08:00:00+03:00")", "trailing input"},
      {R"("2024-03-01 08:00:00")", "input contains invalid characters"},
      {R"("2024-x3-01T08:00:00")", "input contains invalid characters"},
      {R"("2024-0x-01T08:00:00")", "input is out of range"},
      {R"("2024-13-01T08:00:00")", "input is out of range"},
      {R"("2024-03-01T24:00:00")", "input is out of range"},
      {R"("2023-02-29T08:00:00")", "input is out of range"},
      {R"("2024-02-30T00:00:00")", "input is out of range"},
  };
  for (const auto& c : cases) {
    // The case text is spliced in as raw JSON, so the quotes inside the cases are part of the
    // value.
    const auto r = datetime_arg(tools_args_parse(R"({"from":)" + c.json + "}"), "from");
    if (c.failure.empty()) {
      ASSERT_TRUE(r) << c.json;
      EXPECT_EQ(*r, at(2024, 3, 1, 8, 0, 0));
    } else {
      ASSERT_FALSE(r) << c.json;
      expect_invalid_args(r.error(), "`from` ожидается в формате YYYY-MM-DDTHH:MM:SS: " + c.failure);
    }
  }
  const auto to = datetime_arg(tools_args_parse(R"({"to":"x"})"), "to");
  ASSERT_FALSE(to);
  EXPECT_TRUE(to.error().human_message.starts_with("`to` ожидается"));
  // A number or null in place of a text means that no bound was given. There are two layers to
  // check: `r` tells that the call succeeded, `*r` whether a bound is present.
  for (const auto* json : {R"({"from":20240301})", R"({"from":null})", "{}"}) {
    const auto r = datetime_arg(tools_args_parse(json), "from");
    ASSERT_TRUE(r) << json;
    EXPECT_FALSE(*r) << json;
  }
}

TEST(ToolArgs, Limit) {
  const std::string bad = "Аргумент `limit` ожидается как неотрицательное целое.";
  struct Case {
    std::string json;
    // Zero can serve as the mark because it is itself refused as a limit.
    std::uint64_t value;  // 0: refused with `error`
    std::string error;
  };
  // An absent limit gives 100, and anything above 10000 is cut to 10000 without an error, even
  // integers that no longer fit 64 bits. The written form matters too: `1.0` is refused although
  // it is whole. Null is refused here, while for dates and levels it means absent.
  const std::vector<Case> cases = {
      {"{}", 100, ""},           {R"({"limit":1})", 1, ""},
      {R"({"limit":10000})", 10000, ""}, {R"({"limit":15000})", 10000, ""},
      {R"({"limit":18446744073709551615})", 10000, ""},
      {R"({"limit":18446744073709551616})", 10000, ""},  // past 2^64: still cut to the maximum
      {R"({"limit":123456789012345678901234567890})", 10000, ""},
      {R"({"limit":0})", 0, "Аргумент `limit` должен быть > 0."},
      {R"({"limit":-1})", 0, bad},       {R"({"limit":2.5})", 0, bad},
      {R"({"limit":1.0})", 0, bad},      {R"({"limit":"5"})", 0, bad},
      {R"({"limit":true})", 0, bad},     {R"({"limit":null})", 0, bad},
      {R"({"limit":[5]})", 0, bad},
  };
  for (const auto& c : cases) {
    const auto r = limit_arg(tools_args_parse(c.json));
    if (c.value != 0) {
      ASSERT_TRUE(r) << c.json;
      EXPECT_EQ(*r, c.value) << c.json;
    } else {
      ASSERT_FALSE(r) << c.json;
      expect_invalid_args(r.error(), c.error);
    }
  }
}

// `quoted` goes into the message as it stands, so the tests can see whether the reader trimmed or
// rewrote the offending value.
std::string level_error(const std::string& quoted) {
  return "Аргумент `log_level`: непонятное значение `" + quoted +
         "`. Допустимые: Information, Error, Warning, Note (можно по-русски: Информация, Ошибка, Предупреждение, "
         "Примечание). Допускается список, например [\"Error\",\"Warning\"].";
}

TEST(ToolArgs, LogLevels) {
  struct Case {
    std::string json;
    std::optional<LogLevels> levels;
  };
  // No level filter is an empty optional, which differs from an empty list. Case and outer spaces
  // are ignored, English and Russian words are equal, and repeats collapse: `Примечание`, `info`,
  // `Warning`, `INFORMATION` are four words but three levels.
  const std::vector<Case> accepted = {
      {"{}", std::nullopt},
      {R"({"log_level":null})", std::nullopt},
      {R"({"log_level":["Error"," error ","ОШИБКА"]})", LogLevels{LogLevel::Error}},
      {R"({"log_level":"warn"})", LogLevels{LogLevel::Warning}},
      {R"({"log_level":["Примечание","info","Warning","INFORMATION"]})",
       LogLevels{LogLevel::Note, LogLevel::Information, LogLevel::Warning}},
      {R"({"log_level":["предупреждения","информационное"]})", LogLevels{LogLevel::Warning, LogLevel::Information}},
  };
  for (const auto& c : accepted) {
    const auto r = parse_log_levels(tools_args_parse(c.json));
    ASSERT_TRUE(r) << c.json;
    EXPECT_EQ(*r, c.levels) << c.json;
  }
  // One bad member refuses the whole list, even next to a valid `Error`. A text is quoted with its
  // spaces, other values as compact JSON. An empty list is an error of its own, so that it is not
  // taken for no filter.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"log_level":["Fatal"]})", level_error("Fatal")},
      {R"({"log_level":" Fatal "})", level_error(" Fatal ")},
      {R"({"log_level":[5]})", level_error("5")},
      {R"({"log_level":["Error",{"a":1}]})", level_error(R"({"a":1})")},
      {R"({"log_level":true})", level_error("true")},
      {R"({"log_level":[""]})", level_error("")},
      {R"({"log_level":[]})",
       "Аргумент `log_level`: список пуст. Укажите хотя бы один уровень или не передавайте аргумент вовсе."},
  };
  for (const auto& [json, human] : refused) {
    const auto r = parse_log_levels(tools_args_parse(json));
    ASSERT_FALSE(r) << json;
    expect_invalid_args(r.error(), human);
  }
}

TEST(ToolArgs, ObjectId) {
  const std::string uuid = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
  // Four spellings lead to the same lower-case, hyphenated form, the one that `mentions_object` is
  // later given to compare with.
  for (const auto* text : {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "3f2504e04f8911d39a0c0305e82c3301",
                           "{3f2504e0-4f89-11d3-9a0c-0305e82c3301}", "urn:uuid:3F2504E0-4F89-11D3-9A0C-0305E82C3301"}) {
    const auto r = object_id_arg(Value{{"object_id", text}}, UuidMessage::WithForm);
    ASSERT_TRUE(r) << text;
    EXPECT_EQ(*r, uuid);
  }
  // Near misses, in order: a leading space, a last group one digit short, a hyphen moved one place
  // to the left, the `urn:uuid:` prefix in capitals, and a letter that is not hexadecimal. The
  // message repeats the text unchanged; `UuidMessage` only decides whether the expected form is
  // described.
  for (const auto* text : {" 3f2504e0-4f89-11d3-9a0c-0305e82c3301", "3f2504e0-4f89-11d3-9a0c-0305e82c330",
                           "3f2504e-04f89-11d3-9a0c-0305e82c3301", "URN:UUID:3f2504e0-4f89-11d3-9a0c-0305e82c3301",
                           "3g2504e0-4f89-11d3-9a0c-0305e82c3301"}) {
    const Value args{{"object_id", text}};
    const auto with_form = object_id_arg(args, UuidMessage::WithForm);
    ASSERT_FALSE(with_form) << text;
    expect_invalid_args(with_form.error(),
                        std::string("`object_id` ожидается как UUID (8-4-4-4-12 hex), получено: ") + text);
    const auto plain = object_id_arg(args, UuidMessage::Plain);
    ASSERT_FALSE(plain);
    expect_invalid_args(plain.error(), std::string("`object_id` ожидается как UUID, получено: ") + text);
  }
  // A value that is not a string is reported as a missing argument, not as a malformed UUID.
  const auto number = object_id_arg(tools_args_parse(R"({"object_id":12345})"), UuidMessage::WithForm);
  ASSERT_FALSE(number);
  expect_invalid_args(number.error(), "Аргумент `object_id` обязателен (string).");
}

TEST(ToolArgs, StepError) {
  expect_invalid_args(step_error("Неделя"),
                      "Аргумент `step`: непонятное значение `Неделя`. Допустимые: 10min, hour, day (можно по-русски: "
                      "10 минут, час, день).");
}

// Sets only the time and the comment. The other fields keep their defaults, which is what makes a
// record with absent fields for the filter tests.
format::EventlogRecord record_at(format::NaiveDateTime when, std::string comment = "") {
  format::EventlogRecord r;
  r.datetime = when;
  r.comment = std::move(comment);
  return r;
}

TEST(EventFilterTest, EachCriterionAndAbsentFields) {
  auto full = record_at(at(2024, 3, 1, 10, 0, 0));
  full.log_level = LogLevel::Error;
  full.user = "Иванов";
  full.event_type = "_$InfoBase$_.DBConfigExtensionUpdate";
  full.metadata = "Справочник.Клиенты";
  full.metadata_uuid = "8f2b0000-1111-2222-3333-444455556666";
  full.computer = "Склад";
  // Has the same time as `full`, so the period criteria decide both records alike; the other
  // criteria meet absent fields and must reject it.
  const auto bare = record_at(at(2024, 3, 1, 10, 0, 0));

  struct Case {
    const char* what;
    EventFilter filter;
    bool full_matches;
    bool bare_matches;
  };
  // An unset criterion accepts everything, but an empty text is a criterion that nothing here
  // meets. User, metadata and workstation are compared whole and without regard to case, while the
  // event type may be a part of the name. Both ends of the period are inclusive: 10:00:00 passes
  // `from` 10:00:00 and fails 10:00:01. A period with its ends swapped matches nothing and is no
  // error.
  const std::vector<Case> cases = {
      {"nothing set", {}, true, true},
      {"level", {.log_levels = LogLevels{LogLevel::Warning, LogLevel::Error}}, true, false},
      {"other level", {.log_levels = LogLevels{LogLevel::Warning}}, false, false},
      {"user whole", {.user = "Иванов"}, true, false},
      {"user part", {.user = "Иван"}, false, false},
      {"user empty text", {.user = ""}, false, false},
      {"user in any letter case", {.user = "иВАНОВ"}, true, false},
      {"from inclusive", {.from = at(2024, 3, 1, 10, 0, 0)}, true, true},
      {"from later", {.from = at(2024, 3, 1, 10, 0, 1)}, false, false},
      {"to inclusive", {.to = at(2024, 3, 1, 10, 0, 0)}, true, true},
      {"from after to", {.from = at(2024, 3, 2, 0, 0, 0), .to = at(2024, 3, 1, 0, 0, 0)}, false, false},
      {"event type", {.event_type = "DBConfigExtension"}, true, false},
      {"metadata name", {.metadata = "справочник.клиенты"}, true, false},
      {"metadata part", {.metadata = "Клиенты"}, false, false},
      {"metadata never by uuid", {.metadata = "8f2b0000-1111-2222-3333-444455556666"}, false, false},
      {"metadata empty text", {.metadata = ""}, false, false},
      {"workstation", {.workstation = "склад"}, true, false},
      {"workstation part", {.workstation = "Скл"}, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.filter.matches(full), c.full_matches) << c.what;
    EXPECT_EQ(c.filter.matches(bare), c.bare_matches) << c.what;
  }
}

TEST(MentionsObject, UuidFieldAndTexts) {
  // The id must be passed in lower case with hyphens. The UUID field is compared exactly, so upper
  // case there does not match, whereas comment, data and presentation are searched regardless of
  // case. The form without hyphens is not found in texts.
  const std::string u = "8f2b0000-1111-2222-3333-444455556666";
  auto by_uuid = record_at({});
  by_uuid.metadata_uuid = u;
  auto upper_uuid_only = record_at({});
  upper_uuid_only.metadata_uuid = "8F2B0000-1111-2222-3333-444455556666";
  auto in_comment = record_at({}, "Ссылка 8F2B0000-1111-2222-3333-444455556666 изменена");
  auto in_data = record_at({});
  in_data.data = "{\"R\",8f2b0000-1111-2222-3333-444455556666}";
  auto in_presentation = record_at({});
  in_presentation.data_presentation = "Клиент (8F2B0000-1111-2222-3333-444455556666)";
  auto without_hyphens = record_at({});
  without_hyphens.data = "{\"R\",8f2b0000111122223333444455556666}";

  EXPECT_TRUE(mentions_object(by_uuid, u));
  EXPECT_FALSE(mentions_object(upper_uuid_only, u));
  EXPECT_TRUE(mentions_object(in_comment, u));
  EXPECT_TRUE(mentions_object(in_data, u));
  EXPECT_TRUE(mentions_object(in_presentation, u));
  EXPECT_FALSE(mentions_object(without_hyphens, u));
  EXPECT_EQ(in_comment.comment, "Ссылка 8F2B0000-1111-2222-3333-444455556666 изменена");  // not lowered in place
}

TEST(NewestRecordsTest, KeepsNewestStableAndCountsAll) {
  NewestRecords collector(2);
  // With room for two, `c` (11:00) pushes out `a` (10:00), then `d` (12:00) pushes out `c`. `b`
  // and `d` have equal times and stay in the order in which they were offered.
  const std::vector<std::pair<unsigned, std::string>> offered = {{10, "a"}, {12, "b"}, {11, "c"}, {12, "d"}};
  for (const auto& [hour, tag] : offered) {
    collector.offer(record_at(at(2024, 3, 1, hour, 0, 0), tag));
    // `wants_more` turns false once as many records were offered as there is room for, here after
    // the second. Later offers are still counted and can still replace older ones.
    EXPECT_EQ(collector.wants_more(), collector.total() < 2);
  }
  EXPECT_EQ(collector.total(), 4u);
  // `finish` takes the collector as an rvalue and uses it up, so `total` has to be read before.
  const auto kept = std::move(collector).finish();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].comment, "b");
  EXPECT_EQ(kept[1].comment, "d");
}

TEST(NewestRecordsTest, BoundedAndOrderedOverManyOffers) {
  NewestRecords collector(3);
  // Minutes are `i % 7` and seconds `i`, so the times jump back and forth. The latest have minute
  // 6, that is `i` = 6, 13, 20, 27, 34, 41, 48, and the last three of these must remain.
  for (unsigned i = 0; i < 50; ++i) collector.offer(record_at(at(2024, 3, 1, 0, i % 7, i), std::to_string(i)));
  const auto kept = std::move(collector).finish();
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].comment, "48");  // 00:06:48
  EXPECT_EQ(kept[1].comment, "41");
  EXPECT_EQ(kept[2].comment, "34");
}

TEST(ScannedJson, DropsFractionAndWritesNull) {
  ScanSummary summary;
  summary.files = 2;
  // The fraction is just short of a full second, so rounding would show 08:00:01; the expected
  // text proves that it is cut. The end that is not set is written as null and not left out.
  summary.scanned_from = format::NaiveDateTime{at(2024, 3, 1, 8, 0, 0).seconds, 999'000'000};
  EXPECT_EQ(qel_base::json::write_compact(scanned_json(summary)),
            R"({"files":2,"from":"2024-03-01T08:00:00","to":null})");
}

}  // namespace
}  // namespace qel_eventlog_server::tools
