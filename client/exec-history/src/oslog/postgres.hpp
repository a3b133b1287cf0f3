// PostgreSQL's lines in the journal as PostgreSQL means them. Its syslog
// road files a message at a priority of its own choosing (LOG at 6, ERROR
// at 4, FATAL at 3, PANIC at 2) and each line of a message as an entry of
// its own ("[12-1] ERROR:  deadlock detected", "[12-2] DETAIL:  …"): the
// level is the line's severity word, and the lines of one message are one
// event.
#pragma once

#include <vector>

#include "qel_exec_history/oslog/event.hpp"

namespace qel_exec_history::oslog::postgres {

// The events of a page in read order, PostgreSQL's lines re-levelled by
// their severity words and each message's lines joined into the event of
// its first line: its level and label, its text holding the others. The
// lines of one message are those of one process with the same message
// number ("[12-…]"), or, where the number is off, the DETAIL, HINT,
// CONTEXT, STATEMENT, QUERY and LOCATION lines after the line they follow.
std::vector<OsEvent> read_messages(std::vector<OsEvent> events);

}  // namespace qel_exec_history::oslog::postgres
