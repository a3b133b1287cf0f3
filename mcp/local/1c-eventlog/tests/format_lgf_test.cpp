/*
 * Checks the reader of the text dictionary, which turns bracketed records into maps from code to
 * value. A fixture covers reading from disk, while a table of short strings goes through
 * `parse_lgf` and is reduced by `summary` to one comparable line. Together they separate input
 * that is skipped, such as an unknown record kind or a cut last record, from input that fails the
 * parse.
 */
#include <gtest/gtest.h>

#include "fixtures/temp_dir.hpp"
#include "format/lgf.hpp"

namespace qel_eventlog_server::format::lgf {
namespace {

TEST(LgfReader, ReadsTheFixtureWithBomCrlfDoubledQuotesAndACutLastRecord) {
  auto d = read_lgf(testing::fixture("text/1Cv8.lgf"));
  ASSERT_TRUE(d) << d.error().text;
  ASSERT_EQ(d->users.size(), 1u);
  EXPECT_EQ(d->users.at(1).name, "Администратор");
  EXPECT_EQ(d->users.at(1).uuid.to_string(), "3f2504e0-4f89-11d3-9a0c-0305e82c3301");
  // The doubled quotes of the stored text come out as single ones.
  EXPECT_EQ(d->computers, (std::map<std::uint64_t, std::string>{{2, "SRV01"}, {7, "ПК \"Склад\""}}));
  EXPECT_EQ(d->applications.at(3), "1CV8C");
  EXPECT_EQ(d->events.at(5), "_$Session$_.Start");
  EXPECT_EQ(d->metadata.at(9).name, "Справочник.Номенклатура");
  EXPECT_EQ(d->metadata.at(9).uuid.to_string(), "3f2504e0-4f89-11d3-9a0c-0305e82c3302");
  EXPECT_EQ(d->worker_servers.at(1), "SRV01");
  EXPECT_EQ(d->ports.at(1), 1541u);
  EXPECT_EQ(d->sync_ports.at(3), 1560u);
  EXPECT_EQ(qel_base::json::write_compact(dictionary_sizes(*d)),
            R"({"applications":1,"computers":2,"events":1,"metadata":1,"ports":1,"sync_ports":1,"users":1,"worker_servers":1})");
}

struct Case {
  std::string content;
  std::string expected;  // sizes summary, or the error text
};

// Only computers, ports, sync ports and applications are printed, in that order and by ascending
// code within each. Records of other kinds are parsed but leave no trace in the line unless they
// fail.
std::string summary(std::string_view content) {
  auto d = parse_lgf(content);
  if (!d) return d.error().text;
  std::string out;
  for (const auto& [code, name] : d->computers) out += "c" + std::to_string(code) + "=" + name + ";";
  for (const auto& [code, port] : d->ports) out += "p" + std::to_string(code) + "=" + std::to_string(port) + ";";
  for (const auto& [code, port] : d->sync_ports) out += "s" + std::to_string(code) + "=" + std::to_string(port) + ";";
  for (const auto& [code, name] : d->applications) out += "a" + std::to_string(code) + "=" + name + ";";
  return out;
}

TEST(LgfReader, RecordKindsAndFailures) {
  // A repeated code takes the later value, an unknown kind and extra fields are ignored, and a
  // record cut by the end of input is dropped. Positions count from the record's own brace: after
  // the five bytes of `hdr\r\n`, the stray space is still reported at 2. The port 4294967296 is
  // one above the 32-bit range, and its error is placed at 16, just past the closing brace.
  const Case cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"header only\r\n", ""},
      {"\xEF\xBB\xBF{3,\"1CV8C\",5},", "a5=1CV8C;"},
      {"{7,1541,0},\r\n{8,1560,3},", "p0=1541;s3=1560;"},
      {"{7,4294967296,1},", "lgf parse failed at pos InvalidFormat(16)"},
      {"{2,\"A\",1},{2,\"B\",1},", "c1=B;"},
      {"{14,\"x\",1},\r\n{2,\"B\",2},", "c2=B;"},
      {"{0,whatever", ""},
      {"{2,\"A\",1},\r\n{2,\"SRV0", "c1=A;"},
      {"hdr\r\n{ 2,\"A\",1},", "lgf parse failed at pos InvalidFormat(2)"},
      {"{1,not-a-uuid,\"A\",1},", "lgf parse failed at pos InvalidFormat(14)"},
      {"{11,{1,{\"a\",2}},5},{2,\"X\",4},", "c4=X;"},
      {"{2,\"A\",1,extra},{2,\"B\",2},", "c1=A;c2=B;"},
      {"{10,{1}x,1,1},", "lgf parse failed at pos InvalidFormat(8)"},
      {"{2,\"\xC3\",1},", "lgf parse failed at pos InvalidFormat(7)"},
      {"{", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(summary(c.content), c.expected) << c.content;
}

TEST(LgfReader, MissingFileIsAnIoError) {
  testing::TempDir dir;
  auto d = read_lgf(dir.str() + "/1Cv8.lgf");
  ASSERT_FALSE(d);
  // Only the file name is looked for, as the wording of the rest of the error is not fixed here.
  EXPECT_NE(d.error().text.find("1Cv8.lgf"), std::string::npos);
}

}  // namespace
}  // namespace qel_eventlog_server::format::lgf
