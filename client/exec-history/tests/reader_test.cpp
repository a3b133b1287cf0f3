/*
 * Checks parse_xml and read_export_file against documents built as strings in the tests. Bad
 * documents go through one parameterized test that compares the error kind and the displayed text,
 * so a new fault needs just a new row in its table. Good documents are parsed in tests of their
 * own, which check how operations pass their data to measurements, how times are converted and
 * which foreign content is skipped. The file tests write into a temporary folder and pass in both
 * the size limit and the current time, which keeps the outcomes independent of when they run.
 */
#include <gtest/gtest.h>

#include "history_fixture.hpp"
#include "qel_exec_history/bsp_history/reader.hpp"

namespace qel_exec_history::bsp_history::reader {
namespace {

using testing::export_doc;
using testing::kNs;
using Kind = ExportParseError::Kind;

// One bad document and the error it must give. The name serves twice: in failure messages and,
// after cleaning, as the suffix of the generated test's name, so two rows may not share one.
struct FaultCase {
  std::string name;
  std::string bytes;
  // Truncated stands for input that ends too early and might still be completed by its writer;
  // BrokenXml is for input that more bytes could not repair.
  Kind kind;
  std::string text;  // the displayed error, or a piece of it when `exact` is false
  // Rows leave this out to demand the whole text; they set it to false where the text also carries
  // the XML parser's own wording or position.
  bool exact = true;
};

class ParseFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(ParseFault, GivesItsErrorAndDisplayText) {
  const auto& c = GetParam();
  const auto result = parse_xml(c.bytes);
  // Stops here if the document parsed after all, because the lines below read error(), which a
  // successful result does not have.
  ASSERT_FALSE(result.has_value()) << c.name;
  EXPECT_EQ(result.error().kind, c.kind) << c.name << ": " << to_string(result.error());
  if (c.exact) {
    EXPECT_EQ(to_string(result.error()), c.text) << c.name;
  } else {
    EXPECT_NE(to_string(result.error()).find(c.text), std::string::npos) << c.name << ": " << to_string(result.error());
  }
}

// Leaves the root open on purpose: a row either ends the input there to get a cut document or
// appends the closing tag itself.
const std::string kRootOpen = std::string("<Performance xmlns=\"") + kNs + "\">";
// Also left open, so that what follows belongs to this operation until a row closes it.
const std::string kOp = "<KeyOperation nameFull=\"Проведение\">";

// The rows pair up near neighbours. A lone \xD0 at the end is the start of a two-byte character,
// hence Truncated, while \xFF can begin no character, hence BrokenXml; both report the index
// kRootOpen.size(), the first byte after the root tag. An empty nameFull counts as no operation at
// all, so its measurement is refused with the same text as one directly under the root, whereas an
// absent nameFull is a missing attribute. The entity rows expect the refusal of the declaration
// itself, not an error about the entity used later.
INSTANTIATE_TEST_SUITE_P(
    Faults, ParseFault,
    ::testing::Values(
        FaultCase{"empty", "", Kind::Truncated, "файл выгрузки оборван — возможно, БСП ещё пишет его: нет корневого элемента"},
        FaultCase{"other version",
                  "<Performance xmlns=\"www.v8.1c.ru/ssl/performace-assessment/apdexExport/1.0.0.5\"/>",
                  Kind::UnsupportedVersion,
                  "версия формата не поддерживается: корень Performance в пространстве имён "
                  "www.v8.1c.ru/ssl/performace-assessment/apdexExport/1.0.0.5"},
        FaultCase{"no namespace", "<Performance/>", Kind::UnsupportedVersion,
                  "версия формата не поддерживается: корень Performance в пространстве имён нет пространства имён"},
        FaultCase{"undeclared prefix", "<p:Performance/>", Kind::UnsupportedVersion,
                  "версия формата не поддерживается: корень Performance в пространстве имён неизвестный префикс p"},
        FaultCase{"other root", std::string("<Report xmlns=\"") + kNs + "\"/>", Kind::UnsupportedVersion,
                  std::string("версия формата не поддерживается: корень Report в пространстве имён ") + kNs},
        FaultCase{"cut inside a tag", kRootOpen + kOp + "<measurement value=\"1", Kind::Truncated,
                  "input ended inside a tag", false},
        FaultCase{"cut between elements", kRootOpen + kOp + "</KeyOperation>", Kind::Truncated,
                  "файл выгрузки оборван — возможно, БСП ещё пишет его: не закрыты элементы"},
        FaultCase{"cut inside text", kRootOpen + kOp + "<note>still writ", Kind::Truncated,
                  "файл выгрузки оборван — возможно, БСП ещё пишет его: не закрыты элементы"},
        FaultCase{"only white space", " \r\n ", Kind::Truncated,
                  "файл выгрузки оборван — возможно, БСП ещё пишет его: нет корневого элемента"},
        FaultCase{"cut inside a comment", kRootOpen + "<!-- still", Kind::Truncated, "input ended inside a comment",
                  false},
        FaultCase{"cut inside a character", kRootOpen + "\xD0", Kind::Truncated,
                  "incomplete utf-8 byte sequence from index " + std::to_string(kRootOpen.size()), false},
        FaultCase{"invalid byte", kRootOpen + "\xFF</Performance>", Kind::BrokenXml,
                  "сломанный XML: invalid utf-8 sequence of 1 bytes from index " + std::to_string(kRootOpen.size())},
        FaultCase{"measurement under the root", export_doc("<measurement value=\"1\" tUtc=\"1\"/>"), Kind::BrokenXml,
                  "сломанный XML: замер вне ключевой операции"},
        FaultCase{"measurement after its operation",
                  export_doc(kOp + "</KeyOperation><measurement value=\"1\" tUtc=\"1\"/>"), Kind::BrokenXml,
                  "сломанный XML: замер вне ключевой операции"},
        FaultCase{"empty operation name",
                  export_doc("<KeyOperation nameFull=\"\"><measurement value=\"1\" tUtc=\"1\"/></KeyOperation>"),
                  Kind::BrokenXml, "сломанный XML: замер вне ключевой операции"},
        FaultCase{"no nameFull", export_doc("<KeyOperation/>"), Kind::MissingAttribute,
                  "у элемента KeyOperation нет атрибута nameFull"},
        FaultCase{"no value", export_doc(kOp + "<measurement tUtc=\"1\"/></KeyOperation>"), Kind::MissingAttribute,
                  "у элемента measurement нет атрибута value"},
        FaultCase{"fractional tUtc", export_doc(kOp + "<measurement value=\"1\" tUtc=\"1.5\"/></KeyOperation>"),
                  Kind::NotANumber, "атрибут tUtc элемента measurement не число: 1.5"},
        FaultCase{"lone plus", export_doc(kOp + "<measurement value=\"1\" tUtc=\"+\"/></KeyOperation>"),
                  Kind::NotANumber, "атрибут tUtc элемента measurement не число: +"},
        FaultCase{"two signs", export_doc(kOp + "<measurement value=\"1\" tUtc=\"+-5\"/></KeyOperation>"),
                  Kind::NotANumber, "атрибут tUtc элемента measurement не число: +-5"},
        FaultCase{"infinite target", export_doc("<KeyOperation nameFull=\"a\" targetValue=\"inf\"/>"), Kind::NotANumber,
                  "атрибут targetValue элемента KeyOperation не число: inf"},
        FaultCase{"capital True", export_doc("<KeyOperation nameFull=\"a\" long=\"True\"/>"), Kind::NotABoolean,
                  "атрибут long элемента KeyOperation не true и не false: True"},
        FaultCase{"mismatched end tag", kRootOpen + "<a></b></Performance>", Kind::BrokenXml, "сломанный XML: ", false},
        // Hostile documents: no declaration of a document type is ever taken.
        FaultCase{"billion laughs",
                  "<?xml version=\"1.0\"?><!DOCTYPE lolz [<!ENTITY lol \"lol\"><!ENTITY lol2 "
                  "\"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">]>" +
                      export_doc("<KeyOperation nameFull=\"&lol2;\"/>").substr(39),
                  Kind::BrokenXml, "сломанный XML: a document type declaration is not accepted"},
        FaultCase{"external entity",
                  "<!DOCTYPE p [<!ENTITY xxe SYSTEM \"file:///etc/passwd\">]>" + kRootOpen +
                      "<KeyOperation nameFull=\"&xxe;\"/></Performance>",
                  Kind::BrokenXml, "сломанный XML: a document type declaration is not accepted"},
        FaultCase{"internal subset without entities", "<!DOCTYPE p []>" + kRootOpen + "</Performance>", Kind::BrokenXml,
                  "сломанный XML: a document type declaration is not accepted"},
        FaultCase{"second root", export_doc("") + "<Performance/>", Kind::BrokenXml, "сломанный XML: ", false},
        FaultCase{"undefined entity", export_doc("<KeyOperation nameFull=\"&lol;\"/>"), Kind::BrokenXml,
                  "сломанный XML: undefined entity &lol;"},
        FaultCase{"bad character reference", export_doc("<KeyOperation nameFull=\"&#0;\"/>"), Kind::BrokenXml,
                  "сломанный XML: bad character reference &#0;"},
        FaultCase{"repeated attribute", export_doc("<KeyOperation a=\"1\" a=\"2\" nameFull=\"x\"/>"), Kind::BrokenXml,
                  "сломанный XML: duplicate attribute a"}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names and requires them to
      // be unique: "no value" becomes no_value, so names that differ only in punctuation would
      // collide.
      std::string n = info.param.name;
      for (char& c : n) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return n;
    });

// Two elements here would be errors if they were taken for measurements: other:measurement has a
// value that is no number, and the last one stands outside an operation. Their namespaces differ
// from the export's, so both are skipped and two measurements remain. Spaces around numbers are
// accepted, and x:value is read as value although its prefix is undeclared.
TEST(ParseXml, TakesMeasurementsWithTheirOperation) {
  const std::string doc = export_doc(
      "<KeyOperation nameFull=\"Проведение &amp; запись\" targetValue=\" 1.5 \" long=\"true\">"
      "<measurement value=\"12\" tUtc=\" 63839664000000 \" weight=\"4\" userName=\"Иванов\"/>"
      "<other:measurement xmlns:other=\"urn:x\" value=\"x\"/>"
      "</KeyOperation>"
      "<KeyOperation nameFull=\"b\"><measurement x:value=\"0.5\" tUtc=\"63839664000001\"/></KeyOperation>"
      "<measurement value=\"x\" xmlns=\"\"/>");
  const auto parsed = parse_xml(doc);
  ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
  ASSERT_EQ(parsed->size(), 2u);
  const auto& first = (*parsed)[0];
  EXPECT_EQ(first.operation, "Проведение & запись");
  EXPECT_EQ(first.target_s, 1.5);
  EXPECT_TRUE(first.long_op);
  // tUtc counts milliseconds from the start of year 1 and time_ms from 1970: 63839664000000 -
  // 62135596800000 = 1704067200000.
  EXPECT_EQ(first.time_ms, 1'704'067'200'000);
  EXPECT_EQ(first.weight, 4.0);
  EXPECT_EQ(first.user_name, "Иванов");
  const auto& second = (*parsed)[1];
  EXPECT_EQ(second.operation, "b");
  EXPECT_FALSE(second.target_s.has_value());
  EXPECT_FALSE(second.long_op);
  EXPECT_EQ(second.value_s, 0.5);
  // The second measurement names no weight and no user, and its operation no target: the weight
  // falls back to 1, the user to an empty string, and the target stays unset instead of becoming
  // zero.
  EXPECT_EQ(second.weight, 1.0);
  EXPECT_EQ(second.user_name, "");
}

// A leading byte order mark is skipped, and a self-closed root is a complete export with no
// measurements, not a cut one. Elements are matched by namespace, so the prefix a: works like the
// default namespace.
TEST(ParseXml, EmptyRootAndPrefixedNamespaceRead) {
  EXPECT_EQ(parse_xml(std::string("\xEF\xBB\xBF<Performance xmlns=\"") + kNs + "\"/>").value().size(), 0u);
  const std::string prefixed = std::string("<a:Performance xmlns:a=\"") + kNs +
                               "\"><a:KeyOperation nameFull=\"x\"><a:measurement value=\"1\" tUtc=\"62135596800000\"/>"
                               "</a:KeyOperation></a:Performance>";
  const auto parsed = parse_xml(prefixed);
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 1u);
  // 62135596800000 is exactly the offset between the two epochs, so the result is zero.
  EXPECT_EQ((*parsed)[0].time_ms, 0);
}

