/*
 * Builds a report over two neighbouring weeks through the qel/report.build entry and compares it
 * with a stored JSON document. The fixture fills the store, requests the report and keeps the
 * answer, which the tests then read. One test compares the whole document; the others look at
 * single blocks, so that a failure there points at the wording or verdict concerned. Since the
 * fixture is set up anew for each test, none sees another's data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "qel_exec_reports/commands.hpp"
#include "qel_exec_reports/reports/digest.hpp"
#include "qel_platform/testing/source_dir.hpp"
#include "rig.hpp"
#include "two_periods_store.hpp"

namespace qel_exec_reports::testing {
namespace {

const Value kTwoBases = {{"os_hostname", "srv-1c"},
                         {"infobases", {{{"id", "b1"}, {"name", "Бух"}}, {{"id", "b2"}, {"name", "ЗУП"}}}}};

// Reads the expected document from the source tree, so an edited golden file takes effect without
// a rebuild. A file that cannot be opened leaves the text empty and ends in the same "is not JSON"
// error.
Value golden(const std::string& name) {
  std::ifstream in(qel_platform::testing::source_dir() / "client/exec-reports/tests/golden" / name);
  std::stringstream text;
  text << in.rdbuf();
  auto parsed = qel_base::json::parse(text.str());
  if (!parsed) throw std::runtime_error("golden file " + name + " is not JSON");
  return *parsed;
}

// Returns a reference into `report`, which must outlive it. A missing block throws with its id,
// which is easier to trace than a failed comparison on null.
const Value& block_of(const Value& report, std::string_view id) {
  for (const auto& block : report["blocks"])
    if (block["id"] == id) return block;
  throw std::runtime_error("no block " + std::string(id));
}

class TwoPeriodReport : public ::testing::Test {
 protected:
  // The store has to be filled before the payload is made, because the period comes from
  // fill_two_periods. The compared period is the week that ends exactly where the reported one
  // starts, so no hour belongs to both.
  void SetUp() override {
    rig.set_profile(kTwoBases);
    periods = fill_two_periods(*rig.store, kNow);
    const Value payload{{"infobase", "all"},
                        {"period", {{"from", periods.from}, {"to", periods.to}}},
                        {"compare", {{"from", periods.from - kWeek}, {"to", periods.from}}}};
    report = payload_of(rig.send(report_entries(rig.deps()), "qel/report.build", payload));
  }
  Rig rig{true, 10800};
  TwoPeriods periods;
  Value report;
};

// Strict equality of the whole document: a deliberate change of any text, number or column needs
// the golden file updated as well.
TEST_F(TwoPeriodReport, MatchesTheGoldenDocument) { EXPECT_EQ(report, golden("two_periods.json")); }

TEST_F(TwoPeriodReport, ChangesOfTheActivityBlocks) {
  struct Case {
    const char* block;
    const char* verdict;
    const char* text_start;
  };
  const Case cases[] = {
      {"posting", "worse", "▲ хуже "},        {"queries", "better", "✓ лучше "},
      {"background", "worse", "▲ "},          {"users", "worse", "▲ хуже на "},
      {"peaks", "worse", "▲ пиковых часов "},
  };
  for (const auto& c : cases) {
    const auto& change = block_of(report, c.block)["headline"]["change"];
    // Stops at a block that has no change, before its verdict and text are read as strings.
    ASSERT_TRUE(change.is_object()) << c.block;
    EXPECT_EQ(change["verdict"], c.verdict) << c.block << ": " << change;
    EXPECT_TRUE(change["text"].get<std::string>().starts_with(c.text_start)) << c.block << ": " << change;
  }
  // The change column and its cell are both taken from the end, so columns added before them do
  // not break the test.
  const auto& posting = block_of(report, "posting")["details"][0];
  EXPECT_EQ(posting["columns"].back()["id"], "change");
  EXPECT_TRUE(posting["rows"][0]["cells"].back()["text"].get<std::string>().starts_with("▲ хуже "));
  // Peak active users 25 against 21.
  EXPECT_EQ(report["header"]["compare"]["users_note"], "пользователей было на 19 % больше — учтите при сравнении");
}

TEST_F(TwoPeriodReport, NoStoredQueryTextLeavesTheReport) {
  // Searches the serialized report, so the literal is found in whichever field it might turn up.
  EXPECT_EQ(report.dump().find(kQueryLiteral), std::string::npos);
  const auto& queries = block_of(report, "queries");
  // The block still has its last table, so the text is not absent merely because the block came
  // out empty.
  EXPECT_EQ(queries["details"].back()["title"], "Тяжёлые запросы всего сервера по дням");
}

}  // namespace
}  // namespace qel_exec_reports::testing
