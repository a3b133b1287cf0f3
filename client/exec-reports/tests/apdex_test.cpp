/*
 * Tests Apdex targets and scores: targets read from a profile or from the metrics store, the score
 * computed from a sketch of durations, and the texts shown for them. Most tests run a table of
 * inputs against exact expected results. Where bad input is to be skipped, WarningLog captures the
 * log so that the warning is checked along with the result. Inputs come in milliseconds or
 * seconds, while the expected targets are in microseconds.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "qel_exec_reports/reports/apdex.hpp"
#include "qel_observability/log.hpp"
#include "rig.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace apdex = reports::apdex;
namespace log = qel_observability;
using reports::OperationKind;

// Keeps the messages of the warnings logged while it lives.
class WarningLog : public log::Layer {
 public:
  WarningLog() {
    auto filter = log::Filter::parse("warn");
    // Replaces the global subscriber until the destructor puts the previous one back, so the
    // object must be created before the call under test. The shared pointer has a deleter that
    // does nothing, because the test owns this object on its stack and the subscriber must not
    // free it.
    previous_ = log::replace_for_tests(std::make_shared<log::Subscriber>(
        *filter, std::vector<std::shared_ptr<log::Layer>>{std::shared_ptr<log::Layer>(this, [](log::Layer*) {})}));
  }
  ~WarningLog() override { log::replace_for_tests(previous_); }
  void on_event(const log::Event& event) override { messages.emplace_back(event.message); }
  std::vector<std::string> messages;

 private:
  std::shared_ptr<log::Subscriber> previous_;
};

// These texts must match the logged messages exactly, as the tests compare whole strings.
constexpr const char* kUnknownKind = "apdex target for an unknown operation kind skipped";
constexpr const char* kOutOfRange = "apdex target is not a number of milliseconds from 0 to one day; default used";
constexpr const char* kNotObject = "apdex targets in profile are not an object; defaults used";

TEST(ApdexProfileTargets, AcceptsMillisecondsUpToOneDayAndWarnsOfTheRest) {
  struct Case {
    Value members;
    std::map<OperationKind, std::uint64_t> targets;
    std::vector<std::string> warnings;
  };
  // Milliseconds become microseconds, so 8000 is expected as 8,000,000. One day is still accepted
  // and one millisecond more is not; zero, negatives, strings and null are refused with the same
  // warning, and the kind is then absent from the result. Fractions are rounded, but never down to
  // 0: 0.0004 ms is 0.4 us and becomes 1, while 0.0025 ms is 2.5 us and becomes 3. Kind names are
  // case-sensitive, so "Report" is unknown.
  const Case cases[] = {
      {Value{{"report", 8000}}, {{OperationKind::Report, 8'000'000}}, {}},
      {Value{{"form_open", 86'400'000}}, {{OperationKind::FormOpen, 86'400'000'000}}, {}},
      {Value{{"form_open", 86'400'001}}, {}, {kOutOfRange}},
      {Value{{"form_open", 0}}, {}, {kOutOfRange}},
      {Value{{"form_open", -5}}, {}, {kOutOfRange}},
      {Value{{"posting", "2000"}}, {}, {kOutOfRange}},
      {Value{{"posting", nullptr}}, {}, {kOutOfRange}},
      {Value{{"form_open", 0.0004}}, {{OperationKind::FormOpen, 1}}, {}},
      {Value{{"posting", 1.5}}, {{OperationKind::Posting, 1500}}, {}},
      {Value{{"posting", 0.0025}}, {{OperationKind::Posting, 3}}, {}},
      // The value of an unknown kind is not looked at: one warning only.
      {Value{{"Report", "x"}, {"other", 100}}, {{OperationKind::Other, 100'000}}, {kUnknownKind}},
      {Value{{"background", 3000}, {"posting", 3000}},
       {{OperationKind::Posting, 3'000'000}, {OperationKind::Background, 3'000'000}},
       {}},
  };
  for (const auto& c : cases) {
    WarningLog warnings;
    EXPECT_EQ(apdex::targets::from_profile(Value{{"apdex_targets_ms", c.members}}), c.targets) << c.members;
    EXPECT_EQ(warnings.messages, c.warnings) << c.members;
  }
}

TEST(ApdexProfileTargets, ProfileWithoutAnObjectOfTargets) {
  // A profile that lacks the setting, or is not an object itself, is silent; only a setting of the
  // wrong type is worth a warning.
  const std::pair<Value, std::vector<std::string>> cases[] = {
      {Value{{"other_setting", 1}}, {}},
      {Value::array({1}), {}},
      {Value{{"apdex_targets_ms", 1500}}, {kNotObject}},
  };
  for (const auto& [extra, expected] : cases) {
    WarningLog warnings;
    EXPECT_TRUE(apdex::targets::from_profile(extra).empty()) << extra;
    EXPECT_EQ(warnings.messages, expected) << extra;
  }
}

qel_metrics_store::Sketch durations(std::initializer_list<std::uint64_t> values) {
  qel_metrics_store::Sketch sketch;
  for (auto v : values) sketch.add(v);
  return sketch;
}

TEST(ApdexValue, SatisfiedPlusHalfTolerated) {
  // 1 ms target: 6 at most 1 ms, 3 more at most 4 ms, one slower.
  const auto ten = durations({100, 200, 300, 400, 500, 600, 2000, 3000, 3500, 50'000});
  // (6 + 3 / 2) / 10 = 0.75, hence 75. With a target of 10 us even the fastest run exceeds four
  // times the target, which gives 0. No target or no executions must give no score, which is
  // different from 0.
  EXPECT_EQ(apdex::apdex_hundredths(ten, 1000), 75);
  EXPECT_EQ(apdex::apdex_hundredths(ten, 100'000), 100);
  EXPECT_EQ(apdex::apdex_hundredths(ten, 10), 0);
  EXPECT_EQ(apdex::apdex_hundredths(ten, std::nullopt), std::nullopt);
  EXPECT_EQ(apdex::apdex_hundredths({}, 1000), std::nullopt);
  // 4T past the unsigned range counts every execution as tolerated.
  EXPECT_EQ(apdex::apdex_hundredths(ten, std::numeric_limits<std::uint64_t>::max() / 2), 100);
}

TEST(ApdexValue, LargeCountsDoNotOverflow) {
  qel_metrics_store::Sketch many;
  many.add(10);
  // Merging the sketch into itself doubles its count, so 62 rounds take it from 1 to 2^62.
  // Multiplying that by 100 no longer fits in 64 bits. With a target of 1 us the 10 us runs are
  // past the tolerated 4 us.
  for (int i = 0; i < 62; ++i) many.merge(many);  // 2^62 executions
  EXPECT_EQ(apdex::apdex_hundredths(many, 1000), 100);
  EXPECT_EQ(apdex::apdex_hundredths(many, 1), 0);
}

TEST(ApdexValue, HundredthsTextAndCell) {
  // The decimal separator is a comma, a trailing zero is dropped (10 gives "0,1"), and values over
  // 100 are shown as "1".
  const std::pair<std::uint8_t, const char*> texts[] = {{0, "0"},     {5, "0,05"}, {10, "0,1"}, {50, "0,5"},
                                                        {93, "0,93"}, {99, "0,99"}, {100, "1"}, {140, "1"}};
  for (const auto& [h, text] : texts) EXPECT_EQ(apdex::format_hundredths(h), text) << int(h);

  reports::operations::OperationSummary op;
  op.durations = durations({100, 200, 300, 400, 500, 600, 2000, 3000, 3500, 50'000});
  op.target_us = 1000;
  op.target_origin = 1;
  EXPECT_EQ(apdex::apdex_cell(op), (reports::TableCell{"0,75", 0.75}));
  // The target and durations are unchanged here, so the dash comes from the origin alone; the next
  // check has an accepted origin but no executions.
  op.target_origin = 255;
  EXPECT_EQ(apdex::apdex_cell(op), (reports::TableCell{"—", std::nullopt}));
  op.target_origin = 2;
  op.durations = {};
  EXPECT_EQ(apdex::apdex_cell(op), (reports::TableCell{"—", std::nullopt}));
}

TEST(ApdexTargetSources, LabelsAndKindDefaults) {
  EXPECT_EQ(apdex::source_label(apdex::TargetSource::Bsp, true), "возможно, по умолчанию");
  EXPECT_EQ(apdex::source_label(apdex::TargetSource::Bsp, false), "");
  EXPECT_EQ(apdex::source_label(apdex::TargetSource::Profile, false), "из настроек");
  EXPECT_EQ(apdex::source_label(apdex::TargetSource::KindDefault, false), "наша по умолчанию");
  EXPECT_EQ(apdex::source_label(apdex::TargetSource::Derived, false), "обычное время");
  EXPECT_EQ(apdex::default_target_us(OperationKind::FormOpen), 1'000'000u);
  EXPECT_EQ(apdex::default_target_us(OperationKind::Posting), 2'000'000u);
  EXPECT_EQ(apdex::default_target_us(OperationKind::Report), 5'000'000u);
  // These kinds have no default, which is nullopt and not a target of zero.
  EXPECT_EQ(apdex::default_target_us(OperationKind::Background), std::nullopt);
  EXPECT_EQ(apdex::default_target_us(OperationKind::Other), std::nullopt);
}

std::string stored_targets(const std::vector<double>& seconds) {
  Value out = Value::object();
  // The index keeps the operation names distinct, since equal names would collapse into one
  // member. Only the first operation is marked long.
  for (std::size_t i = 0; i < seconds.size(); ++i)
    out["Операция" + std::to_string(i)] = Value{{"target_s", seconds[i]}, {"long", i == 0}};
  return qel_base::json::write_compact(out);
}

TEST(ApdexKeyOperations, UniformWhenFiveValidTargetsAgree) {
  // At least five valid targets must agree. Targets of 0 and 90,000 seconds are out of range and
  // do not count, so the fourth case still has five ones while the fifth has only four. 2.0000001
  // s agrees with 2 s because both are 2,000,000 us after rounding.
  const std::pair<std::vector<double>, bool> cases[] = {
      {{1, 1, 1, 1, 1}, true},
      {{1, 1, 1, 1}, false},
      {{1, 1, 1, 1, 1.5}, false},
      {{0, 1, 1, 1, 1, 1, 90'000}, true},
      {{0, 1, 1, 1, 1, 90'000}, false},
      {{2, 2.0000001, 2, 2, 2}, true},
      {{}, false},
  };
  Rig rig;
  std::vector<std::string> labels;
  for (const auto& [seconds, uniform] : cases) {
    labels.push_back("База" + std::to_string(labels.size()));
    ASSERT_TRUE(rig.store->meta_set("bsp.targets." + labels.back(), stored_targets(seconds)));
  }
  const auto read = apdex::bsp::targets_of_base(*rig.store, labels);
  ASSERT_TRUE(read);
  for (std::size_t i = 0; i < labels.size(); ++i) {
    const auto& [seconds, uniform] = cases[i];
    ASSERT_TRUE(read->contains(labels[i]));
    EXPECT_EQ(read->at(labels[i]).uniform, uniform) << ::testing::PrintToString(seconds);
    // Invalid targets are left out of the vote but stay in the map.
    EXPECT_EQ(read->at(labels[i]).targets.size(), seconds.size());
  }
}

TEST(ApdexKeyOperations, UnreadableBaseIsLeftOutAndTheOthersRead) {
  Rig rig;
  ASSERT_TRUE(rig.store->meta_set("bsp.targets.Бух", "not json"));
  ASSERT_TRUE(rig.store->meta_set("bsp.targets.ЗУП", stored_targets({3})));
  WarningLog warnings;
  // One unreadable base must not fail the whole read. It is absent from the result, whereas a base
  // with nothing stored is present with no targets, so callers can tell the two apart.
  const auto read = apdex::bsp::targets_of_base(*rig.store, {"Бух", "ЗУП", "Пусто"});
  ASSERT_TRUE(read);
  EXPECT_FALSE(read->contains("Бух"));
  EXPECT_EQ(read->at("ЗУП").targets.size(), 1u);
  EXPECT_TRUE(read->at("Пусто").targets.empty());
  EXPECT_EQ(warnings.messages,
            std::vector<std::string>{"bsp targets of the infobase are unreadable; fallback targets used"});
}

TEST(ApdexKeyOperations, TargetOfOneKeyOperation) {
  using apdex::bsp::KeyOperationTarget;
  struct Case {
    double seconds;
    std::optional<KeyOperationTarget> target;
  };
  // The range is above 0 and up to one day, both checked at the edge. 0.0000001 s is 0.1 us and is
  // raised to 1. The last flag is set for 1.0000005 s but not for 1.00001 s, so it tolerates only
  // a tiny difference.
  const Case cases[] = {
      {86'400, KeyOperationTarget{86'400'000'000, true, false}},
      {0, std::nullopt},
      {-1, std::nullopt},
      {86'400.5, std::nullopt},
      {0.0000001, KeyOperationTarget{1, true, false}},
      {1.0000005, KeyOperationTarget{1'000'001, true, true}},
      {1.00001, KeyOperationTarget{1'000'010, true, false}},
      {2.5, KeyOperationTarget{2'500'000, true, false}},
  };
  for (const auto& c : cases) {
    apdex::bsp::TargetsByBase targets;
    targets["Моя_база"].targets["Провести"] = {c.seconds, true};
    // The stored label has an underscore and this name has a space and outer blanks; the lookup
    // must still match them.
    const reports::operations::OperationIdentity op{" Моя база ", "Провести", OperationKind::Posting};
    EXPECT_EQ(apdex::bsp::key_operation_target(targets, op), c.target) << c.seconds;
    // The long mark does not depend on the target being valid.
    EXPECT_TRUE(apdex::bsp::is_long_operation(targets, op)) << c.seconds;
  }
  // In a uniform base the last flag is set even for 1.00001 s, which did not get it above.
  apdex::bsp::TargetsByBase uniform;
  uniform["Бух"] = {{{"Провести", {1.00001, false}}}, true};
  const reports::operations::OperationIdentity op{"Бух", "Провести", OperationKind::Posting};
  EXPECT_EQ(apdex::bsp::key_operation_target(uniform, op), (KeyOperationTarget{1'000'010, false, true}));
  EXPECT_FALSE(apdex::bsp::is_long_operation(uniform, op));
  // An unknown operation, an unknown base and a blank base name must all give no target and no
  // long mark.
  for (const auto& missing : {reports::operations::OperationIdentity{"Бух", "Другая", OperationKind::Posting},
                              reports::operations::OperationIdentity{"ЗУП", "Провести", OperationKind::Posting},
                              reports::operations::OperationIdentity{"  ", "Провести", OperationKind::Posting}}) {
    EXPECT_EQ(apdex::bsp::key_operation_target(uniform, missing), std::nullopt) << missing.infobase;
    EXPECT_FALSE(apdex::bsp::is_long_operation(uniform, missing));
  }
}

}  // namespace
}  // namespace qel_exec_reports::testing