// A declaration with just a name or an external identifier passes and the measurement after it is
// still read; the bracketed internal subset is what the fault rows see refused, even when empty.
TEST(ParseXml, PlainDocumentTypeIsIgnored) {
  const std::string body = kOp + "<measurement value=\"1\" tUtc=\"62135596800000\"/></KeyOperation>";
  for (const std::string doctype : {"<!DOCTYPE Performance>", "<!DOCTYPE Performance SYSTEM \"http://example.invalid/p.dtd\">"}) {
    const auto parsed = parse_xml("<?xml version=\"1.0\"?>" + doctype + kRootOpen + body + "</Performance>");
    ASSERT_TRUE(parsed.has_value()) << doctype << ": " << to_string(parsed.error());
    EXPECT_EQ(parsed->size(), 1u) << doctype;
  }
}

// A self-closed KeyOperation does not end its operation, so the measurement after it is taken
// under "a". With an explicit end tag the same measurement is an error, as the row "measurement
// after its operation" shows. The tUtc of 1 also shows that times before 1970 are accepted.
TEST(ParseXml, EmptyKeyOperationTagStaysOpenUntilAnEndTag) {
  const auto parsed = parse_xml(export_doc("<KeyOperation nameFull=\"a\"/><measurement value=\"1\" tUtc=\"1\"/>"));
  ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0].operation, "a");
}

