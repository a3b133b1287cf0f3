// What the moment of one PostgreSQL message shows of its lines (see
// oslog_scenes.hpp): its text and what follows it, taken apart.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "oslog_scenes.hpp"

namespace qel_exec_history::oslog::own_journal {

inline constexpr std::string_view kNotShown = "\nСтрок сообщения не показано: ";
inline constexpr std::string_view kCut = "…";

// A line as its message's text holds it: the first whole, the others past
// their message number.
inline std::string line_held(const PgLine& line, bool first) {
  const std::string_view text = line.message;
  if (first || !text.starts_with('[')) return std::string(text);
  return std::string(text.substr(text.find("] ") + 2));
}

struct ShownMessage {
  std::vector<std::string> lines;
  bool says_missing = false;
  std::uint64_t not_shown = 0;
};

// The lines of a moment's message text, the word that lines may be missing
// and the count of those not shown, which follow it.
inline ShownMessage shown_message(const std::string& details) {
  constexpr std::string_view kText = "Сообщение:\n";
  ShownMessage out;
  const auto at = details.find(kText);
  if (at == std::string::npos) return out;
  std::string_view body = std::string_view(details).substr(at + kText.size());
  if (const auto count = body.rfind(kNotShown); count != std::string_view::npos) {
    out.not_shown = std::stoull(std::string(body.substr(count + kNotShown.size())));
    body = body.substr(0, count);
  }
  out.says_missing = body.ends_with(kMayBeMissing);
  if (out.says_missing) body.remove_suffix(kMayBeMissing.size());
  for (std::size_t from = 0;;) {
    const auto end = body.find('\n', from);
    out.lines.emplace_back(body.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from));
    if (end == std::string_view::npos) break;
    from = end + 1;
  }
  return out;
}

// The moment shows the lines of its message that the round read into it,
// in their order, the last maybe cut inside and ending with "…", and counts
// every other line of `lines` (those of the round); it says lines may be
// missing exactly where `missing`.
inline void expect_lines_or_their_count(const std::string& details, const std::vector<PgLine>& lines, std::size_t read_in,
                                        bool missing) {
  const ShownMessage shown = shown_message(details);
  ASSERT_FALSE(shown.lines.empty()) << details;
  ASSERT_LE(shown.lines.size(), read_in) << details;
  for (std::size_t i = 0; i < shown.lines.size(); ++i) {
    const std::string held = line_held(lines[i], i == 0);
    const std::string& line = shown.lines[i];
    if (line == held) continue;
    EXPECT_EQ(i + 1, shown.lines.size()) << "line " << i << " differs: " << line.substr(0, 200);
    EXPECT_TRUE(line.ends_with(kCut) && line.size() > kCut.size() && held.starts_with(line.substr(0, line.size() - kCut.size())))
        << "line " << i << " is no cut of its own: " << line.substr(0, 200);
  }
  EXPECT_EQ(shown.lines.size() + shown.not_shown, lines.size()) << details.substr(0, 300);
  EXPECT_EQ(shown.says_missing, missing) << details.substr(0, 300);
}

}  // namespace qel_exec_history::oslog::own_journal
