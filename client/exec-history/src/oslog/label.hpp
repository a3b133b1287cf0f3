// The label repeats of one event fold under: what stays the same from one
// repeat to the next.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::fold {

// The label of a line no entry explains: digit runs, hexadecimal runs
// (`\x…`, `0x…`, runs of 8 or more letters and digits that hold a digit),
// GUIDs and, in PostgreSQL's DETAIL and STATEMENT lines, quoted literals
// masked as '#', and a leading time stamp, process id or line counter left
// out, so that repeats that differ only in them fold; the first 40
// characters.
std::string masked_label(std::string_view line);

// The process an event names: the unit of a service manager's line, else
// the program of a kernel report ("rphost[4242]:", "process 4242 (rphost)",
// "rphost invoked oom-killer"); none when it names none.
std::optional<std::string> named_process(const OsEvent& event);

}  // namespace qel_exec_history::oslog::fold
