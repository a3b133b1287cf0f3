// Event XML records in the shape Windows renders them, kept in a folder that
// the platform's folder-backed event log reads.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>

#include "history_fixture.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_platform/event_log.hpp"
#include "qel_platform/journal_entry.hpp"

namespace qel_exec_history::testing {

struct EventSpec {
  std::uint64_t record_id = 1;
  int level = 2;
  std::string provider = "Microsoft-Windows-Kernel-Power";
  std::string event_id = "41";
  std::string time = "2024-05-01T12:34:56.1234567Z";
  std::string channel = "System";
  std::string data = "<Data Name='Param1'>x</Data>";
};

inline std::string event_xml(const EventSpec& e) {
  return fmt::format(
      "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='{}'/>"
      "<EventID>{}</EventID><Level>{}</Level><TimeCreated SystemTime='{}'/><EventRecordID>{}</EventRecordID>"
      "<Channel>{}</Channel></System><EventData>{}</EventData></Event>",
      e.provider, e.event_id, e.level, e.time, e.record_id, e.channel, e.data);
}

// A channel folder of one file per event, read through the folder back end.
class EventFolder {
 public:
  explicit EventFolder(std::filesystem::path root) : root_(std::move(root)), api_(qel_platform::event_log::xml_folder_api(root_)) {
    std::filesystem::create_directories(root_ / "System");
  }

  void add(const EventSpec& e) { write_file(root_ / e.channel / fmt::format("{:08}.xml", e.record_id), event_xml(e)); }
  // A journal entry, stored as the journal reader renders it, in its channel;
  // its publisher is registered as the journal has every publisher.
  void add_journal(const qel_platform::event_log::JournalFields& fields, std::uint64_t usec) {
    const std::string channel = qel_platform::event_log::journal_channel(fields);
    write_file(root_ / channel / fmt::format("{:020}.xml", usec), qel_platform::event_log::journal_event_xml(fields, usec, "host"));
    write_file(root_ / "publishers" / qel_platform::event_log::journal_provider(fields), "");
  }
  void clear(const std::string& channel) {
    std::filesystem::remove_all(root_ / channel);
    std::filesystem::create_directories(root_ / channel);
  }

  oslog::ChannelReader reader() {
    return [this](std::string_view channel, std::string_view query, const qel_win_eventlog::windows::ReadLimits& limits,
                  std::optional<std::string_view> after) {
      return qel_win_eventlog::windows::read_events_to_position(*api_, channel, query, limits, after);
    };
  }

 private:
  std::filesystem::path root_;
  std::unique_ptr<qel_platform::event_log::Api> api_;
};

}  // namespace qel_exec_history::testing
