// One systemd journal entry as the event-log interface presents it: which of
// the two channels it belongs to and the event XML it renders as. Kept apart
// from the journal reader so that tests can store entries in the event-XML
// folder exactly as the reader would deliver them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace qel_platform::event_log {

// Journal fields by name (MESSAGE, PRIORITY, _TRANSPORT, …), values as text.
using JournalFields = std::map<std::string, std::string, std::less<>>;

// The fields that place an entry: its channel, level and publisher. The
// reader takes them first and the others only from entries a query keeps.
inline constexpr std::string_view kJournalPlaceFieldNames[] = {
    "_TRANSPORT", "_UID", "_COMM", "_SYSTEMD_UNIT", "PRIORITY", "SYSLOG_IDENTIFIER",
};
// The rest of the fields the reader takes; the others never reach the XML.
inline constexpr std::string_view kJournalBodyFieldNames[] = {"MESSAGE", "_HOSTNAME", "UNIT", "_BOOT_ID", "_PID"};

// "System" for the kernel and the system's own services, "Application" for
// everything else, the 1C server's programs and units always among them.
std::string journal_channel(const JournalFields& fields);

// The Windows event level of a syslog priority: 0-2 critical (1), 3 error (2),
// 4 warning (3), 5-6 information (4), 7 verbose (5).
std::int64_t journal_level(const JournalFields& fields);

// MESSAGE as UTF-8: as it is when it is UTF-8, else read as Windows-1251.
std::string journal_message(const JournalFields& fields);

// The publisher of the entry: SYSLOG_IDENTIFIER, else _COMM, else "journal".
std::string journal_provider(const JournalFields& fields);

// The entry as event XML: provider as above, record id and time from the
// entry's wall-clock microseconds, the message (as journal_message) as the
// first data item and the rendered message, the unit (UNIT, else
// _SYSTEMD_UNIT) as the data item named UNIT, the boot and the process as
// those named _BOOT_ID and _PID.
std::string journal_event_xml(const JournalFields& fields, std::uint64_t realtime_usec, std::string_view host);

}  // namespace qel_platform::event_log
