// Texts from outside the program (the service's frames, a server's answers)
// that a log line carries can be of any size. A line keeps the head of each
// and names its whole length, so that no frame or answer, whatever its
// size, costs the log files, the error stream or the log server more than a
// few kilobytes.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace qel_observability::logged_text {

// Characters (code points) of a text a log line keeps.
inline constexpr std::size_t kKeptChars = 300;

// `text` when it has at most kKeptChars characters; else its first
// kKeptChars, cut between characters, then "… (N characters in all)".
std::string bounded(std::string_view text);

// `bounded` of the text `mask` makes of `text`, naming the length of `text`.
// Only a head of a long text is masked, one long enough that what its cut
// may split lies far past what is kept.
std::string masked_bounded(std::string_view text, const std::function<std::string(std::string_view)>& mask);

}  // namespace qel_observability::logged_text
