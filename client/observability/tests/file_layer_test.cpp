#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

#include "qel_observability/file_layer.hpp"

namespace qel_observability {
namespace {

using std::chrono::system_clock;

// 2025-03-07T10:00:00.123456789Z: the nanoseconds past the microsecond are cut.
const system_clock::time_point kTime{std::chrono::duration_cast<system_clock::duration>(
    std::chrono::nanoseconds{1741341600123456789})};

Event event(std::span<const Field> fields, std::span<const std::shared_ptr<const SpanData>> spans = {}) {
  return Event{.level = Level::Warn, .target = "qel::ipc", .message = "ipc handler overridden", .fields = fields,
               .time = kTime, .spans = spans};
}

TEST(FileLayer, LineHasTheFixedMemberOrderOutsideSpans) {
  const std::vector<Field> fields{{"kind", "ping"},
                                  {"count", -3},
                                  {"big", std::numeric_limits<std::uint64_t>::max()},
                                  {"ratio", 1.5},
                                  {"ok", true},
                                  {"dbg", DebugText{"Some(\"x\")"}}};
  EXPECT_EQ(FileLayer::format_line(event(fields)),
            R"j({"timestamp":"2025-03-07T10:00:00.123456Z","level":"WARN","fields":{"message":"ipc handler overridden",)j"
            R"j("kind":"ping","count":-3,"big":18446744073709551615,"ratio":1.5,"ok":true,"dbg":"Some(\"x\")"},)j"
            R"j("target":"qel::ipc"})j"
            "\n");
}

TEST(FileLayer, InsideSpansWritesInnermostSpanAndTheWholeStack) {
  const std::vector<std::shared_ptr<const SpanData>> spans{
      std::make_shared<const SpanData>(SpanData{"session", "qel", Level::Info, {{"id", 7}}}),
      std::make_shared<const SpanData>(SpanData{"frame", "qel", Level::Debug, {{"type", "hello"}}})};
  EXPECT_EQ(FileLayer::format_line(event({}, spans)),
            R"j({"timestamp":"2025-03-07T10:00:00.123456Z","level":"WARN","fields":{"message":"ipc handler overridden"},)j"
            R"j("target":"qel::ipc","span":{"type":"hello","name":"frame"},)j"
            R"j("spans":[{"id":7,"name":"session"},{"type":"hello","name":"frame"}]})j"
            "\n");
}

TEST(FileLayer, SensitiveFieldsAreWrittenHidden) {
  const std::vector<Field> fields{{"password", "hunter2"}, {"Token", 42}, {"user", "ivan"}};
  const std::vector<std::shared_ptr<const SpanData>> spans{
      std::make_shared<const SpanData>(SpanData{"login", "qel", Level::Info, {{"api_key", "k-1"}}})};
  const auto line = FileLayer::format_line(event(fields, spans));
  EXPECT_NE(line.find(R"j("password":"***","Token":"***","user":"ivan")j"), std::string::npos) << line;
  EXPECT_NE(line.find(R"j("span":{"api_key":"***","name":"login"})j"), std::string::npos) << line;
  EXPECT_EQ(line.find("hunter2"), std::string::npos);
  EXPECT_EQ(line.find("k-1"), std::string::npos);
}

TEST(FileLayer, InvalidUtf8IsReplacedNotThrown) {
  const std::vector<Field> fields{{"path", "C:\\\xff"}};
  EXPECT_NE(FileLayer::format_line(event(fields)).find("\"path\":\"C:\\\\\xEF\xBF\xBD\""), std::string::npos);
}

TEST(FileLayer, ControlAndFormatCharactersAreEscapedAndTheLineStaysJson) {
  const std::vector<Field> fields{{"infobase_id", std::string("a\0\x1b[2J\x07\u202e\u2028z\n", 15)},
                                  {"dbg", DebugText{"\x1b]0;x\x07"}}};
  const std::vector<std::shared_ptr<const SpanData>> spans{
      std::make_shared<const SpanData>(SpanData{"frame", "qel", Level::Debug, {{"type", "\u200f"}}})};
  const std::string line = FileLayer::format_line(event(fields, spans));
  const auto parsed = nlohmann::json::parse(line);
  EXPECT_EQ(parsed["fields"]["infobase_id"], "a\\u{0}\\u{1b}[2J\\u{7}\\u{202e}\\u{2028}z\n");
  EXPECT_EQ(parsed["fields"]["dbg"], "\\u{1b}]0;x\\u{7}");
  EXPECT_EQ(parsed["span"]["type"], "\\u{200f}");
  EXPECT_EQ(line.find_first_of(std::string("\0\x1b\x07", 3)), std::string::npos) << line;
  EXPECT_EQ(line.find("\u202e"), std::string::npos) << line;
}

}  // namespace
}  // namespace qel_observability
