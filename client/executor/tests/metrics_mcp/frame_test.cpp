// The frame both tools of qel-metrics share: the period rules, the local
// time and source texts, the errors of a call and the adapter's answers.
#include "metrics_mcp/common.hpp"
#include "metrics_mcp/rig.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace qel_executor::metrics_mcp::testing {
namespace {

// The fixed present moment, in Unix seconds, that parse_period gets, so that expected periods are
// plain arithmetic.
constexpr std::int64_t T = 1'000'000'000;

TEST(MetricsPeriod, RulesInOrder) {
  struct Case {
    std::optional<Json> period;  // none: absent
    std::expected<Period, std::string> want;
  };
  const std::string hours = "last_hours должно быть целым больше нуля";
  const std::string pair = "период задаётся парой from и to или полем last_hours";
  // The limit is 730 days: 17520 hours or 63,072,000 seconds. Exactly that much passes; one hour
  // or one second more does not.
  const std::string too_long = "период длиннее двух лет: столько история не хранится";
  // An absent or null period means the last 86,400 seconds, but an empty object is an error. The
  // mere presence of last_hours decides the branch, so a null there is refused and does not fall
  // back to the pair. Of two bad ends `from` is named first, equal ends are refused, and a start
  // before 1970 is accepted.
  const std::vector<Case> cases = {
      {std::nullopt, Period{T - 86400, T}},
      {Json(nullptr), Period{T - 86400, T}},
      {Json::array(), std::unexpected(std::string("аргументы должны быть объектом JSON"))},
      {Json{{"last_hours", 17520}}, Period{T - 63'072'000, T}},
      {Json{{"last_hours", 17521}}, std::unexpected(too_long)},
      {Json{{"last_hours", 0}}, std::unexpected(hours)},
      {Json{{"last_hours", 2.5}}, std::unexpected(hours)},
      {Json{{"last_hours", "3"}}, std::unexpected(hours)},
      {Json{{"last_hours", nullptr}}, std::unexpected(hours)},
      // The pair beside last_hours is not looked at.
      {Json{{"last_hours", 1}, {"from", 10}, {"to", 5}}, Period{T - 3600, T}},
      {Json::object(), std::unexpected(pair)},
      {Json{{"from", 10}}, std::unexpected(pair)},
      {Json{{"from", "x"}, {"to", "y"}}, std::unexpected(std::string("поле from должно быть целым числом секунд Unix"))},
      {Json{{"from", 10}, {"to", 1.5}}, std::unexpected(std::string("поле to должно быть целым числом секунд Unix"))},
      {Json{{"from", 10}, {"to", 10}}, std::unexpected(std::string("конец периода должен быть позже начала"))},
      {Json{{"from", 0}, {"to", 63'072'000}}, Period{0, 63'072'000}},
      {Json{{"from", 0}, {"to", 63'072'001}}, std::unexpected(too_long)},
      {Json{{"from", -5}, {"to", 5}}, Period{-5, 5}},
  };
  for (const auto& c : cases) {
    // A null pointer stands for an absent period, while a JSON null is passed as a pointer to a
    // value; both forms are covered.
    EXPECT_EQ(parse_period(c.period ? &*c.period : nullptr, T), c.want) << (c.period ? c.period->dump() : "absent");
  }
}

TEST(MetricsTexts, LocalTimeAndSourceLabels) {
  // The first argument is the offset from UTC in seconds: 10800 is three hours, so the zero moment
  // reads 03:00.
  EXPECT_EQ(format_day_time(10800, 0), "01.01 03:00");
  EXPECT_EQ(format_day_time(0, 1767614400), "05.01 12:00");
  // A moment too large for a calendar date comes back as its plain number.
  EXPECT_EQ(format_day_time(0, std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  // Codes are matched with their letter case: "techlog" has a label, while "Techlog" is unknown
  // and comes back in quotation marks.
  const std::vector<std::pair<std::string, std::string>> labels = {
      {"db", "показатели СУБД"},          {"client", "своё накопление при открытой программе"},
      {"cluster", "кластер 1С"},          {"syslog", "системные журналы ОС"},
      {"agent", "непрерывный сбор службой"}, {"techlog", "технологический журнал"},
      {"eventlog", "журнал регистрации 1С"}, {"Techlog", "«Techlog»"},
  };
  for (const auto& [code, label] : labels) EXPECT_EQ(source_label(code), label) << code;
}

TEST(MetricsServer, UnknownToolIsAnInvalidArgumentsError) {
  MetricsRig rig;
  const auto result = rig.call("digest", Json::object());
  ASSERT_FALSE(result);
  const auto* rpc = result.error().json_rpc_error();
  // This stops the test before the pointer is used; the error need not be a JSON-RPC one.
  ASSERT_NE(rpc, nullptr);
  // -32602 is JSON-RPC's code for invalid params, so an unknown tool is reported as a bad
  // argument, not as an unknown method.
  EXPECT_EQ(rpc->code, -32602);
  EXPECT_EQ(rpc->message, "unknown tool");
  EXPECT_EQ(*rpc->data, (Json{{"qel_code", "QEL_E_INVALID_ARGS"},
                               {"human_message", "Такого инструмента у встроенного MCP qel-metrics нет."}}));
  // The same complaint appears twice, after an English prefix in the message and after a Russian
  // one in the text for people.
  const auto bad = rig.call("moments_digest", Json{{"level", 3}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().json_rpc_error()->message, "invalid arguments: поле level должно быть строкой уровня важности");
  EXPECT_EQ((*bad.error().json_rpc_error()->data)["human_message"],
            "Аргументы не подошли: поле level должно быть строкой уровня важности");
}

TEST(MetricsServer, AdapterAnswersFromTheDocuments) {
  MetricsRig rig;
  const Json args{{"period", {{"last_hours", 2}}}};
  // The meta must make no difference: the answer equals that of a call without it.
  EXPECT_EQ(rig.answer("moments_digest", args),
            *rig.run(rig.server->call_tool_with_meta("moments_digest", args, Json{{"anything", 1}})));
  // Unknown names are asked about too, and none of them calls for a confirmation.
  for (const std::string tool : {"history_digest", "moments_digest", "digest", "wiki.write"}) {
    EXPECT_FALSE(rig.run(rig.server->confirmation_for(tool))) << tool;
  }
  const auto schema = rig.run(rig.server->output_schema("history_digest"));
  ASSERT_TRUE(schema);
  // The first entry of tools() has to stay history_digest, since the schema is compared by
  // position.
  EXPECT_EQ(*schema, tools()[0].raw["outputSchema"]);
  EXPECT_FALSE(rig.run(rig.server->output_schema("digest")));
  EXPECT_FALSE(rig.run(rig.server->is_alive()));
  // Tool listing through a raw request is refused, and the error names the method that was asked
  // for.
  const auto request = rig.run(rig.server->request("tools/list", Json::object()));
  ASSERT_FALSE(request);
  EXPECT_EQ(request.error().text(), "tools/list: метод не поддержан этим переходником");
}

TEST(MetricsSchemas, EveryObjectIsClosedAndEveryOutputPropertyMasked) {
  // Offences are gathered with their paths and compared with an empty list at the end, so one run
  // names them all.
  std::vector<std::string> open;
  // The walker calls itself, which a lambda held by `auto` could not do by name, hence
  // std::function.
  std::function<void(const Json&, const std::string&, bool)> walk = [&](const Json& node, const std::string& path,
                                                                        bool output) {
    // value() throws on JSON that is no object, so other nodes are left before it is used.
    if (!node.is_object()) return;
    // A missing additionalProperties counts as true, as in JSON Schema, so only an explicit false
    // closes an object.
    if (node.value("type", Json()) == "object" && node.value("additionalProperties", Json(true)) != false) open.push_back(path);
    if (const auto properties = node.find("properties"); properties != node.end()) {
      for (const auto& [name, sub] : properties->items()) {
        // The mark is asked of each named property, in output schemas only. An offence reads like
        // "history_digest out.name unmasked".
        if (output && !sub.contains("x-qel-mask")) open.push_back(path + "." + name + " unmasked");
        walk(sub, path + "." + name, output);
      }
    }
    // The element schema needs no mark of its own; the properties inside it are checked, with []
    // added to the path.
    if (const auto items = node.find("items"); items != node.end()) walk(*items, path + "[]", output);
  };
  for (const auto& tool : tools()) {
    EXPECT_EQ(tool.raw["$id"], "https://qel.local/mcp/qel-metrics/tools/" + tool.name + ".schema.json");
    walk(tool.raw["inputSchema"], tool.name + " in", false);
    walk(tool.raw["outputSchema"], tool.name + " out", true);
  }
  EXPECT_EQ(open, std::vector<std::string>{});
}

TEST(MetricsSchemas, InputChecksRefuseBeforeTheServer) {
  MetricsRig rig;
  struct Case {
    std::string tool;
    Json args;
    bool passes;
  };
  // The length and period limits are in the schema as well: an empty series, 201 characters or
  // 17521 hours are refused here. moments_digest needs no arguments, and its level is matched by
  // the whole word.
  const std::vector<Case> cases = {
      {"history_digest", Json::object(), false},
      {"history_digest", Json{{"series", ""}}, false},
      {"history_digest", Json{{"series", std::string(201, 'a')}}, false},
      {"history_digest", Json{{"series", "cpu"}, {"extra", 1}}, false},
      {"history_digest", Json{{"series", "cpu"}, {"period", {{"start", 1}}}}, false},
      {"history_digest", Json{{"series", "cpu"}, {"period", {{"last_hours", 17521}}}}, false},
      {"history_digest", Json{{"series", "cpu"}, {"period", {{"from", 0}, {"to", 10}}}}, true},
      {"moments_digest", Json::object(), true},
      {"moments_digest", Json{{"level", "warn"}}, false},
      {"moments_digest", Json{{"level", "warning"}}, true},
  };
  for (const auto& c : cases) {
    const auto validator = rig.run(rig.server->input_validator(c.tool));
    ASSERT_TRUE(validator) << c.tool;
    // check_arguments returns a value when it refuses, so the negation turns it into "passes".
    EXPECT_EQ(!qel_exec_core::tool_args::check_arguments(*validator, c.tool, c.args).has_value(), c.passes)
        << c.tool << " " << c.args.dump();
  }
}

}  // namespace
}  // namespace qel_executor::metrics_mcp::testing