// With 200,000 open elements, a parser that called itself for every level would be likely to run
// out of stack. The unknown elements themselves are no error.
TEST(ParseXml, DeepNestingIsWalkedWithoutRecursion) {
  std::string body;
  for (int i = 0; i < 200000; ++i) body += "<d>";
  for (int i = 0; i < 200000; ++i) body += "</d>";
  EXPECT_TRUE(parse_xml(export_doc(body)).has_value());
}

// GoogleTest builds a new fixture for every test, so files do not carry over. dir_ must stay
// declared before file_, whose initializer uses its path.
class ReadFile : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  std::filesystem::path file_ = dir_.path() / "2024-03-05 14-00-00-1.xml";
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// A file of exactly the limit is parsed; with the limit one byte lower the same file is TooLarge,
// and the outcome carries the file's full size.
TEST_F(ReadFile, SizeLimitIsInclusive) {
  const std::string doc = export_doc("");
  testing::write_file(file_, doc);
  EXPECT_TRUE(std::holds_alternative<Parsed>(read_export_file(file_, doc.size(), now_).value()));
  const auto large = read_export_file(file_, doc.size() - 1, now_).value();
  ASSERT_TRUE(std::holds_alternative<TooLarge>(large));
  EXPECT_EQ(std::get<TooLarge>(large).bytes, doc.size());
}

