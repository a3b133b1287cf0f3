// The label repeats of one event fold under: what stays the same from one
// repeat to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::fold {

// The label of a line no entry explains: numbers, hexadecimal runs (`\x…`,
// `0x…`, runs of 8 or more hexadecimal digits that hold a digit), GUIDs,
// IPv6 addresses, the process ids of PostgreSQL's temporary files (a
// parallel query's shared file a value as a whole) and,
// in PostgreSQL's DETAIL and STATEMENT lines, quoted literals masked as '#',
// and a leading time stamp, process id or line counter left out, so that
// repeats that differ only in them fold. Names stay whole, their digits
// included, and the label is not cut: two tables, constraints or hosts are
// two incidents wherever the line names them.
std::string masked_label(std::string_view line);

// How much of a label a text that names it shows.
inline constexpr std::size_t kLabelTextChars = 160;
// The label as a text shows it: its first characters, "…" after a cut.
std::string label_text(std::string_view label);

// How many bytes of a label a key holds as they are.
inline constexpr std::size_t kLabelKeyBytes = 256;
// What tells one label from another in bounded room: a long label is its
// first bytes and a hash of the whole.
std::string label_key(std::string_view label);

// The process an event names: the unit of a service manager's line, else
// the program of a kernel report ("rphost[4242]:", "process 4242 (rphost)",
// "rphost invoked oom-killer", "task rphost:4242 blocked"); none when it
// names none.
std::optional<std::string> named_process(const OsEvent& event);

// The device a kernel line names ("I/O error, dev sda", "EXT4-fs error
// (device sda1)"); none for other lines.
std::optional<std::string> named_device(const OsEvent& event);

}  // namespace qel_exec_history::oslog::fold
