/*
 * Checks how an event becomes one line of text, and when that line is coloured. A helper supplies
 * an event with a fixed time, and its text comes either straight from the formatter or, through
 * the layer, from a writer that collects it in a string. The colour rule is tested apart, as a
 * function of its two inputs.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "qel_observability/stderr_layer.hpp"

namespace qel_observability {
namespace {

// The fixed microsecond count must print as 2025-03-07T10:00:00.123456Z. Callers use the event
// within the same full expression, which keeps temporaries passed as {} alive.
Event event_at(const std::vector<Field>& fields, std::span<const std::shared_ptr<const SpanData>> spans) {
  return Event{
      .level = Level::Warn,
      .target = "qel::ipc",
      .message = "ipc handler overridden",
      .fields = fields,
      .time = std::chrono::system_clock::time_point{std::chrono::microseconds{1741341600123456}},
      .spans = spans,
  };
}

TEST(StderrLayer, PlainLineHasTimeLevelSpansTargetMessageAndFields) {
  const std::vector<Field> fields{{"kind", "ping"}, {"count", 3}, {"ok", false}, {"dbg", DebugText{"Some(1)"}},
                                  {"password", "hunter2"}};
  const std::vector<std::shared_ptr<const SpanData>> spans{
      std::make_shared<const SpanData>(SpanData{"session", "qel", Level::Info, {{"id", 7}}}),
      std::make_shared<const SpanData>(SpanData{"frame", "qel", Level::Info, {}})};
  std::string written;
  StderrLayer layer([&](std::string_view t) { written += t; }, false);
  layer.on_event(event_at(fields, spans));
  EXPECT_EQ(written,
            "2025-03-07T10:00:00.123456Z  WARN session{id=7}:frame: qel::ipc: ipc handler overridden "
            "kind=\"ping\" count=3 ok=false dbg=Some(1) password=***\n");
}

TEST(StderrLayer, ControlAndFormatCharactersAreEscaped) {
  // The length is given because a constructor taking only a pointer would stop at the NUL: 7 bytes
  // up to \x07, 3 each for U+202E and U+2029 in UTF-8, then 3 more make 16.
  const std::vector<Field> fields{{"infobase_id", std::string("a\0\x1b[2J\x07\u202e\u2029\"\\\n", 16)},
                                  {"dbg", DebugText{"\x1b]0;x\x07"}}};
  const std::string line = StderrLayer::format(event_at(fields, {}), false);
  EXPECT_NE(line.find(R"(infobase_id="a\u{0}\u{1b}[2J\u{7}\u{202e}\u{2029}\"\\\n" dbg=\u{1b}]0;x\u{7})"), std::string::npos)
      << line;
  EXPECT_EQ(line.find_first_of(std::string("\0\x1b\x07", 3)), std::string::npos) << line;
}

TEST(StderrLayer, ColouredLinePaintsTheLevel) {
  const auto line = StderrLayer::format(event_at({}, {}), true);
  EXPECT_NE(line.find("\x1b[33m WARN\x1b[0m"), std::string::npos) << line;
  EXPECT_EQ(StderrLayer::format(event_at({}, {}), false).find('\x1b'), std::string::npos);
}

TEST(StderrLayer, ColourOnlyOnATerminalWithoutNoColor) {
  struct Case {
    bool terminal;
    const char* no_color;
    bool colour;
  };
  // An empty variable counts as unset, and so does the lone byte 0xFF, which is not valid UTF-8.
  const Case cases[] = {
      {true, nullptr, true},  {true, "", true},        {true, "1", false},        {true, "\xff", true},
      {false, nullptr, false}, {false, "", false},     {false, "1", false},       {false, "\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour_for(c.terminal, c.no_color), c.colour) << c.terminal << " " << (c.no_color ? c.no_color : "(unset)");
  }
}

}  // namespace
}  // namespace qel_observability
