#include "qel_platform/journal_entry.hpp"

#include <array>
#include <cstdio>

#include "qel_base/time.hpp"
#include "qel_base/unicode.hpp"
#include "qel_base/xml_text.hpp"

namespace qel_platform::event_log {

namespace {

std::string_view value_of(const JournalFields& fields, std::string_view name) {
  const auto it = fields.find(name);
  return it == fields.end() ? std::string_view{} : std::string_view(it->second);
}

// The 1C server runs as its own account, but some installations run it as
// root: its programs and units are told by name so that they always land in
// the channel the 1C server's events belong to.
bool is_1c_server(const JournalFields& fields) {
  constexpr std::array<std::string_view, 3> programs = {"ragent", "rmngr", "rphost"};
  const std::string_view comm = value_of(fields, "_COMM");
  for (std::string_view program : programs) {
    if (comm == program) return true;
  }
  return value_of(fields, "_SYSTEMD_UNIT").starts_with("srv1cv8");
}

// "2024-05-01T12:00:00.1234560Z", the form Windows writes in TimeCreated.
std::string system_time(std::uint64_t usec) {
  std::string text = qel_base::time::format_ts(static_cast<std::int64_t>(usec / 1000000));
  text.pop_back();  // 'Z'
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%06u0Z", static_cast<unsigned>(usec % 1000000));
  return text + fraction;
}

}  // namespace

std::string journal_message(const JournalFields& fields) {
  const std::string_view message = value_of(fields, "MESSAGE");
  return qel_base::unicode::utf8_or_cp1251(message);
}

std::string journal_channel(const JournalFields& fields) {
  if (value_of(fields, "_TRANSPORT") == "kernel") return "System";
  if (is_1c_server(fields)) return "Application";
  // Services of the system run as root; the manager's own lines about units
  // (a unit failed, restarted) come from it, as on Windows from the service
  // control manager into System.
  return value_of(fields, "_UID") == "0" ? "System" : "Application";
}

std::int64_t journal_level(const JournalFields& fields) {
  const std::string_view priority = value_of(fields, "PRIORITY");
  if (priority.size() != 1) return 4;
  switch (priority[0]) {
    case '0': case '1': case '2': return 1;
    case '3': return 2;
    case '4': return 3;
    case '7': return 5;
    default: return 4;
  }
}

std::string journal_provider(const JournalFields& fields) {
  std::string_view provider = value_of(fields, "SYSLOG_IDENTIFIER");
  if (provider.empty()) provider = value_of(fields, "_COMM");
  return std::string(provider.empty() ? "journal" : provider);
}

std::string journal_event_xml(const JournalFields& fields, std::uint64_t realtime_usec, std::string_view host) {
  std::string_view unit = value_of(fields, "UNIT");
  if (unit.empty()) unit = value_of(fields, "_SYSTEMD_UNIT");
  std::string_view computer = value_of(fields, "_HOSTNAME");
  if (computer.empty()) computer = host;
  const std::string message = qel_base::xml_text::escape(journal_message(fields));
  std::string xml = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='" +
                    qel_base::xml_text::escape(journal_provider(fields)) + "'/><EventID>0</EventID><Level>" + std::to_string(journal_level(fields)) +
                    "</Level><TimeCreated SystemTime='" + system_time(realtime_usec) + "'/><EventRecordID>" +
                    std::to_string(realtime_usec) + "</EventRecordID><Channel>" + journal_channel(fields) +
                    "</Channel><Computer>" + qel_base::xml_text::escape(computer) + "</Computer></System><EventData><Data>" + message +
                    "</Data>";
  if (!unit.empty()) xml += "<Data Name='UNIT'>" + qel_base::xml_text::escape(unit) + "</Data>";
  for (const std::string_view name : {std::string_view("_BOOT_ID"), std::string_view("_PID")}) {
    if (const std::string_view value = value_of(fields, name); !value.empty()) {
      xml += "<Data Name='" + std::string(name) + "'>" + qel_base::xml_text::escape(value) + "</Data>";
    }
  }
  return xml + "</EventData><RenderingInfo><Message>" + message + "</Message></RenderingInfo></Event>";
}

}  // namespace qel_platform::event_log
