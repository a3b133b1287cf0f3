// The report digest: its argument rules, the coverage of a block, the text
// pieces, and the whole call over a profile and a store.
#include "qel_exec_reports/reports/block.hpp"
#include "qel_metrics_store/query_stats.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "reports_mcp/rig.hpp"

namespace qel_executor::reports_mcp::testing {
namespace {

namespace reports = qel_exec_reports::reports;
using digest::DigestArgs;
using reports::ReportPeriod;

// Covers the digest from its pure pieces up to the full call. The first tests feed parse_args,
// block_summary, block_paragraph and the text functions with fixed values and compare exact
// results. The DigestCall tests then run the whole build through ReportsRig over a temporary
// database and store, and the last test goes through the MCP server object instead. Times are
// counted from the fake clock's kNow, which is why exact dates can be expected in the text.
constexpr std::int64_t kWeek = 604'800;

// Each row holds raw arguments and either the parsed result or the exact refusal text. A row with
// several possible complaints also fixes which one is reported.
TEST(DigestArgs, RulesInOrder) {
  struct Case {
    Json args;
    std::expected<DigestArgs, std::string> want;
  };
  // This is the default period: seven days that end at the current time. It is expected when
  // period is absent and also when its from and to are blank strings.
  const ReportPeriod week{kNow - kWeek, kNow};
  const std::string compare_pair =
      "compare задаётся парой from и to — границы периода сравнения в секундах Unix; проще всего отнять от начала "
      "периода отчёта столько суток, сколько в нём самом";
  auto refused = [](std::string text) { return std::unexpected(std::move(text)); };
  // Blank strings for from and to count as not given, but an empty period object is refused. An
  // empty infobase means "all", " erp " is trimmed to "erp", and spaces alone are refused. The
  // limits are tested on both sides: 730 days pass and 731 do not; a span of 63'072'000 seconds
  // (730 * 86400) passes and one second more does not. 7.0 is refused because a JSON
  // floating-point number is not an integer here.
  const std::vector<Case> cases = {
      {Json::object(), DigestArgs{"all", week, std::nullopt}},
      {Json::array(), refused("аргументы — объект JSON")},
      {Json{{"infobases", "x"}}, refused("поля infobases нет; допустимы: infobase, period, compare")},
      {Json{{"period", 5}}, refused("period — объект JSON")},
      {Json{{"period", {{"start", 1}}}}, refused("поля period.start нет; допустимы: from, to, last_days")},
      {Json{{"period", {{"from", " "}, {"to", ""}}}}, DigestArgs{"all", week, std::nullopt}},
      {Json{{"period", {{"from", ""}, {"to", 5}}}}, refused("from — целое число секунд Unix")},
      {Json{{"period", {{"from", 5}, {"to", true}}}}, refused("to — целое число секунд Unix")},
      {Json{{"period", {{"last_days", 7}, {"to", 5}}}},
       refused("period задаётся либо парой from и to, либо полем last_days — не вместе")},
      {Json{{"period", {{"last_days", 730}}}}, DigestArgs{"all", {kNow - 730 * 86400, kNow}, std::nullopt}},
      {Json{{"period", {{"last_days", 731}}}}, refused("last_days — целое от 1 до 730")},
      {Json{{"period", {{"last_days", 0}}}}, refused("last_days — целое от 1 до 730")},
      {Json{{"period", {{"last_days", 7.0}}}}, refused("last_days — целое от 1 до 730")},
      {Json{{"period", Json::object()}}, refused("period задаётся парой from и to или полем last_days")},
      {Json{{"period", {{"from", 0}, {"to", 63'072'000}}}}, DigestArgs{"all", {0, 63'072'000}, std::nullopt}},
      {Json{{"period", {{"from", 0}, {"to", 63'072'001}}}}, refused("период длиннее двух лет: столько история не хранится")},
      {Json{{"period", {{"from", 9}, {"to", 9}}}}, refused("конец периода должен быть позже начала")},
      {Json{{"period", {{"from", -1}, {"to", 9}}}}, refused("from не может быть раньше 1970 года")},
      {Json{{"infobase", ""}}, DigestArgs{"all", week, std::nullopt}},
      {Json{{"infobase", " erp "}}, DigestArgs{"erp", week, std::nullopt}},
      {Json{{"infobase", "   "}}, refused("infobase — идентификатор базы из профиля или «all», непустая строка")},
      {Json{{"infobase", 3}}, refused("infobase — идентификатор базы из профиля или «all», непустая строка")},
      {Json{{"compare", {{"from", ""}, {"to", " "}}}}, DigestArgs{"all", week, std::nullopt}},
      {Json{{"compare", {{"from", 5}}}}, refused(compare_pair)},
      {Json{{"compare", {{"from", "a"}, {"to", 9}}}}, refused("compare.from — целое число секунд Unix")},
      {Json{{"compare", {{"from", 9}, {"to", 3}}}}, refused("конец периода должен быть позже начала")},
      {Json{{"compare", {{"from", 1}, {"to", 9}}}}, DigestArgs{"all", week, ReportPeriod{1, 9}}},
      {Json{{"compare", {{"from", 1}, {"to", 9}, {"x", 0}}}}, refused("поля compare.x нет; допустимы: from, to")},
  };
  for (const auto& c : cases) {
    const auto got = digest::parse_args(c.args, kNow);
    // The assertion ends the test on a mismatch, so the reads of error() and of the parsed value
    // below are made only when that side exists.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.args.dump() << " " << (got ? "" : got.error());
    if (!got) {
      EXPECT_EQ(got.error(), c.want.error()) << c.args.dump();
      continue;
    }
    EXPECT_EQ(got->infobase, c.want->infobase) << c.args.dump();
    EXPECT_EQ(got->period, c.want->period) << c.args.dump();
    EXPECT_EQ(got->compare, c.want->compare) << c.args.dump();
  }
}

// The percent is kept off both ends unless it is exact. A gap of 5 seconds in a week would round
// to 100 but gives 99, and a single covered second would round to 0 but gives 1. Two gaps that lie
// wholly outside the period take nothing from it, yet they still count as gaps and hold the result
// at 99.
TEST(DigestBlocks, CoveragePercent) {
  struct Case {
    std::vector<reports::CoverageGap> gaps;
    unsigned percent;
  };
  // The period starts at zero, so the gap bounds in the table read directly as offsets into it.
  const ReportPeriod period{0, kWeek};
  const std::vector<Case> cases = {
      {{}, 100},
      {{{0, kWeek}}, 0},
      {{{100, 105}}, 99},
      {{{1, kWeek}}, 1},
      {{{0, kWeek / 2}}, 50},
      {{{-50, 0}, {kWeek, kWeek + 10}}, 99},
  };
  for (const auto& c : cases) {
    auto block = reports::block::new_block(reports::BlockId::Peaks);
    // Assigning even an empty list makes the coverage present, which is how the first row gets 100
    // percent rather than no coverage.
    block.coverage_gaps = c.gaps;
    const auto summary = digest::block_summary(block, period);
    ASSERT_TRUE(summary.coverage);
    EXPECT_EQ(summary.coverage->percent, c.percent) << c.gaps.size();
    EXPECT_EQ(summary.coverage->gaps, c.gaps.size());
  }
}

// One block is changed step by step from collecting to ready to unavailable, so each stage
// inherits whatever the stage before did not overwrite. The order of the steps matters for the
// expected texts.
TEST(DigestText, BlockParagraphs) {
  auto block = reports::block::new_block(reports::BlockId::Background);
  // An empty but present list means coverage is known and has no gaps, hence the 100 percent
  // below.
  block.coverage_gaps.emplace();
  block.title = "Фоновые";
  // Three days of history out of the fourteen needed. The ready text calls its number preliminary
  // because of this, and the unavailable text does not mention history.
  block.history = {3, 14};
  const auto collecting = digest::block_summary(block, {0, 100});
  // The third argument chooses between the plural and the singular wording of the scope: true
  // gives "по базам отчёта", false gives "по базе".
  EXPECT_EQ(digest::block_paragraph(1, collecting, true, 0),
            "1. Фоновые (по базам отчёта) — собирается. Истории 3 из 14 дней. Покрытие периода 100 %.");
  block.state = reports::BlockState::Ready;
  // The change text is added after the headline value, separated by a comma.
  block.headline = reports::BlockHeadline{"12 заданий", 12.0, "", reports::ReportChange{reports::ChangeVerdict::Worse, {}, "▲ хуже 18 %"}};
  block.sources = {reports::EnableSource::Eventlog, reports::EnableSource::Bsp};
  // The gap from 10 to 20 takes 10 of the 100 seconds of the period, which leaves 90 percent.
  block.coverage_gaps = {{10, 20}};
  EXPECT_EQ(digest::block_paragraph(2, digest::block_summary(block, {0, 100}), false, 0),
            "2. Фоновые (по базе) — готово: 12 заданий, ▲ хуже 18 %. Число предварительное: истории 3 из 14 дней. "
            "Покрытие периода 90 %, разрывов: 1. Источники: журнал регистрации 1С, замеры «Оценки производительности» БСП.");
  // With the server scope the paragraph says "по серверу" even though true is passed below, so the
  // plural flag has no effect on it.
  block.scope = reports::BlockScope::Server;
  block.state = reports::BlockState::Unavailable;
  // The headline, sources and coverage of the ready stage have to be dropped by hand, or they
  // would still be in the block for the last check.
  block.headline.reset();
  block.sources.clear();
  block.coverage_gaps.reset();
  // Without a source the block claims no coverage.
  EXPECT_EQ(digest::block_paragraph(3, digest::block_summary(block, {0, 100}), true, 0),
            "3. Фоновые (по серверу) — недоступно. Источник: пока нет.");
}

// Pins the wording for the cases that are easy to mix up: "all" with bases and without, and a
// passport that is absent, present without warnings, or present with them.
TEST(DigestText, ScopePassportAndCapitals) {
  const std::vector<reports::InfobaseRef> two{{"a", "ERP"}, {"b", "Склад"}};
  EXPECT_EQ(digest::scope_text("all", two), "все базы отчёта (2): «ERP», «Склад»");
  EXPECT_EQ(digest::scope_text("all", {}), "все базы: ни одна не отмечена для отчётов");
  EXPECT_EQ(digest::scope_text("b", std::vector<reports::InfobaseRef>{{"b", "Склад"}}), "база «Склад»");
  EXPECT_EQ(digest::passport_warnings_text(std::nullopt), std::vector<std::string>{"Паспорт сервера ещё не собран."});
  EXPECT_EQ(digest::passport_warnings_text(reports::Passport{"8 ядер", {}, {}}),
            (std::vector<std::string>{"Паспорт сервера: 8 ядер.", "Предупреждений паспорта нет."}));
  EXPECT_EQ(digest::passport_warnings_text(reports::Passport{"8 ядер", {}, {{"x", "Память без предела", reports::EnableSource::Dbms}}}),
            (std::vector<std::string>{"Паспорт сервера: 8 ядер.", "Предупреждения паспорта (1):", "— Память без предела"}));
  EXPECT_EQ(digest::capitalize_first("пользователей больше"), "Пользователей больше");
  // The capital of "ß" is the two letters "SS", so the result can have more letters than the
  // input. The Cyrillic case above needs care as well, because its first letter takes two bytes in
  // UTF-8.
  EXPECT_EQ(digest::capitalize_first("ßtraße"), "SStraße");
  EXPECT_EQ(digest::capitalize_first(""), "");
}

// Fifty marks are listed and the rest are only counted, so 51 marks leave 1 and 62 leave 12. The
// remainders 1, 3 and 12 cover the three Russian plural forms; 12 takes the form "отметок"
// although it ends in 2. With 2 marks there is no such closing line, and the last line is a mark
// itself.
TEST(DigestText, MarksAreListedUpToFifty) {
  struct Case {
    std::size_t marks;
    std::string last;
  };
  const std::vector<Case> cases = {{0, "Отметок изменений за периоды нет."},
                                   {51, "Ещё 1 отметка, в списке — 50 новых."},
                                   {53, "Ещё 3 отметки, в списке — 50 новых."},
                                   {62, "Ещё 12 отметок, в списке — 50 новых."},
                                   {2, "— 01.01.1970 00:00: Обновлена платформа."}};
  // The document has no blocks, so the marks section is what ends the text.
  reports::ReportDocument document;
  document.infobase = "all";
  document.period = {0, 86400};
  for (const auto& c : cases) {
    // All the marks are equal and stand at time 0, which an offset of 0 shows as 01.01.1970 00:00.
    std::vector<collector::digest::DigestChangeMark> marks(c.marks, {"platform_update", 0, "Обновлена платформа", std::nullopt});
    const std::string text = digest::digest_text(document, {}, marks, 0);
    // Takes the last line. If there were no line break, rfind would return npos, adding 1 would
    // wrap to 0, and the whole text would be compared.
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.last) << c.marks;
  }
}

// Arguments name a base by its id, while the answers show its name. The third base is switched off
// for reports.
const Json kProfile{{"infobases",
                     Json::array({Json{{"id", "erp"}, {"name", "ERP Main"}}, Json{{"id", "wh"}, {"name", "Склад"}},
                                  Json{{"id", "off"}, {"name", "Архив"}, {"in_reports", false}}})}};

// The passport hook of the rig counts its calls, and the count shows how far a build got before it
// stopped.
TEST(DigestCall, UnknownInfobaseIsRefusedBeforeAnythingIsBuilt) {
  ReportsRig rig;
  rig.set_profile(kProfile);
  // The id begins with "off", which is an id in the profile, so a match by prefix would wrongly
  // accept it.
  const auto refused = rig.digest(Json{{"infobase", "off-by-one"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "invalid arguments: базы с таким идентификатором в профиле среды нет; нужен идентификатор базы из профиля или «all»");
  EXPECT_EQ(rig.passport_calls, 0);
  // The same rig then accepts a known id and the count moves to 1, which proves that the zero
  // above was not just a hook that is never called.
  EXPECT_TRUE(rig.digest(Json{{"infobase", "erp"}}));
  EXPECT_EQ(rig.passport_calls, 1);
  // Without a profile a named base is unknown and refused, but a request for all bases still
  // succeeds and says that none is marked for reports.
  ReportsRig bare;
  EXPECT_FALSE(bare.digest(Json{{"infobase", "erp"}}));
  EXPECT_EQ(bare.passport_calls, 0);
  const auto nothing = bare.digest(Json::object());
  ASSERT_TRUE(nothing);
  EXPECT_NE((*nothing)["digest"].get<std::string>().find("все базы: ни одна не отмечена для отчётов"), std::string::npos);
  // The tool name is checked by the build itself, so a foreign name ends in an error and not in a
  // digest.
  const auto other = bare.digest(Json::object(), "history_digest");
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().human_message(), "Такого инструмента у встроенного MCP qel-reports нет.");
}

TEST(DigestCall, AnswerWithComparisonAndMarks) {
  // The store gets an offset of 90000 seconds, which is 25 hours and so longer than a day.
  ReportsRig rig(true, std::int32_t{90000});
  rig.set_profile(kProfile);
  const ReportPeriod period{kNow - kWeek, kNow};
  // The comparison period is the week that ends exactly where the report period starts.
  const ReportPeriod compare{kNow - 2 * kWeek, kNow - kWeek};
  // Only the first two moments may come out as marks. The third lies 60 seconds inside the
  // comparison period but belongs to another base, and the fourth is of a kind that is not a
  // change mark. The base is stored as "ERP_Main" while the profile calls it "ERP Main", so the
  // match has to bridge the two spellings.
  must(ms::moments::write_moments(rig.store->store, std::vector<ms::Moment>{
      {"platform_update", "info", "collector", kNow - 3600, "Платформа 1С обновилась", "{\"host\": \"srv\"}", std::nullopt},
      {"config_update", "info", "eventlog", kNow - 7200, "Обновлена конфигурация", std::nullopt, "ERP_Main"},
      {"config_update", "info", "eventlog", kNow - kWeek - 60, "Обновлена чужая", std::nullopt, "Склад"},
      {"threshold", "warn", "collector", kNow - 60, "Не отметка", std::nullopt, std::nullopt},
  }));
  const auto answer = rig.digest(Json{{"infobase", "erp"},
                                      {"period", {{"from", period.from}, {"to", period.to}}},
                                      {"compare", {{"from", compare.from}, {"to", compare.to}}}});
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ((*answer)["infobases"], (Json::array({Json{{"id", "erp"}, {"name", "ERP Main"}}})));
  // Marks come newest first. The mark without a base has no infobase key at all, and the stored
  // JSON details with the host are not carried over.
  EXPECT_EQ((*answer)["change_marks"],
            (Json::array({Json{{"kind", "platform_update"}, {"ts", kNow - 3600}, {"title", "Платформа 1С обновилась"}},
                          Json{{"kind", "config_update"}, {"ts", kNow - 7200}, {"title", "Обновлена конфигурация"},
                               {"infobase", "ERP Main"}}})));
  EXPECT_EQ((*answer)["compare"], (Json{{"period", {{"from", compare.from}, {"to", compare.to}}}}));
  EXPECT_EQ((*answer)["blocks"].size(), 8u);
  const std::string text = (*answer)["digest"];
  // An offset past a day reads as UTC.
  EXPECT_TRUE(text.starts_with("Отчёт о производительности с 29.12.2025 12:00 по 05.01.2026 12:00 (7 суток), база «ERP Main».\n"))
      << text;
  EXPECT_NE(text.find("\nСравнение: с 22.12.2025 12:00 по 29.12.2025 12:00 (7 суток).\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nОтметки изменений за период отчёта и период сравнения:\n— 05.01.2026 11:00: Платформа 1С обновилась.\n"
                      "— 05.01.2026 10:00: Обновлена конфигурация."),
            std::string::npos)
      << text;
  // This name comes from the local facts that the rig sets in advance.
  EXPECT_EQ((*answer)["server"], "local-host");
  EXPECT_EQ(schema_errors(tools()[0].raw["outputSchema"], *answer), std::vector<std::string>{});
  // The default period is the same week, so it contains the two marks found above. They are still
  // left out, because change marks are given only together with a comparison.
  const auto plain = rig.digest(Json::object());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->contains("compare"));
  EXPECT_FALSE(plain->contains("change_marks"));
  EXPECT_EQ(plain->at("digest").get<std::string>().find("Сравнение"), std::string::npos);
  EXPECT_EQ(schema_errors(tools()[0].raw["outputSchema"], *plain), std::vector<std::string>{});
}

// The digest carries the blocks' headlines only: no stored query text of the
// queries block leaves the machine through it.
TEST(DigestCall, NoStoredQueryTextLeavesThroughTheDigest) {
  // The store must be present here, since the query texts are planted in it.
  ReportsRig rig(true, std::int32_t{90000});
  rig.set_profile(kProfile);
  constexpr std::string_view kLiteral = "planted_query_literal_7f3a";
  // The four points lie 2 to 5 hours before kNow, inside the requested week, and under the
  // database name that matches the base "erp". Each text carries the literal, so any one of them
  // would give a leak away.
  std::vector<ms::QueryStatPoint> queries;
  for (int i = 0; i < 4; ++i)
    queries.push_back({"0x" + std::to_string(2000 + i), "ERP_Main", "SELECT '" + std::string(kLiteral) + "' FROM t" + std::to_string(i),
                       kNow - 3600 * (i + 2), 5 + i, 1000 * (i + 1), 200'000 * (i + 1), 50 * i});
  must(ms::query_stats::write_query_stats(rig.store->store, queries, kNow - 600));
  const auto answer = rig.digest(Json{{"infobase", "erp"}, {"period", {{"from", kNow - kWeek}, {"to", kNow}}}});
  // A refused call would contain no literal either, so the answer has to exist before its absence
  // means anything.
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->dump().find(kLiteral), std::string::npos);
}

// Without a store the digest still answers in full shape, with all 8 blocks counted in its
// readiness, and still fits the output schema.
TEST(DigestServer, AnswersThroughTheAdapterWithoutAStore) {
  ReportsRig rig(false);
  // The server gets its own context: the rig's database and clock, no store, and a launcher over
  // an empty tool registry.
  const auto server = make_server({rig.db, nullptr,
                                   qel_exec_launcher::local_mcp_launcher::launcher::new_launcher(
                                       std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), nullptr),
                                   rig.clock, std::make_shared<qel_platform::testing::FakeRandom>(1), {}});
  const auto answer = rig.run(server->call_tool("digest", Json{{"period", {{"last_days", 1}}}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["period"], (Json{{"from", kNow - 86400}, {"to", kNow}}));
  EXPECT_EQ((*answer)["readiness"]["total"], 8);
  EXPECT_EQ(schema_errors(tools()[0].raw["outputSchema"], *answer), std::vector<std::string>{});
  const auto failed = rig.run(server->call_tool("digest", Json{{"period", {{"last_days", 0}}}}));
  ASSERT_FALSE(failed);
  // -32602 is the JSON-RPC code for invalid params, so a broken argument rule reaches the client
  // as a fault of its request.
  EXPECT_EQ(failed.error().json_rpc_error()->code, -32602);
  EXPECT_FALSE(rig.run(server->confirmation_for("digest")));
  EXPECT_TRUE(rig.run(server->output_schema("digest")));
  EXPECT_FALSE(rig.run(server->output_schema("history_digest")));
  // The validator works from the input schema alone, before parse_args is reached. The cases below
  // keep the two in step: blank strings pass in both, while 731 days, a word for a time, half of a
  // comparison pair and an unknown field fail in both.
  const auto validator = rig.run(server->input_validator("digest"));
  ASSERT_TRUE(validator);
  struct Case {
    Json args;
    bool passes;
  };
  for (const auto& c : std::vector<Case>{{Json{{"period", {{"from", " "}, {"to", ""}}}}, true},
                                         {Json{{"period", {{"last_days", 731}}}}, false},
                                         {Json{{"period", {{"from", "x"}, {"to", 5}}}}, false},
                                         {Json{{"compare", {{"from", 5}}}}, false},
                                         {Json{{"extra", 1}}, false}}) {
    // check_arguments returns a value when something is wrong, hence the negation.
    EXPECT_EQ(!qel_exec_core::tool_args::check_arguments(*validator, "digest", c.args).has_value(), c.passes) << c.args.dump();
  }
}

}  // namespace
}  // namespace qel_executor::reports_mcp::testing
