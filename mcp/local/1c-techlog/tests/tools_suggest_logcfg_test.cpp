// The logcfg.xml proposal: scenario blocks, the exact text, argument refusals
// and the escaping of values that come from outside.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_child.hpp"
#include "qel_base/json.hpp"
#include "tools/suggest_logcfg.hpp"

namespace qel_techlog_server {
namespace {

using tool_table::ToolContext;
using tool_table::ToolResult;
using tool_table::Value;

// A parse failure is recorded as a non-fatal expectation, and the tool then runs on a default
// Value. A typo in a test's JSON therefore shows up with its text instead of dereferencing an
// empty result.
ToolResult call(const std::string& arguments_json) {
  auto arguments = qel_base::json::parse(arguments_json);
  EXPECT_TRUE(arguments) << arguments_json;
  return tools::suggest_logcfg::suggest_logcfg(ToolContext{}, arguments ? *arguments : Value());
}

// Both parts are spliced in as raw JSON text without escaping. `rest` must therefore start with a
// comma and hold complete members, as in `,"history_hours":6`; left empty, the request carries
// just the scenario and the fixed version.
std::string with_version(const std::string& scenario, const std::string& rest = "") {
  return R"({"scenario":")" + scenario + R"(","platform_version":"8.3.24.1467")" + rest + "}";
}

// Ties the `events` list to the XML: the names must come back in order, and the document must hold
// as many event blocks as there are names.
TEST(SuggestLogcfg, EveryScenarioListsItsEventsInBlockOrder) {
  struct Case {
    std::string arguments;
    std::vector<std::string> events;
  };
  // The exception_hunt row passes `custom_events` to show that only the custom scenario uses them:
  // IGNORED appears nowhere in the expected list. The custom row shows that names are taken as
  // given: the duplicate DBPOSTGRS yields two blocks, dbmssql keeps its lower case, and A<B is
  // listed unescaped.
  const std::vector<Case> cases = {
      {with_version("slow_documents"), {"EXCP", "SDBL", "TLOCK"}},
      {with_version("blocking_diagnostics"), {"TLOCK", "TTIMEOUT", "SDBL"}},
      {with_version("exception_hunt", R"(,"custom_events":["IGNORED"])"), {"EXCP", "ATTN"}},
      {with_version("audit_user_activity"), {"CONN", "DBMSSQL", "SDBL"}},
      {with_version("performance_calls"), {"CALL", "SDBL", "DBMSSQL", "TLOCK", "TTIMEOUT", "TDEADLOCK"}},
      {with_version("custom", R"(,"custom_events":["DBPOSTGRS","DBPOSTGRS","dbmssql","A<B"])"),
       {"DBPOSTGRS", "DBPOSTGRS", "dbmssql", "A<B"}},
  };
  for (const auto& c : cases) {
    const auto result = call(c.arguments);
    ASSERT_TRUE(result) << c.arguments << ": " << result.error().human_message;
    EXPECT_EQ(result->at("events"), Value(c.events)) << c.arguments;
    EXPECT_EQ(result->at("platform_version"), "8.3.24.1467");
    // The reference points into the string held by `result`, so it is valid only while `result` is
    // alive and unchanged.
    const auto& xml = result->at("logcfg_xml").get_ref<const std::string&>();
    std::size_t blocks = 0;
    // Searching from at + 1 steps past the match just counted. Closing tags do not match because
    // of their slash, so each block counts once.
    for (auto at = xml.find("<event>"); at != std::string::npos; at = xml.find("<event>", at + 1)) ++blocks;
    EXPECT_EQ(blocks, c.events.size()) << c.arguments;
    EXPECT_TRUE(xml.ends_with("        <property name=\"all\"/>\n    </log>\n</config>\n")) << xml;
  }
}

// Compares the whole document, so indentation, element order and the final newline are all part of
// the contract. The custom filter is repeated in every block, after the scenario's own conditions,
// and EXCP is the one block here without a duration threshold.
TEST(SuggestLogcfg, SlowDocumentsWithAFilterIsTheExactText) {
  const auto result = call(with_version("slow_documents", R"(,"custom_filters":{"p:processName":"rphost"})"));
  ASSERT_TRUE(result) << result.error().human_message;
  EXPECT_EQ(result->at("scenario"), "slow_documents");
  // No location was given, so the placeholder text is written, and its angle brackets are escaped
  // like those of any other value. The history of 24 is likewise the default.
  EXPECT_EQ(result->at("logcfg_xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- Сгенерировано MCP `1c-techlog` `suggest_logcfg`: scenario=slow_documents, "
            "platform_version=8.3.24.1467 -->\n"
            "<config xmlns=\"http://v8.1c.ru/v8/tech-log\">\n"
            "    <log location=\"&lt;ЗАМЕНИТЕ_НА_ВАШ_ПУТЬ&gt;\" history=\"24\">\n"
            "        <event>\n"
            "            <eq property=\"name\" value=\"EXCP\"/>\n"
            "            <eq property=\"p:processName\" value=\"rphost\"/>\n"
            "        </event>\n"
            "        <event>\n"
            "            <eq property=\"name\" value=\"SDBL\"/>\n"
            "            <ge property=\"duration\" value=\"1000000\"/>\n"
            "            <eq property=\"p:processName\" value=\"rphost\"/>\n"
            "        </event>\n"
            "        <event>\n"
            "            <eq property=\"name\" value=\"TLOCK\"/>\n"
            "            <ge property=\"duration\" value=\"1000000\"/>\n"
            "            <eq property=\"p:processName\" value=\"rphost\"/>\n"
            "        </event>\n"
            "        <property name=\"all\"/>\n"
            "    </log>\n"
            "</config>\n");
  // Pins the answer to four members: scenario, platform_version, events and logcfg_xml. Adding a
  // member means updating this check and the one in the program test.
  EXPECT_EQ(result->size(), 4U);
}

TEST(SuggestLogcfg, PerformanceCallsWithLocationAndHoursIsTheExactText) {
  // Inside the raw literals the doubled backslashes are JSON escapes, so the tool receives
  // C:\1C\logs & co. The expected text below doubles them again only because it is an ordinary C++
  // literal; in the XML they are single and just the ampersand changes.
  const auto result = call(R"({"scenario":"performance_calls","platform_version":"8.5.1.100",)"
                           R"("log_location":"C:\\1C\\logs & co","history_hours":6,)"
                           R"("custom_filters":{"t:applicationName":"Designer","duration":"0"}})");
  ASSERT_TRUE(result) << result.error().human_message;
  // The filters were sent as t:applicationName, then duration, but are expected in name order,
  // duration first. A filter on a property the scenario already tests is added and replaces
  // nothing: the SDBL block holds both ge 5000000 and eq 0 for duration.
  auto block = [](const std::string& conditions) {
    return "        <event>\n" + conditions + "            <eq property=\"duration\" value=\"0\"/>\n" +
           "            <eq property=\"t:applicationName\" value=\"Designer\"/>\n" + "        </event>\n";
  };
  auto name = [](const std::string& event) { return "            <eq property=\"name\" value=\"" + event + "\"/>\n"; };
  // Only SDBL, DBMSSQL and TLOCK carry this threshold. CALL has a process condition in its place,
  // while TTIMEOUT and TDEADLOCK have nothing but their name before the filters.
  const std::string five_seconds = "            <ge property=\"duration\" value=\"5000000\"/>\n";
  EXPECT_EQ(result->at("logcfg_xml"),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<!-- Сгенерировано MCP `1c-techlog` `suggest_logcfg`: scenario=performance_calls, "
            "platform_version=8.5.1.100 -->\n"
            "<config xmlns=\"http://v8.1c.ru/v8/tech-log\">\n"
            "    <log location=\"C:\\1C\\logs &amp; co\" history=\"6\">\n" +
                block(name("CALL") + "            <eq property=\"process\" value=\"rphost\"/>\n") +
                block(name("SDBL") + five_seconds) + block(name("DBMSSQL") + five_seconds) +
                block(name("TLOCK") + five_seconds) + block(name("TTIMEOUT")) + block(name("TDEADLOCK")) +
                "        <property name=\"all\"/>\n"
                "    </log>\n"
                "</config>\n");
}

// Feeds text that would close an attribute or open an element through each free-form input: event
// name, location, filter name and filter value. All of it must stay inside the attribute it was
// written to.
TEST(SuggestLogcfg, HostileValuesCannotChangeTheDocument) {
  const auto result = call(with_version(
      "custom", R"(,"custom_events":["X\"/><dump location=\"/tmp'"],)"
                R"("log_location":"\" history=\"1\"><!--&",)"
                R"("custom_filters":{"a\"/><b x='":"</event></log><evil>&amp;"})"));
  ASSERT_TRUE(result) << result.error().human_message;
  const auto& xml = result->at("logcfg_xml").get_ref<const std::string&>();
  // The history="1" inside the location remains plain text, and the real attribute after it still
  // has the default of 24.
  EXPECT_NE(xml.find("    <log location=\"&quot; history=&quot;1&quot;&gt;&lt;!--&amp;\" history=\"24\">\n"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find("            <eq property=\"name\" value=\"X&quot;/&gt;&lt;dump location=&quot;/tmp&apos;\"/>\n"),
            std::string::npos)
      << xml;
  // The filter value already contains &amp; and must come out as &amp;amp;. Input is treated as
  // raw text, so an entity in it is escaped again and a reader of the XML gets back exactly what
  // was sent.
  EXPECT_NE(xml.find("            <eq property=\"a&quot;/&gt;&lt;b x=&apos;\" "
                     "value=\"&lt;/event&gt;&lt;/log&gt;&lt;evil&gt;&amp;amp;\"/>\n"),
            std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("<dump"), std::string::npos);
  EXPECT_EQ(xml.find("<evil"), std::string::npos);
  // The list returned to the caller keeps the raw name; escaping applies to the XML text alone.
  EXPECT_EQ(result->at("events"), (Value{"X\"/><dump location=\"/tmp'"}));
}

TEST(SuggestLogcfg, EscapingAndCommentSafety) {
  using tools::suggest_logcfg::comment_safe;
  using tools::suggest_logcfg::xml_escape;
  // Five characters are replaced and the backslash is left alone, so Windows paths stay readable.
  // The ampersands of the inserted entities must not be escaped a second time: < gives &lt;, not
  // &amp;lt;.
  EXPECT_EQ(xml_escape(R"(a&b<c>d"e'f\g)"), "a&amp;b&lt;c&gt;d&quot;e&apos;f\\g");
  EXPECT_EQ(xml_escape("tab\there"), "tab\there");
  EXPECT_EQ(comment_safe("a--b---c----"), "a- -b- --c- -- -");
  EXPECT_EQ(comment_safe("8.3.24"), "8.3.24");
}

// Accepts 8, then a single digit from 3 to 9, then one or two further numeric parts. 8.10.1 fails
// on its two-digit second part, 8.3 for having too few parts and 8.3.24.1.2 for having too many.
TEST(SuggestLogcfg, PlatformVersionForm) {
  for (const char* good : {"8.3.24", "8.5.1.100", "8.9.0", "8.3.24.1467"}) {
    const auto result = call(R"({"scenario":"exception_hunt","platform_version":")" + std::string(good) + "\"}");
    ASSERT_TRUE(result) << good;
    EXPECT_EQ(result->at("platform_version"), good);
  }
  for (const char* bad : {"8.2.19", "8.10.1", "8.3", "8.3.24.", "8.3.24.1.2", "8.3.x", " 8.3.24", "8.3.24\\n",
                          "8.3.\u0661\u0662", "8..24", "9.3.24", "8.3.24.-1", ""}) {
    const auto result = call(R"({"scenario":"exception_hunt","platform_version":")" + std::string(bad) + "\"}");
    ASSERT_FALSE(result) << bad;
    // The message quotes the value after JSON decoding, so the expected text has to be decoded the
    // same way; otherwise the newline case would compare a backslash and an n with a line break.
    const auto given = qel_base::json::parse("\"" + std::string(bad) + "\"")->get<std::string>();
    EXPECT_EQ(result.error().human_message,
              "`platform_version` должна соответствовать формату `8.N.NN` или `8.N.NN.NNNN`, N от 3 до 9 (получили `" +
                  given + "`). 8.2/7.7 — out of scope MVP, см. `docs/22-compatibility-matrix.md`.")
        << bad;
  }
}

TEST(SuggestLogcfg, HistoryHoursRange) {
  const std::string out_of_range = "`history_hours` должно быть в диапазоне 1..=168 (получили ";
  const std::string not_integer = "Аргумент `history_hours` должен быть положительным целым.";
  struct Case {
    std::string value;
    std::string history_or_error;
  };
  // Null means the default of 24. 5000000000 does not fit in 32 bits and is reported as the cap
  // 4294967295; wrapping round would have shown 705032704. A negative number counts as a wrong
  // type, not as out of range, and 24.0 and 1e1 are refused because they are written as
  // floating-point numbers although their values are whole.
  const std::vector<Case> cases = {
      {"1", "history=\"1\""},
      {"168", "history=\"168\""},
      {"null", "history=\"24\""},
      {"0", out_of_range + "0)."},
      {"169", out_of_range + "169)."},
      {"5000000000", out_of_range + "4294967295)."},
      {"-1", not_integer},
      {"24.5", not_integer},
      {"24.0", not_integer},
      {"1e1", not_integer},
      {"\"24\"", not_integer},
      {"true", not_integer},
  };
  for (const auto& c : cases) {
    const auto result = call(with_version("exception_hunt", R"(,"history_hours":)" + c.value));
    // The prefix selects the expected outcome: a row starting with history= must succeed and
    // contain that attribute, and any other row is the full error text.
    if (c.history_or_error.starts_with("history=")) {
      ASSERT_TRUE(result) << c.value;
      EXPECT_NE(result->at("logcfg_xml").get_ref<const std::string&>().find(c.history_or_error), std::string::npos);
    } else {
      ASSERT_FALSE(result) << c.value;
      EXPECT_EQ(result.error().human_message, c.history_or_error) << c.value;
    }
  }
}

TEST(SuggestLogcfg, RefusalsInCheckingOrder) {
  const std::string scenarios =
      "slow_documents, blocking_diagnostics, exception_hunt, audit_user_activity, performance_calls, custom";
  struct Case {
    std::string arguments;
    std::string message;
  };
  // Several rows break two rules at once to fix which is reported. An empty filter name with a
  // numeric value yields the value message, and history_hours 0 without custom_events yields the
  // range message. Event names are validated even for exception_hunt, which does not use them.
  // Null is a type error for platform_version but counts as absent for custom_events, and an empty
  // custom_events array has its own message.
  const std::vector<Case> cases = {
      {"{}", "Аргумент `scenario` обязателен (непустая string)."},
      {"[]", "Аргумент `scenario` обязателен (непустая string)."},
      {R"({"scenario":""})", "Аргумент `scenario` обязателен (непустая string)."},
      {R"({"scenario":5})", "Аргумент `scenario` обязателен (непустая string)."},
      {R"({"scenario":"Custom","platform_version":"8.3.24"})",
       "Аргумент `scenario` должен быть одним из: " + scenarios + ". Получили: `Custom`."},
      {R"({"scenario":"custom"})",
       "Аргумент `platform_version` обязателен (string `8.N.NN` или `8.N.NN.NNNN`, N от 3 до 9)."},
      {R"({"scenario":"custom","platform_version":83})", "Аргумент `platform_version` должен быть string."},
      {R"({"scenario":"custom","platform_version":null})", "Аргумент `platform_version` должен быть string."},
      {with_version("exception_hunt", R"(,"custom_events":"EXCP")"),
       "Аргумент `custom_events` должен быть массивом строк или null."},
      {with_version("exception_hunt", R"(,"custom_events":["EXCP",5])"),
       "Элемент `custom_events[1]` должен быть непустой строкой."},
      {with_version("exception_hunt", R"(,"custom_events":["EXCP",""])"), "Элемент `custom_events[1]` пустой."},
      {with_version("exception_hunt", R"(,"custom_filters":[])"),
       "Аргумент `custom_filters` должен быть object (map property→value) или null."},
      {with_version("exception_hunt", R"(,"custom_filters":{"b":"x","a":1})"),
       "Значение `custom_filters[a]` должно быть строкой."},
      {with_version("exception_hunt", R"(,"custom_filters":{"":"x"})"),
       "Имя поля в `custom_filters` не может быть пустым."},
      {with_version("exception_hunt", R"(,"custom_filters":{"":1})"), "Значение `custom_filters[]` должно быть строкой."},
      {with_version("exception_hunt", R"(,"log_location":7)"), "Аргумент `log_location` должен быть строкой или null."},
      {with_version("custom"), "Сценарий `custom` требует непустой `custom_events` (массив имён событий 1С)."},
      {with_version("custom", R"(,"custom_events":null)"),
       "Сценарий `custom` требует непустой `custom_events` (массив имён событий 1С)."},
      {with_version("custom", R"(,"custom_events":[])"),
       "Сценарий `custom`: `custom_events` должен содержать хотя бы одно имя события."},
      {with_version("custom", R"(,"history_hours":0)"), "`history_hours` должно быть в диапазоне 1..=168 (получили 0)."},
  };
  for (const auto& c : cases) {
    const auto result = call(c.arguments);
    ASSERT_FALSE(result) << c.arguments;
    // -32602 is the JSON-RPC code for invalid params. It is the same for every refusal here, so
    // human_message alone tells the caller which argument was wrong.
    EXPECT_EQ(result.error().code, -32602) << c.arguments;
    EXPECT_EQ(result.error().message, "Invalid params");
    EXPECT_EQ(result.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(result.error().human_message, c.message) << c.arguments;
    EXPECT_FALSE(result.error().technical_details);
  }
}

// XML 1.0 has no way to write these characters, not even as a character reference, so escaping
// cannot help and the request is refused. The message names the argument and the code point.
TEST(SuggestLogcfg, CharactersXmlCannotHoldAreRefusedWithAClearText) {
  struct Case {
    std::string rest;
    std::string message;
  };
  const std::vector<Case> cases = {
      {R"(,"custom_filters":{"p:processName":"x\u0001y"})",
       "Значение `custom_filters[p:processName]` содержит символ U+0001, недопустимый в XML-файле logcfg.xml."},
      {R"(,"custom_filters":{"a\u001fb":"rphost"})",
       "Имя поля в `custom_filters` содержит символ U+001F, недопустимый в XML-файле logcfg.xml."},
      {R"(,"log_location":"C:\\logs\u0007")",
       "Аргумент `log_location` содержит символ U+0007, недопустимый в XML-файле logcfg.xml."},
      {R"(,"custom_events":["DBPOSTGRS","A\u0000"])",
       "Элемент `custom_events[1]` содержит символ U+0000, недопустимый в XML-файле logcfg.xml."},
      {R"(,"custom_events":["\uffff"])",
       "Элемент `custom_events[0]` содержит символ U+FFFF, недопустимый в XML-файле logcfg.xml."},
      {R"(,"custom_events":["A"],"log_location":"\u000b")",
       "Аргумент `log_location` содержит символ U+000B, недопустимый в XML-файле logcfg.xml."},
  };
  for (const auto& c : cases) {
    const auto result = call(with_version("custom", c.rest));
    // The streamed dump() is evaluated only when the assertion fails, which is exactly when
    // `result` holds a value to print.
    ASSERT_FALSE(result) << c.rest << "\n" << result->dump();
    EXPECT_EQ(result.error().qel_code, "QEL_E_INVALID_ARGS");
    EXPECT_EQ(result.error().human_message, c.message) << c.rest;
  }
  // Tab, line feed and carriage return are XML characters and pass.
  const auto allowed = call(with_version("custom", R"(,"custom_events":["A"],"custom_filters":{"k":"a\tb\nc\rd"})"));
  ASSERT_TRUE(allowed) << allowed.error().human_message;
}

TEST(SuggestLogcfg, OptionalArgumentsThatAddNothing) {
  const auto plain = call(with_version("exception_hunt"));
  ASSERT_TRUE(plain);
  // An empty location behaves like null and yields the placeholder, an explicit 24 equals the
  // default, and an unknown argument is ignored without an error.
  for (const char* rest : {R"(,"custom_filters":{})", R"(,"custom_filters":null)", R"(,"log_location":"")",
                           R"(,"log_location":null)", R"(,"history_hours":24)", R"(,"unknown":1)"}) {
    const auto result = call(with_version("exception_hunt", rest));
    ASSERT_TRUE(result) << rest;
    // Compares the complete answers, XML included, so an empty filter map may not leave even a
    // blank line behind.
    EXPECT_EQ(*result, *plain) << rest;
  }
}

// Calls the event step directly, because the tool itself refuses an unknown scenario earlier, with
// -32602. Reaching this step with one is the server's own fault, hence the internal error code
// -32603.
TEST(SuggestLogcfg, UnknownScenarioAtTheEventStepIsAnInternalError) {
  tools::suggest_logcfg::LogcfgRequest request;
  request.scenario = "mystery";
  const auto events = tools::suggest_logcfg::scenario_events(request);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().code, -32603);
  EXPECT_EQ(events.error().qel_code, "QEL_E_INTERNAL");
  EXPECT_EQ(events.error().human_message, "Внутренняя ошибка: неизвестный scenario `mystery` после валидации enum.");
}

// Runs the real server program with a single tools/call line and no initialize request before it;
// the call must still be answered, and with exactly one reply.
TEST(SuggestLogcfgProgram, AnswersWithoutInitialize) {
  const auto run = testing::run_server(
      R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"suggest_logcfg","arguments":)"
      R"({"scenario":"exception_hunt","platform_version":"8.3.24","log_location":"/var/log/1c"}}})"
      "\n");
  const auto replies = run.replies();
  ASSERT_EQ(replies.size(), 1U) << run.err;
  const auto& answer = replies[0].at("result").at("structuredContent");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(answer.at("events"), (Value{"EXCP", "ATTN"}));
  EXPECT_EQ(answer.at("scenario"), "exception_hunt");
  EXPECT_EQ(answer.at("platform_version"), "8.3.24");
  // The searched text runs from the log element into the first event block, so it also proves that
  // nothing is written between them.
  EXPECT_NE(answer.at("logcfg_xml").get_ref<const std::string&>().find(
                "    <log location=\"/var/log/1c\" history=\"24\">\n        <event>\n"),
            std::string::npos);
  EXPECT_EQ(answer.size(), 4U);
}

}  // namespace
}  // namespace qel_techlog_server
