// The files that list hosts, read where a word stands in one of their
// lines: a hosts file, known_hosts, an INI inventory; and the line walks
// the readers of files by line share.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace qel_exec_core::anonymizer::remasker {

// How far a line's ends are looked for: a file's line is shorter, and a
// long text of no line breaks costs a word no more.
inline constexpr std::size_t kLineReach = 4096;

// The text of the line `at` stands in, from its start up to `at`; none
// where the start lies farther back than `kLineReach`.
std::optional<std::string_view> line_before(std::string_view text, std::size_t at);

// The text of the line `at` stands in, from `at` to its end, at most
// `kLineReach` of it.
std::string_view line_after(std::string_view text, std::size_t at);

// How far back a file's heading is looked for, in lines.
inline constexpr std::size_t kHeadingLines = 256;

// Calls `visit` with each line above the one `at` stands in, nearest first,
// up to `kHeadingLines`, until it returns false.
template <class Visit>
void each_line_above(std::string_view text, std::size_t at, Visit visit) {
  const std::optional<std::string_view> own = line_before(text, at);
  if (!own) return;
  std::string_view above = text.substr(0, at - own->size());
  for (std::size_t lines = 0; !above.empty() && lines < kHeadingLines; ++lines) {
    while (!above.empty() && (above.back() == '\n' || above.back() == '\r')) above.remove_suffix(1);
    const std::optional<std::string_view> line = line_before(above, above.size());
    if (!line) return;
    above.remove_suffix(line->size());
    if (!visit(*line)) return;
  }
}

// A letter, digit, '.', '-' or '_': what a host's name is written of.
bool is_host_name_char(char c);

// What a line above an INI inventory's host line says of it: that the
// host is in a "[group]" (`Heading`), that the lines above tell (`GoesOn`: a
// host line, a blank one or a comment), or that it is in no group (`Ends`).
enum class IniLine { Heading, GoesOn, Ends };
IniLine ini_line(std::string_view line);

// How far a line is indented, in blanks.
std::size_t indent_of(std::string_view line);

// Whether the word at [from, to) is a host's name in a line of a file that
// lists hosts: after a hosts file's address ("10.0.0.5  sql"), before a
// known_hosts line's key type ("sql,10.0.0.5 ssh-ed25519 AAAA…"), or first
// on an INI inventory's host line under a "[group]" heading.
bool in_host_file_line(std::string_view text, std::size_t from, std::size_t to);

}  // namespace qel_exec_core::anonymizer::remasker
