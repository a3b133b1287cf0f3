/*
 * Checks the built-in ontology from its embedded rule file through to the entities it extracts.
 * The first tests pin the number, identity and order of the loaded rules, and that the embedded
 * text equals the file in the source tree. The parameterized cases then run the shared rule set
 * over short texts and compare type, normalized name and position of what is found. A change to
 * the rule file can therefore need matching changes in the id list, the count and the extraction
 * cases.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <qel_observability/testing/capture.hpp>

#include "qel_exec_core/ontology.hpp"
#include "qel_platform/testing/source_dir.hpp"

namespace {

using namespace qel_exec_core::ontology;

TEST(BuiltinOntology, LoadsItsThirteenRulesAndSaysSo) {
  // The capture has to exist before the load, since the message is written while the rules are
  // loaded. Calling load_builtin directly keeps the test independent of whether the shared set was
  // already used.
  qel_observability::testing::ScopedCapture capture;
  const auto rules = load_builtin();
  EXPECT_EQ(rules.size(), 13u);
  const auto loaded = capture->find(qel_observability::Level::Info, "qel::ontology", "ontology rules loaded");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->field_text("rules"), "13");
}

TEST(BuiltinOntology, IsBuiltOnceAndShared) {
  const std::vector<CompiledPattern>& rules = BUILTIN_ONTOLOGY;
  // Equal addresses show that the conversion and get() refer to the same vector; a conversion that
  // returned a copy would fail here.
  EXPECT_EQ(&rules, &BUILTIN_ONTOLOGY.get());
  std::vector<std::string> ids;
  for (const auto& rule : rules) ids.push_back(rule.id);
  // The order is compared as well as the names, so moving a rule in the file also fails this test.
  EXPECT_EQ(ids, (std::vector<std::string>{"techlog_documents", "techlog_registers", "techlog_catalogs",
                                           "techlog_process_name", "bsl_documents_ru", "bsl_documents_en",
                                           "bsl_registers_ru", "bsl_information_register_en",
                                           "bsl_accumulation_register_en", "bsl_accounting_register_en",
                                           "bsl_calculation_register_en", "bsl_catalogs_ru", "bsl_catalogs_en"}));
}

TEST(BuiltinOntology, IsTheRepositoryFileAsBuilt) {
  // Binary mode prevents newline translation, so the comparison below is byte for byte.
  std::ifstream in(qel_platform::testing::source_dir() / "shared" / "schemas" / "ontology-rules.yaml", std::ios::binary);
  std::stringstream file;
  file << in.rdbuf();
  const auto& embedded = embedded_rule_files();
  ASSERT_EQ(embedded.size(), 1u);
  EXPECT_EQ(embedded.front().first, "ontology-rules.yaml");
  EXPECT_EQ(embedded.front().second, file.str());
  // This also fails if the file could not be opened, because the text read is then empty.
  EXPECT_TRUE(file.str().starts_with("# yaml-language-server: $schema=./ontology-rules.schema.json\n"));
}

struct ExtractionCase {
  std::string text;
  std::vector<ExtractedEntity> entities;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ExtractionCase. Failures then show the input text instead of raw bytes.
void PrintTo(const ExtractionCase& c, std::ostream* os) { *os << c.text; }

class BuiltinExtraction : public ::testing::TestWithParam<ExtractionCase> {};

// Entities are compared as a list, so order and duplicates count.
TEST_P(BuiltinExtraction, FindsTheEntitiesOfTheText) {
  EXPECT_EQ(extract_entities(BUILTIN_ONTOLOGY, GetParam().text), GetParam().entities);
}

// Names are normalized to the singular Russian prefix while the object name stays as written:
// Document.SalesOrder gives Документ.SalesOrder. The plural Russian form yields the same entity
// twice, and both are kept. A match may start inside a word, as at position 2 of MyDocuments.Foo.
INSTANTIATE_TEST_SUITE_P(
    Documents, BuiltinExtraction,
    ::testing::Values(
        ExtractionCase{"Документы.Реализация",
                       {{"DocumentType", "Документ.Реализация", 0}, {"DocumentType", "Документ.Реализация", 0}}},
        ExtractionCase{"Form=Документ.ЗаказКлиента.Форма", {{"DocumentType", "Документ.ЗаказКлиента", 5}}},
        ExtractionCase{"Document.SalesOrder", {{"DocumentType", "Документ.SalesOrder", 0}}},
        ExtractionCase{"MyDocuments.Foo", {{"DocumentType", "Документ.Foo", 2}}}));

INSTANTIATE_TEST_SUITE_P(
    Registers, BuiltinExtraction,
    ::testing::Values(
        ExtractionCase{"РегистрыСведений.Цены",
                       {{"Register", "РегистрСведений.Цены", 0}, {"Register", "РегистрСведений.Цены", 0}}},
        ExtractionCase{"РегистрНакопления.ТоварыНаСкладах", {{"Register", "РегистрНакопления.ТоварыНаСкладах", 0}}},
        ExtractionCase{"InformationRegister.Цены", {{"Register", "РегистрСведений.Цены", 0}}},
        ExtractionCase{"AccumulationRegisters.Остатки", {{"Register", "РегистрНакопления.Остатки", 0}}},
        ExtractionCase{"AccountingRegister.Хозрасчетный", {{"Register", "РегистрБухгалтерии.Хозрасчетный", 0}}},
        ExtractionCase{"CalculationRegisters.Начисления", {{"Register", "РегистрРасчета.Начисления", 0}}}));

// Positions count bytes, not characters: "ё" takes two bytes in UTF-8 and the space one, so the
// match starts at 3.
INSTANTIATE_TEST_SUITE_P(
    Catalogs, BuiltinExtraction,
    ::testing::Values(ExtractionCase{"ё Справочник.Банки", {{"Catalog", "Справочник.Банки", 3}}},
                      ExtractionCase{"Справочники.Номенклатура",
                                     {{"Catalog", "Справочник.Номенклатура", 0},
                                      {"Catalog", "Справочник.Номенклатура", 0}}},
                      ExtractionCase{"Catalogs.Banks", {{"Catalog", "Справочник.Banks", 0}}}));

// The position is that of the "process=rphost" field, not of the name, and a trailing UUID is
// removed from the name: trade_0a1b2c3d-... becomes trade. The name must be followed by a comma or
// newline, so the last case yields nothing, and a match does not run across a line break.
INSTANTIATE_TEST_SUITE_P(
    Infobases, BuiltinExtraction,
    ::testing::Values(
        ExtractionCase{"process=rphost,t:clientID=5,p:processName=trade_0a1b2c3d-1111-2222-3333-444455556666,Usr=x",
                       {{"Database", "База.trade", 0}}},
        ExtractionCase{"process=rphost,p:processName=Бухгалтерия\n", {{"Database", "База.Бухгалтерия", 0}}},
        ExtractionCase{"process=rmngr,t:clientID=5,p:processName=RegMngrCntxt,Usr=x", {}},
        ExtractionCase{"process=rphost,t:clientID=5\np:processName=trade,Usr=x", {}},
        ExtractionCase{"process=rphost,t:clientID=5,p:processName=trade", {}}));

TEST(BuiltinExtraction, NeverYieldsTheTypesNoRuleProduces) {
  // Lookalikes of a cluster, a job and a user are mixed with names in the forms covered above.
  const std::string text =
      "Кластер.srv01:1541 Регламент.Обмен Пользователь.user_0a1b2c3d process=rphost,p:processName=base, "
      "Документ.А РегистрСведений.Б Справочник.В Documents.C";
  for (const ExtractedEntity& entity : extract_entities(BUILTIN_ONTOLOGY, text)) {
    EXPECT_NE(entity.entity_type, "Cluster");
    EXPECT_NE(entity.entity_type, "ScheduledJob");
    EXPECT_NE(entity.entity_type, "User");
  }
}

}  // namespace
