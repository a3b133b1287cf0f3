#include <gtest/gtest.h>

#include <limits>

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

}  // namespace
}  // namespace qel_observability
