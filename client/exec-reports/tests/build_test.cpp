/*
 * Checks the report build from the request down to the written document. Requests go through the
 * command entry, to see which payloads are refused and with what text, how infobases are chosen
 * from the profile and what a build without a store answers. Host naming and the dispatch over
 * block builders are called directly, with values and builders made here. The last test joins the
 * two routes: over one generated month the command's reply, the document built directly and a
 * stored text must agree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fixture_store.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document_json.hpp"
#include "qel_platform/testing/source_dir.hpp"
#include "rig.hpp"

#include <fstream>
#include <sstream>

namespace qel_exec_reports::testing {
namespace {

namespace build = reports::build;
// Thirty days, the length of the generated month; fill_month starts at the same moment.
constexpr std::int64_t kBuildFrom = kNow - 30 * 86400;

// Trailing newlines are cut, so a final line break in the stored text makes no difference;
// everything else is compared byte for byte. A file that can't be opened reads as an empty string
// and shows up as a failed comparison.
std::string read_golden(const std::string& name) {
  std::ifstream in(qel_platform::testing::source_dir() / "client/exec-reports/tests/golden" / name);
  std::stringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Each entry tries one rule of choosing. The third repeats the name of the first under another id,
// the fourth is kept out of reports, the last has a blank id, so "all" comes down to b1 and b2.
// The host name is padded with spaces to show that the header trims it.
const Value kProfile = {
    {"os_hostname", " srv-1c "},
    {"db_host", "sql-main"},
    {"infobases",
     {{{"id", "b1"}, {"name", "Бух"}, {"db_server", "sql-1"}},
      {{"id", "b2"}, {"name", "ЗУП"}},
      {{"id", "b3"}, {"name", "Бух"}},
      {{"id", "b4"}, {"name", "Склад"}, {"in_reports", false}},
      {{"id", " "}, {"name", "Пусто"}}}}};

struct Refusal {
  const char* name;
  Value payload;
  const char* detail;
};

// Runs once for each Refusal; the payload goes in as it stands and only the error comes back.
class BuildRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BuildRefusal, AnswersInvalidPayloadWithTheText) {
  Rig rig;
  const auto error = error_of(rig.send(report_entries(rig.deps()), "qel/report.build", GetParam().payload));
  // The code is the same for refusals of form and of meaning, so the detail is what tells them
  // apart.
  EXPECT_EQ(error.code(), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(error.detail(), GetParam().detail);
}

// The limit is 730 · 86400 = 63072000 seconds, and too_long passes it by one. huge_end starts from
// 0, so its length is INT64_MAX and still fits. The last four fail on the form of the payload: a
// fraction is refused and not cut to a whole number, and a request given as an array must have all
// 3 elements, though as an object it may leave out compare.
INSTANTIATE_TEST_SUITE_P(
    Payloads, BuildRefusal,
    ::testing::Values(
        Refusal{"blank_infobase", {{"infobase", "  "}, {"period", {{"from", 0}, {"to", 3600}}}},
                "база не указана: нужен идентификатор базы или «all»"},
        Refusal{"before_1970", {{"infobase", "all"}, {"period", {{"from", -1}, {"to", 100}}}},
                "начало периода не может быть раньше 1970 года, пришло from=-1"},
        Refusal{"empty_period", {{"infobase", "all"}, {"period", {{"from", 500}, {"to", 500}}}},
                "конец периода должен быть позже начала, пришло from=500, to=500"},
        Refusal{"empty_compare", {{"infobase", "all"}, {"period", {{"from", 0}, {"to", 10}}}, {"compare", {{"from", 7}, {"to", 7}}}},
                "конец периода сравнения должен быть позже начала, пришло from=7, to=7"},
        Refusal{"too_long", {{"infobase", "all"}, {"period", {{"from", 0}, {"to", 730 * 86400 + 1}}}},
                "период не может быть длиннее 730 дней, пришло from=0, to=63072001"},
        Refusal{"huge_end", {{"infobase", "all"}, {"period", {{"from", 0}, {"to", INT64_MAX}}}},
                "период не может быть длиннее 730 дней, пришло from=0, to=9223372036854775807"},
        Refusal{"unknown_member", {{"infobase", "all"}, {"period", {{"from", 0}, {"to", 10}}}, {"server", "x"}},
                "unknown field `server`, expected one of `infobase`, `period`, `compare`"},
        Refusal{"missing_period", {{"infobase", "all"}}, "missing field `period`"},
        Refusal{"fraction", {{"infobase", "all"}, {"period", {{"from", 1.5}, {"to", 10}}}},
                "invalid type: floating point `1.5`, expected i64"},
        Refusal{"short_array", Value::array({"all", {{"from", 0}, {"to", 10}}}),
                "invalid length 2, expected struct ReportBuildRequest with 3 elements"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a store the header can still be filled from the profile and the request, while the 8
// blocks stay as collecting. A missing store is therefore an answer with a payload, not an error.
TEST(ReportBuild, WithoutStoreAnswersHeaderPassportAndCollectingBlocks) {
  Rig rig(false);
  rig.set_profile(kProfile);
  // The comparison period ends at the very second the main one starts, so the two touch without
  // overlapping.
  const Value payload{{"infobase", "b1"}, {"period", {{"from", kBuildFrom}, {"to", kNow}}}, {"compare", {{"from", kBuildFrom - 100}, {"to", kBuildFrom}}}};
  const Value reply = payload_of(rig.send(report_entries(rig.deps()), "qel/report.build", payload));
  EXPECT_EQ(reply["readiness"], (Value{{"collecting", 8}, {"needs_enable", 0}, {"ready", 0}, {"total", 8}, {"unavailable", 0}}));
  EXPECT_EQ(reply["header"]["compare"],
            (Value{{"active_users", nullptr}, {"compare_active_users", nullptr}, {"period", {{"from", kBuildFrom - 100}, {"to", kBuildFrom}}}, {"users_note", nullptr}}));
  EXPECT_EQ(reply["header"]["infobases"], (Value::array({{{"id", "b1"}, {"name", "Бух"}}})));
  EXPECT_EQ(reply["header"]["server"], "srv-1c");
  EXPECT_TRUE(reply["infobases_view"].is_null());
  ASSERT_EQ(reply["blocks"].size(), 8u);
  for (const auto& block : reply["blocks"]) EXPECT_EQ(block["state"], "collecting");
}

TEST(ReportBuild, ChoosesInfobasesByIdOrAllAndKeepsTheRequestedText) {
  struct Case {
    const char* infobase;
    Value infobases;
    // Only a report over all infobases sets them side by side.
    bool view;
  };
  // An id picks its infobase even when the profile keeps it out of reports, as b4 shows. The word
  // for all must match exactly: with a leading space or in capitals it is looked up as an id,
  // finds nothing and gives an empty list, not a refusal.
  const Case cases[] = {
      {"all", Value::array({{{"id", "b1"}, {"name", "Бух"}}, {{"id", "b2"}, {"name", "ЗУП"}}}), true},
      {"b4", Value::array({{{"id", "b4"}, {"name", "Склад"}}}), false},
      {" all", Value::array(), false},
      {"ALL", Value::array(), false},
  };
  Rig rig;
  rig.set_profile(kProfile);
  for (const auto& c : cases) {
    // The period is given here by position, as [from, to], which is accepted like the object with
    // named members.
    const Value payload{{"infobase", c.infobase}, {"period", Value::array({0, 3600})}};
    const Value reply = payload_of(rig.send(report_entries(rig.deps()), "qel/report.build", payload));
    EXPECT_EQ(reply["header"]["infobases"], c.infobases) << c.infobase;
    EXPECT_EQ(reply["header"]["infobase"], c.infobase);
    EXPECT_EQ(reply["infobases_view"].is_object(), c.view) << c.infobase;
  }
}

TEST(ReportBuild, HostsNameEveryServerOfAllAndTheProfileHostOnce) {
  // Infobase b names no server and falls back to db_host; a and c name the same one.
  const auto profile = std::optional<Value>(Value{{"db_host", "h"},
                                                  {"os_hostname", "os"},
                                                  {"infobases",
                                                   {{{"id", "a"}, {"name", "A"}, {"db_server", "s1"}},
                                                    {{"id", "b"}, {"name", "B"}},
                                                    {{"id", "c"}, {"name", "C"}, {"db_server", "s1"}}}}});
  const build::LocalFacts facts{"", "local", {"10.0.0.1"}};
  const auto all = build::all_infobases(profile);
  // The named servers come first, in profile order and with the repeat kept, and the profile's
  // host follows once.
  EXPECT_EQ(build::report_hosts(profile, facts, all, true),
            (build::ReportHosts{{"s1", "s1", "h"}, {"os", "local"}, {"10.0.0.1"}}));
  // Alone, b has just the profile's host. Without a profile, as in the next check, there is no
  // database host at all and only the local facts remain.
  EXPECT_EQ(build::report_hosts(profile, facts, {all[1]}, false).dbms_hosts, std::vector<std::string>{"h"});
  EXPECT_EQ(build::report_hosts(std::nullopt, facts, {}, false), (build::ReportHosts{{}, {"local"}, {"10.0.0.1"}}));
}

TEST(ReportBuild, DispatchStopsAtAFailingBuilderAndKeepsBlocksOfBuildersNotLanded) {
  Rig rig;
  auto document = build::report_skeleton({"all", {0, 100}, std::nullopt}, 0);
  // Filled by the builders in the order they are called, which is how the test sees where dispatch
  // stopped.
  std::vector<reports::BlockId> called;
  build::BlockBuilders builders;
  // The slot is the numeric value of the block's id, so a builder put at another index would be
  // given another block.
  builders[static_cast<std::size_t>(reports::BlockId::Interface)] = [&](const build::BlockArgs&, reports::ReportBlock block) {
    called.push_back(block.id);
    block.state = reports::BlockState::Ready;
    return qel_metrics_store::StoreResult<build::BuiltBlock>(build::BuiltBlock{std::move(block), std::nullopt});
  };
  builders[static_cast<std::size_t>(reports::BlockId::Queries)] = [&](const build::BlockArgs&, reports::ReportBlock block) {
    called.push_back(block.id);
    return qel_metrics_store::StoreResult<build::BuiltBlock>(std::unexpected(qel_metrics_store::MetricsStoreError::validation("сбой")));
  };
  builders[static_cast<std::size_t>(reports::BlockId::Capacity)] = [&](const build::BlockArgs&, reports::ReportBlock block) {
    called.push_back(block.id);
    return qel_metrics_store::StoreResult<build::BuiltBlock>(build::BuiltBlock{std::move(block), std::nullopt});
  };
  const std::vector<std::string> labels;
  const build::ReportHosts hosts;
  const std::optional<build::DeferredForecast> deferred;
  const reports::blocks::SeriesCatalog catalog;
  const build::BlockArgs args{{0, 100}, std::nullopt, labels, true, std::nullopt, *rig.store, 0, document.apdex_targets, labels, hosts, deferred, catalog};
  const auto outcome = build::dispatch_blocks(document, args, builders);
  // Capacity comes after Queries and must not be called once Queries has failed. The block
  // finished before the failure stays in the document.
  ASSERT_FALSE(outcome);
  EXPECT_EQ(called, (std::vector{reports::BlockId::Interface, reports::BlockId::Queries}));
  EXPECT_EQ(document.blocks[0].state, reports::BlockState::Ready);

  // An empty slot is skipped and is no failure. Capacity is now reached, but it hands its block
  // back unchanged, so Interface alone counts as ready.
  builders[static_cast<std::size_t>(reports::BlockId::Queries)] = nullptr;
  called.clear();
  auto fresh = build::report_skeleton({"all", {0, 100}, std::nullopt}, 0);
  ASSERT_TRUE(build::dispatch_blocks(fresh, args, builders));
  EXPECT_EQ(fresh.readiness.ready, 1u);
  // No builder is set at index 2, so the block must equal the one in an untouched skeleton.
  EXPECT_EQ(fresh.blocks[2], build::report_skeleton({"all", {0, 100}, std::nullopt}, 0).blocks[2]);
}

TEST(ReportBuild, GeneratedMonthGivesTheSameDocumentInBothForms) {
  Rig rig(true, 10800);
  rig.set_profile(kProfile);
  fill_month(*rig.store, kBuildFrom);
  const Value payload{{"infobase", "all"}, {"period", {{"from", kBuildFrom}, {"to", kNow}}}};
  const Value reply = payload_of(rig.send(report_entries(rig.deps()), "qel/report.build", payload));

  // The direct build gets the same database, store and clock as the command, since the two
  // documents are compared whole. The host facts are set by hand.
  build::ReportBuildContext context;
  context.db = rig.db;
  context.store = rig.deps().store;
  context.clock = rig.clock;
  context.cached_facts = build::LocalFacts{"", "local", {}};
  const auto document = rig.run(build::build(context, {"all", {kBuildFrom, kNow}, std::nullopt}, false, std::nullopt));
  ASSERT_TRUE(document);
  const auto text = reports::document::write(*document);
  // Parsing the text and comparing values proves that both forms say the same, but it can't see
  // order or number formatting; the byte comparison with the stored text at the end does.
  const auto parsed = qel_base::json::parse(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, reports::document::document_value(*document));
  EXPECT_EQ(reply, *parsed);
  EXPECT_EQ(text, read_golden("month_all.json"));
}

}  // namespace
}  // namespace qel_exec_reports::testing