TEST_F(ReadFile, OutcomesOfCutAndBrokenFiles) {
  testing::write_file(file_, export_doc("").substr(0, 60));
  // Set after the write, which would otherwise renew the modification time. Since the reader gets
  // the same now_, the age comes out as 100 seconds however slowly the test runs.
  std::filesystem::last_write_time(file_, std::chrono::file_clock::from_sys(now_ - std::chrono::seconds(100)));
  const auto cut = read_export_file(file_, 1 << 20, now_).value();
  ASSERT_TRUE(std::holds_alternative<Truncated>(cut));
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(std::get<Truncated>(cut).unchanged_for).count(), 100);

  testing::write_file(file_, "<!DOCTYPE x SYSTEM \"http://example.invalid/x.dtd\"><x/>");
  // The previous test of plain document types shows that such a declaration passes, so it is the
  // root x that makes this file Broken.
  EXPECT_TRUE(std::holds_alternative<Broken>(read_export_file(file_, 1 << 20, now_).value()));
  // A file that cannot be read gives an error in place of an outcome, which keeps it apart from
  // files that were read and found bad.
  EXPECT_FALSE(read_export_file(dir_.path() / "missing.xml", 1 << 20, now_).has_value());
}

}  // namespace
}  // namespace qel_exec_history::bsp_history::reader
