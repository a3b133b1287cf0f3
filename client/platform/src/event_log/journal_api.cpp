// The systemd journal presented as the two Windows channels the program
// reads: "System" (kernel and system daemons) and "Application" (the rest).
// The record number is the entry's wall-clock time in microseconds, which
// grows with every entry and so serves as a bookmark.
#include <systemd/sd-journal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "event_log/source_api.hpp"
#include "qel_base/time.hpp"
#include "qel_platform/host.hpp"

namespace qel_platform::event_log {

namespace {

std::optional<std::string> field(sd_journal* journal, const char* name) {
  const void* data = nullptr;
  std::size_t length = 0;
  if (sd_journal_get_data(journal, name, &data, &length) < 0) return std::nullopt;
  std::string_view entry(static_cast<const char*>(data), length);
  std::size_t eq = entry.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  return std::string(entry.substr(eq + 1));
}

bool is_system_entry(sd_journal* journal) {
  if (field(journal, "_TRANSPORT") == "kernel") return true;
  if (auto facility = field(journal, "SYSLOG_FACILITY")) {
    return *facility == "0" || *facility == "3" || *facility == "4" || *facility == "10";
  }
  return field(journal, "_UID") == "0";
}

// Syslog priority to the Windows level: critical 1, error 2, warning 3,
// information 4, verbose 5.
std::int64_t level_of(const std::optional<std::string>& priority) {
  if (!priority || priority->size() != 1) return 4;
  switch ((*priority)[0]) {
    case '0': case '1': case '2': return 1;
    case '3': return 2;
    case '4': return 3;
    case '7': return 5;
    default: return 4;
  }
}

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

// "2024-05-01T12:00:00.1234567Z", the form Windows writes in TimeCreated.
std::string system_time(std::uint64_t usec) {
  std::int64_t seconds = static_cast<std::int64_t>(usec / 1000000);
  std::string text = qel_base::time::format_ts(seconds);
  text.pop_back();  // 'Z'
  char fraction[16];
  std::snprintf(fraction, sizeof fraction, ".%06u0Z", static_cast<unsigned>(usec % 1000000));
  return text + fraction;
}

EventRecord record_of(sd_journal* journal, const std::string& channel, std::uint64_t usec, const std::string& host) {
  EventRecord record;
  record.facts.record_id = usec;
  record.facts.level = level_of(field(journal, "PRIORITY"));
  record.provider = field(journal, "SYSLOG_IDENTIFIER").value_or(field(journal, "_COMM").value_or("journal"));
  std::string message = field(journal, "MESSAGE").value_or("");
  record.xml = "<Event xmlns='http://schemas.microsoft.com/win/2004/08/events/event'><System><Provider Name='" +
               xml_escape(record.provider) + "'/><EventID>0</EventID><Level>" + std::to_string(record.facts.level) +
               "</Level><TimeCreated SystemTime='" + system_time(usec) + "'/><EventRecordID>" + std::to_string(usec) +
               "</EventRecordID><Channel>" + channel + "</Channel><Computer>" +
               xml_escape(field(journal, "_HOSTNAME").value_or(host)) + "</Computer></System><EventData><Data>" +
               xml_escape(message) + "</Data></EventData></Event>";
  record.message = std::move(message);
  return record;
}

class JournalSource : public EventSource {
 public:
  JournalSource(sd_journal* journal, std::string channel) : journal_(journal), channel_(std::move(channel)), host_(computer_name()) {}
  ~JournalSource() override { sd_journal_close(journal_); }
  JournalSource(const JournalSource&) = delete;
  JournalSource& operator=(const JournalSource&) = delete;

  std::optional<EventRecord> next() override {
    while (sd_journal_next(journal_) > 0) {
      std::uint64_t usec = 0;
      if (sd_journal_get_realtime_usec(journal_, &usec) < 0) continue;
      if (is_system_entry(journal_) != (channel_ == "System")) continue;
      return record_of(journal_, channel_, usec, host_);
    }
    return std::nullopt;
  }

 private:
  sd_journal* journal_;
  std::string channel_;
  std::string host_;
};

class JournalApi : public SourceApi {
 protected:
  std::expected<std::unique_ptr<EventSource>, ApiError> open(const std::string& channel, std::uint64_t min_record_id) override {
    if (channel != "System" && channel != "Application") {
      return std::unexpected(ApiError{kChannelNotFound, "The specified channel could not be found."});
    }
    sd_journal* journal = nullptr;
    int rc = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    if (rc < 0) return std::unexpected(ApiError{0x80004005, std::string("sd_journal_open: ") + std::strerror(-rc)});
    if (min_record_id > 0) sd_journal_seek_realtime_usec(journal, min_record_id);
    return std::make_unique<JournalSource>(journal, channel);
  }

  bool publisher_registered(const std::string& name) override { return !name.empty(); }
};

}  // namespace

std::unique_ptr<Api> system_api() {
  std::error_code ec;
  if (!std::filesystem::is_directory("/run/log/journal", ec) && !std::filesystem::is_directory("/var/log/journal", ec)) {
    return nullptr;
  }
  return std::make_unique<JournalApi>();
}

}  // namespace qel_platform::event_log
