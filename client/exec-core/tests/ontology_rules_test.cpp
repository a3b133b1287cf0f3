#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qel_exec_core/ontology.hpp"

namespace {

using namespace qel_exec_core::ontology;

// A rules text with one entity type `T` of the given template and the given rules.
std::string rules_text(std::string_view name_template, std::string_view patterns) {
  return "entity_types:\n  - name: T\n    canonical_name_template: '" + std::string(name_template) +
         "'\nextraction_patterns:\n" + std::string(patterns);
}

std::string rule(std::string_view id, std::string_view pattern, std::string_view captures,
                 std::string_view extra = "") {
  return "  - id: " + std::string(id) + "\n    pattern: '" + std::string(pattern) + "'\n    captures: " +
         std::string(captures) + "\n    produces: T\n" + std::string(extra);
}

std::vector<ExtractedEntity> extract(std::string_view rules, std::string_view text) {
  auto compiled = parse_rules(rules);
  if (!compiled) {
    ADD_FAILURE() << debug_text(compiled.error());
    return {};
  }
  return extract_entities(*compiled, text);
}

TEST(OntologyRules, CompileEachRuleWithItsTypeAndSortedConstants) {
  const auto compiled = parse_rules(
      "version: '1.0'\n"
      "entity_types:\n"
      "  - name: Register\n"
      "    canonical_name_template: 'Регистр{register_kind}.{register_name}'\n"
      "    parent_type: null\n"
      "extraction_patterns:\n"
      "  - id: r\n"
      "    description: 'ignored'\n"
      "    pattern: 'Reg\\.(\\w+)'\n"
      "    captures: [register_name]\n"
      "    constants: {z: '1', register_kind: 'Сведений'}\n"
      "    produces: Register\n");
  ASSERT_TRUE(compiled.has_value()) << debug_text(compiled.error());
  ASSERT_EQ(compiled->size(), 1u);
  const CompiledPattern& r = compiled->front();
  EXPECT_EQ(r.id, "r");
  EXPECT_EQ(r.captures, std::vector<std::string>{"register_name"});
  EXPECT_EQ(r.constants, (std::vector<std::pair<std::string, std::string>>{{"register_kind", "Сведений"}, {"z", "1"}}));
  EXPECT_EQ(r.entity_type, "Register");
  EXPECT_EQ(r.template_text, "Регистр{register_kind}.{register_name}");
  EXPECT_EQ(extract_entities(*compiled, "Reg.Цены"),
            (std::vector<ExtractedEntity>{{"Register", "РегистрСведений.Цены", 0}}));
}

struct RefusedCase {
  std::string name;
  std::string text;
  OntologyError error;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class RefusedRules : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedRules, FailWithTheFirstCheckThatFails) {
  const auto compiled = parse_rules(GetParam().text);
  ASSERT_FALSE(compiled.has_value());
  EXPECT_EQ(compiled.error(), GetParam().error) << debug_text(compiled.error());
}

INSTANTIATE_TEST_SUITE_P(
    Checks, RefusedRules,
    ::testing::Values(
        // The entity type is checked before the expression compiles.
        RefusedCase{"unknown type first", rules_text("{a}", "  - id: r\n    pattern: '('\n    captures: [a]\n"
                                                            "    produces: Nothing\n"),
                    error::UnknownEntityType{"r", "Nothing"}},
        RefusedCase{"no entity types", "entity_types: []\nextraction_patterns:\n" + rule("r", "(a)", "[a]"),
                    error::UnknownEntityType{"r", "T"}},
        RefusedCase{"bad expression", rules_text("{a}", rule("r", "(a", "[a]")),
                    error::Pattern{"r", "missing closing parenthesis at offset 2"}},
        RefusedCase{"one capturing group of two", rules_text("{a}", rule("r", "(a)(?:b)", "[a, b]")),
                    error::CaptureCount{"r", 1, 2}},
        RefusedCase{"constant beside a _ru capture",
                    rules_text("Регистр{register_kind}.{register_name}",
                               rule("r", "(x)(y)", "[register_kind_ru, register_name]",
                                    "    constants:\n      register_kind: 'Сведений'\n")),
                    error::DuplicatePlaceholder{"r", "register_kind"}},
        RefusedCase{"placeholder nothing fills", rules_text("{a}.{b}", rule("r", "(x)", "[a]")),
                    error::UnknownPlaceholder{"r", "b"}},
        RefusedCase{"first failing rule wins",
                    rules_text("{a}",
                               rule("ok", "(x)", "[a]") + rule("first", "(x)", "[]") + rule("second", "(", "[]")),
                    error::CaptureCount{"first", 1, 0}}));

class YamlRefusals : public ::testing::TestWithParam<std::string> {};

TEST_P(YamlRefusals, AreYamlErrors) {
  const auto compiled = parse_rules(GetParam());
  ASSERT_FALSE(compiled.has_value());
  EXPECT_TRUE(std::holds_alternative<error::Yaml>(compiled.error())) << debug_text(compiled.error());
  EXPECT_TRUE(debug_text(compiled.error()).starts_with("Yaml(")) << debug_text(compiled.error());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, YamlRefusals,
    ::testing::Values(std::string(""), std::string("entity_types: [\n"),
                      rules_text("{a}", rule("r", "(x)", "[a]")) + "---\nentity_types: []\n",
                      std::string("extraction_patterns: []\n"), std::string("entity_types: []\n"),
                      rules_text("{a}", "  - id: r\n    pattern: '(x)'\n    produces: T\n"),
                      rules_text("{a}",
                                 "  - id: r\n    id: s\n    pattern: '(x)'\n    captures: [a]\n    produces: T\n"),
                      rules_text("{a}", rule("r", "(x)", "[a]") + "entity_types: []\n"),
                      rules_text("{a}", rule("r", "(x)", "[a]", "    constants:\n      k: '1'\n      k: '2'\n")),
                      rules_text("{a}", rule("r", "(x)", "a")), rules_text("{a}", rule("r", "(x)", "[[a]]")),
                      rules_text("{a}", "  - id: 5\n    pattern: '(x)'\n    captures: [a]\n    produces: T\n"),
                      rules_text("{a}", "  - id: r\n    pattern: true\n    captures: [a]\n    produces: T\n"),
                      rules_text("{a}", "  - id: r\n    pattern:\n    captures: [a]\n    produces: T\n"),
                      rules_text("{a}", rule("r", "(x)", "[a]", "    constants: [a]\n")),
                      rules_text("{a}", rule("r", "(x)", "[a]", "    constants:\n      k: 1\n")),
                      std::string("- just\n- a list\n")));

TEST(OntologyRules, AcceptWhatTheyDoNotRead) {
  // Unknown keys anywhere, an empty rule list, quoted texts that look like numbers.
  EXPECT_EQ(parse_rules("entity_types: []\nextraction_patterns: []\nrelation_types: [{x: 1}]\n")->size(), 0u);
  EXPECT_TRUE(parse_rules(rules_text("fixed", rule("'5'", "(x)", "['1']") + "    source: bsl\n    other: {}\n"))
                  .has_value());
}

TEST(OntologyRules, LeaveBracesAroundOtherTextAlone) {
  const std::string rules = rules_text("{Name}/{1st}/{a}", rule("r", "<(\\w+)>", "[a]"));
  EXPECT_EQ(extract(rules, "<x>"), (std::vector<ExtractedEntity>{{"T", "{Name}/{1st}/x", 0}}));
}

TEST(OntologyRules, SkipMatchesWhoseGroupTookNoPart) {
  const std::string rules = rules_text("{a}{b}", rule("r", "(a)(b)?;", "[a, b]"));
  EXPECT_EQ(extract(rules, "ab; a; ab;"), (std::vector<ExtractedEntity>{{"T", "ab", 0}, {"T", "ab", 7}}));
}

TEST(OntologyRules, ReplaceWhatEarlierValuesBroughtIn) {
  const std::string rules = rules_text("{a}-{b}", rule("r", "(\\{b\\})=(\\w+)", "[a, b]"));
  EXPECT_EQ(extract(rules, "{b}=x"), (std::vector<ExtractedEntity>{{"T", "x-x", 0}}));
}

TEST(OntologyRules, ListEntitiesRuleByRuleWithoutMerging) {
  const std::string rules =
      rules_text("N.{a}", rule("one", "Doc\\.(\\w+)", "[a]") + rule("two", "(?:Doc|Док)\\.(\\w+)", "[a]"));
  EXPECT_EQ(extract(rules, "Док.Б Doc.A"), (std::vector<ExtractedEntity>{
                                               {"T", "N.A", 10}, {"T", "N.Б", 0}, {"T", "N.A", 10}}));
}

TEST(OntologyRules, TakeTheFirstEntityTypeOfARepeatedName) {
  const auto compiled = parse_rules(
      "entity_types:\n"
      "  - {name: T, canonical_name_template: 'first.{a}'}\n"
      "  - {name: T, canonical_name_template: 'second.{a}'}\n"
      "extraction_patterns:\n" +
      rule("r", "(x)", "[a]"));
  ASSERT_TRUE(compiled.has_value());
  EXPECT_EQ(compiled->front().template_text, "first.{a}");
}

TEST(OntologyErrors, ShowTheirVariantAndFields) {
  EXPECT_EQ(debug_text(error::Yaml{"bad"}), "Yaml(bad)");
  EXPECT_EQ(debug_text(error::Pattern{"r", "x \"y\""}), R"(Pattern { rule: "r", source: "x \"y\"" })");
  EXPECT_EQ(debug_text(error::UnknownEntityType{"r", "T"}), R"(UnknownEntityType { rule: "r", entity_type: "T" })");
  EXPECT_EQ(debug_text(error::CaptureCount{"r", 1, 2}), R"(CaptureCount { rule: "r", in_pattern: 1, declared: 2 })");
  EXPECT_EQ(debug_text(error::UnknownPlaceholder{"r", "b"}), R"(UnknownPlaceholder { rule: "r", placeholder: "b" })");
  EXPECT_EQ(debug_text(error::DuplicatePlaceholder{"r", "k"}),
            R"(DuplicatePlaceholder { rule: "r", placeholder: "k" })");
}

}  // namespace
