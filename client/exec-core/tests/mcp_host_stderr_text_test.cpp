// Reading a server's error stream: levels, kept lines, missing modules.
#include <gtest/gtest.h>

#include "qel_exec_core/mcp_host/stderr_text.hpp"

namespace qel_exec_core::mcp_host {
namespace {

using qel_observability::Level;

// The level is the text before the first colon, matched exactly. CRITICAL folds into Error; a
// lowercase name, a leading space, an empty field or "DEBUG" with no colon falls back to Warn.
TEST(McpStderrText, TheFirstFieldNamesTheLevel) {
  const std::pair<const char*, Level> cases[] = {
      {"INFO:qel_mcp_1c_rac.server:started", Level::Info},
      {"DEBUG:x:y", Level::Debug},
      {"WARNING:x:y", Level::Warn},
      {"ERROR:x:y", Level::Error},
      {"CRITICAL:x:boom", Level::Error},
      {"info:x:y", Level::Warn},
      {" INFO:x:y", Level::Warn},
      {"Traceback (most recent call last):", Level::Warn},
      {"DEBUG", Level::Warn},
      {":x", Level::Warn},
  };
  for (const auto& [line, level] : cases) EXPECT_EQ(stderr_line_level(line), level) << line;
}

// The limit counts characters, and the blank that ends the last whole word is kept. With a limit
// of 12, "alpha beta gamma" is first held to "alpha beta g" and then cut back to "alpha beta ". A
// text over the limit with no blank to cut at yields an empty string, not part of a word.
TEST(McpStderrText, KeptLinesAreCutAfterAWord) {
  const std::string a499(499, 'a');
  const std::string a500(500, 'a');
  struct Case {
    const char* name;
    std::string text;
    std::size_t max;
    std::string kept;
  };
  const Case cases[] = {
      {"short", "two words", 500, "two words"},
      {"exactly the limit", a500, 500, a500},
      {"no whitespace at all", std::string(600, 'a'), 500, ""},
      {"blank at the limit", a499 + " " + std::string(100, 'b'), 500, a499 + " "},
      {"blank just past the limit", a500 + " more text", 500, a500},
      {"last blank inside", "alpha beta gamma", 12, "alpha beta "},
      {"characters, not bytes", "ёёё ёёё", 5, "ёёё "},
      {"unicode white space", "ab\u3000cdef", 4, "ab\u3000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cut_at_word_boundary(c.text, c.max), c.kept);
  }
}

// The back of the deque is the newest line, and the search runs from there to the front. A line
// whose name is empty or malformed is passed over, so 'x' is still found behind a newer ''.
TEST(McpStderrText, TheNewestMissingModuleIsNamed) {
  struct Case {
    const char* name;
    std::deque<std::string> lines;
    std::optional<std::string> module;
  };
  const Case cases[] = {
      {"python error", {"Traceback:", "ModuleNotFoundError: No module named 'qel_mcp_1c_rac'"}, "qel_mcp_1c_rac"},
      {"dotted, unquoted", {"No module named pkg.sub; 'pkg' is not a package"}, "pkg.sub"},
      {"newer wins", {"No module named 'old'", "No module named \"new\""}, "new"},
      {"nothing after", {"No module named   "}, std::nullopt},
      {"not a name", {"No module named '-x'", "plain"}, std::nullopt},
      {"older still found past a bad one", {"No module named 'x'", "No module named ''"}, "x"},
      {"case matters", {"no module named 'x'"}, std::nullopt},
      {"none", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stderr_missing_module(c.lines), c.module);
  }
}

TEST(McpStderrText, BrokenUtf8BecomesReplacementCharacters) {
  EXPECT_EQ(lossy_utf8("ok ё"), "ok ё");
  // The literal is split because "\xffb" would be read as one hex escape. The lone lead byte \xd0
  // at the end also becomes one U+FFFD.
  EXPECT_EQ(lossy_utf8("a\xff" "b\xd0"), "a\uFFFDb\uFFFD");
}

// The lines a reader cuts out of a UTF-16 stream at each "\n" byte.
TEST(McpStderrText, LinesInUtf16AreReadAsUtf16) {
  using namespace std::string_literals;
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> text;
  };
  // A little-endian newline is the bytes 0A 00, so cutting at 0A leaves the 00 at the head of the
  // next line; that is the odd leading NUL here. In big-endian the newline's 00 stays at the tail
  // instead. The s suffix keeps the embedded NULs, which would otherwise end the string.
  const Case cases[] = {
      {"little-endian with a byte order mark", "\xFF\xFE" "o\0k\0 \0\x16\x04\r\0"s, "ok Ж"},
      {"little-endian after the first line", "\0o\0k\0 \0\x16\x04\r\0"s, "ok Ж"},
      {"Cyrillic only, after the first line", "\0\x16\x04\x16\x04"s, "ЖЖ"},
      {"big-endian with a byte order mark", "\xFE\xFF\0o\0k\x04\x16\0\r\0"s, "okЖ"},
      {"a surrogate pair", "\xFF\xFE" "=\xD8\0\xDE"s, "\U0001F600"},
      {"a lone surrogate", "\xFF\xFE" "=\xD8x\0"s, std::nullopt},
      {"UTF-8", "ok Ж", std::nullopt},
      {"NULs at both parities", "a\0\0b"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf16_line(c.bytes), c.text);
  }
}

// A line that reads as UTF-16 only by chance keeps its secret hidden.
TEST(McpStderrText, AStrayNulBeforeASecretLeavesItHidden) {
  using namespace std::string_literals;
  const auto hides = [](std::string_view text) {
    std::string out(text);
    // Searching again from the same position ends, because the replacement does not contain the
    // searched word.
    for (std::size_t at = out.find("Secret12"); at != std::string::npos; at = out.find("Secret12", at)) {
      out.replace(at, 8, "[hidden]");
    }
    return out;
  };
  // Paired up as UTF-16, these letters would turn into unrelated characters and the mask would
  // find nothing to hide. The expected text therefore keeps the NUL and the plain bytes.
  EXPECT_EQ(masked_line("\0password=Secret12"s, hides), "\0password=[hidden]"s);
  EXPECT_EQ(masked_line("\0o\0k\0 \0\x16\x04\r\0"s, hides), "ok Ж");
  // The byte C6 is not valid UTF-8 here and comes out as its Windows-1251 letter, not as U+FFFD.
  EXPECT_EQ(masked_line("ok Secret12 \xC6", hides), "ok [hidden] Ж");
}

}  // namespace
}  // namespace qel_exec_core::mcp_host
