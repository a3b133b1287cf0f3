// Loading and checking the operation rule set.
#include <gtest/gtest.h>

#include "embedded.hpp"
#include "grouping/rules.hpp"

namespace qel_techlog_server::grouping {
namespace {

// Yields an empty string when no embedded file has this name, and every pattern searched for in
// `edited` then counts as missing.
std::string shipped_text() {
  for (const auto& [name, text] : embedded_rules()) {
    if (name == "operation-rules.yaml") return std::string(text);
  }
  return {};
}

// The shipped text with one part of it replaced.
std::string edited(const std::string& from, const std::string& to) {
  // Just the first match is replaced. When `from` is absent, the expectation fails and `replace`
  // then throws std::out_of_range, because npos lies past the end of the text. A pattern that no
  // longer fits the shipped file therefore can't pass unnoticed.
  auto text = shipped_text();
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

// Pins values of the shipped YAML, so an edit to that file may need the same edit here. The last
// check compares addresses: `rules()` has to hand out the same object on repeated calls.
TEST(RulesLoad, TheShippedSetBuilds) {
  const auto& set = rules();
  EXPECT_EQ(set.version, 1U);
  EXPECT_EQ(rules_version(set), "1");
  EXPECT_EQ(set.infobase.process, "rphost");
  EXPECT_EQ(set.infobase.service_marks, (std::vector<std::string>{"RegMngrCntxt", "ServerJobExecutorContext", "##AdminProcess##"}));
  EXPECT_EQ(set.holds.close.size(), 3U);
  EXPECT_EQ(set.keys.background_job.prefix, "Фоновое: ");
  EXPECT_EQ(set.keys.background_job.kind, OperationKind::background);
  EXPECT_EQ(set.keys.object_write.object_kinds.size(), 6U);
  ASSERT_EQ(set.keys.entry_point.kinds.size(), 3U);
  EXPECT_EQ(set.keys.entry_point.kinds[0].action, "Система.ПолучитьФорму");
  EXPECT_FALSE(set.keys.entry_point.kinds[0].target_prefix);
  EXPECT_EQ(set.keys.entry_point.kinds[1].target_prefix, "Отчет.");
  EXPECT_EQ(set.keys.entry_point.exec_code, "(строка кода из Выполнить)");
  EXPECT_EQ(set.keys.tables.unknown, "?");
  EXPECT_EQ(set.keys.query.prefix, "Без кода 1С: запрос к ");
  EXPECT_EQ(set.keys.read.calls.size(), 2U);
  EXPECT_EQ(&rules(), &set);
}

// Edits that must still load. 4294967295 is the largest 32-bit unsigned value, a bare
// `service_marks:` is a YAML null read as an empty list, and an entry kind may carry an action and
// a target prefix together.
TEST(RulesLoad, AcceptedVariations) {
  struct Case {
    std::string from, to;
  };
  const std::vector<Case> cases = {
      {"version: 1", "version: 4294967295"},
      {"service_marks: [RegMngrCntxt, ServerJobExecutorContext, '##AdminProcess##']", "service_marks:"},
      {"action: Форма.Записать", "action: Форма.Записать\n        target_prefix: Документ."},
      {"action: Форма.Записать", "action: 'null'"},
  };
  for (const auto& c : cases) {
    auto built = load_rules(edited(c.from, c.to));
    ASSERT_TRUE(built) << c.to << ": " << rules_error_text(built.error());
  }
  EXPECT_TRUE(load_rules(edited("service_marks: [RegMngrCntxt, ServerJobExecutorContext, '##AdminProcess##']",
                                "service_marks:"))->infobase.service_marks.empty());
  // Quoting matters: 'null' in quotes is ordinary text and becomes the action itself, while the
  // unquoted null in the next test counts as no value.
  EXPECT_EQ(load_rules(edited("action: Форма.Записать", "action: 'null'"))->keys.entry_point.kinds[2].action, "null");
}

TEST(RulesLoad, BrokenSetsNameTheirFault) {
  struct Case {
    std::string text;
    std::string error;  // how the error's text begins
  };
  // 4294967296 is one more than the loader's upper bound, so it fails as a number before any
  // version check, while 0 parses and fails as a version. An entry kind needs an action or a
  // target prefix; `~` and `null` count as absent for both.
  const std::vector<Case> cases = {
      {edited("version: 1", "version: 0"), "Version"},
      {edited("version: 1", "version: 4294967296"), "Yaml(invalid value: integer `4294967296`, expected u32 at line"},
      {edited("        action: Форма.Записать", ""), "EntryKindWithoutCondition(posting)"},
      {edited("        action: Форма.Записать", "        action: ~\n        target_prefix: null"),
       "EntryKindWithoutCondition(posting)"},
      {edited("  service_marks:", "  service_mark:"),
       "Yaml(unknown field `service_mark`, expected one of `process`, `service_marks` at line 7 column 3)"},
      {edited("    kind: background", "    kind: background\n    kind: other"), "Yaml(duplicate field `kind`"},
      {edited("  process: rphost\n", ""), "Yaml(missing field `process`"},
      {edited("kind: form_open", "kind: Form_open"), "Yaml(unknown variant `Form_open`, expected one of `form_open`"},
      {edited("  unknown: '?'", "  unknown: [a]"), "Yaml(invalid type: expected a string"},
      {shipped_text() + "---\nversion: 2\n", "Yaml(the text holds more than one YAML document)"},
      {"", "Yaml(the text holds no YAML document)"},
      {"version: [", "Yaml(yaml-cpp: error at line"},
  };
  for (const auto& c : cases) {
    auto built = load_rules(c.text);
    ASSERT_FALSE(built) << c.error;
    const auto text = rules_error_text(built.error());
    EXPECT_TRUE(text.starts_with(c.error)) << text;
  }
}

// Names must survive the round trip for the listed kinds, and the lookup is case-sensitive:
// "Other" finds nothing.
TEST(OperationKinds, NamesBothWays) {
  for (auto kind : {OperationKind::form_open, OperationKind::posting, OperationKind::report, OperationKind::background,
                    OperationKind::other}) {
    EXPECT_EQ(operation_kind_from_name(operation_kind_name(kind)), kind);
  }
  EXPECT_FALSE(operation_kind_from_name("Other"));
}

}  // namespace
}  // namespace qel_techlog_server::grouping
