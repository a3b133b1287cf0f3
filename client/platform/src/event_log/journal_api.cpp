// The systemd journal presented as the two Windows channels the program
// reads: "System" (kernel and system daemons) and "Application" (the rest).
// The record number is the entry's wall-clock time in microseconds; the
// bookmark is the entry's cursor, since the wall clock may step back.
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <filesystem>

#include "event_log/source_api.hpp"
#include "qel_platform/host.hpp"
#include "qel_platform/journal_entry.hpp"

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

template <std::size_t N>
void add_fields(sd_journal* journal, const std::string_view (&names)[N], JournalFields& fields) {
  for (std::string_view name : names) {
    if (auto value = field(journal, std::string(name).c_str())) fields.emplace(name, std::move(*value));
  }
}

std::optional<std::string> cursor_of(sd_journal* journal) {
  char* cursor = nullptr;
  if (sd_journal_get_cursor(journal, &cursor) < 0) return std::nullopt;
  std::string text = cursor;
  std::free(cursor);
  return text;
}

// The record of the entry the journal stands at, or nothing when it belongs
// to another channel, the query leaves it out or it cannot be read. The
// fields that place it come first: most entries of a journal are left out
// by them, and the message, the XML and the cursor cost far more.
std::optional<EventRecord> current_record(sd_journal* journal, const std::string& channel, const EventQuery& query,
                                          const std::string& host) {
  std::uint64_t usec = 0;
  if (sd_journal_get_realtime_usec(journal, &usec) < 0) return std::nullopt;
  JournalFields fields;
  add_fields(journal, kJournalPlaceFieldNames, fields);
  if (journal_channel(fields) != channel) return std::nullopt;
  EventRecord record;
  record.facts.record_id = usec;
  record.facts.level = journal_level(fields);
  record.facts.provider = journal_provider(fields);
  if (!query.matches(record.facts)) return std::nullopt;
  add_fields(journal, kJournalBodyFieldNames, fields);
  auto cursor = cursor_of(journal);
  if (!cursor) return std::nullopt;
  record.bookmark = std::move(*cursor);
  record.xml = journal_event_xml(fields, usec, host);
  record.message = journal_message(fields);
  return record;
}

class JournalSource : public EventSource {
 public:
  JournalSource(sd_journal* journal, std::string channel, EventQuery query)
      : journal_(journal), channel_(std::move(channel)), query_(std::move(query)), host_(computer_name()) {}
  ~JournalSource() override { sd_journal_close(journal_); }
  JournalSource(const JournalSource&) = delete;
  JournalSource& operator=(const JournalSource&) = delete;

  std::optional<EventRecord> next() override {
    while (std::exchange(standing_, false) || sd_journal_next(journal_) > 0) {
      ++passed_;
      if (auto record = current_record(journal_, channel_, query_, host_)) return record;
    }
    return std::nullopt;
  }

  // A cursor names its entry by the file's sequence numbers, the boot and
  // both clocks. The seek may stop short of the entry, on one that comes
  // before it in the merged order (another file of the same boot whose
  // clock was ahead): while the entry is there, walk on to it, so that
  // nothing up to it is delivered again. Only when it is gone (vacuumed, its
  // file unreadable, or out of this account's sight) does the read go on
  // from where the seek stopped.
  std::expected<void, ApiError> seek_after(const std::string& bookmark) override {
    if (auto sought = seek_cursor(bookmark); !sought) return sought;
    if (sd_journal_next(journal_) <= 0 || sd_journal_test_cursor(journal_, bookmark.c_str()) > 0) return {};
    while (sd_journal_next(journal_) > 0) {
      if (sd_journal_test_cursor(journal_, bookmark.c_str()) > 0) return {};
    }
    if (auto sought = seek_cursor(bookmark); !sought) return sought;
    standing_ = sd_journal_next(journal_) > 0;
    return {};
  }

  // The journal stays on its last entry when next() finds no more. The
  // journal orders entries of different boots by their wall clocks, so an
  // entry of another boot stamped ahead of the clock sorts after every entry
  // this boot writes until the clock passes it: a position on it would skip
  // them all. The position steps back over such entries, which the next
  // read goes past again; they lie at the journal's end, so the steps are
  // few.
  std::optional<std::string> position(std::uint64_t up_to) override {
    for (std::uint64_t left = passed_; left > 0; --left) {
      std::uint64_t usec = 0;
      if (sd_journal_get_realtime_usec(journal_, &usec) >= 0 && usec <= up_to) return cursor_of(journal_);
      if (left > 1 && sd_journal_previous(journal_) <= 0) break;
    }
    return std::nullopt;
  }

 private:
  std::expected<void, ApiError> seek_cursor(const std::string& bookmark) {
    const int rc = sd_journal_seek_cursor(journal_, bookmark.c_str());
    if (rc < 0) return std::unexpected(ApiError{kInvalidBookmark, std::string("sd_journal_seek_cursor: ") + std::strerror(-rc)});
    return {};
  }

  sd_journal* journal_;
  std::string channel_;
  EventQuery query_;
  std::string host_;
  bool standing_ = false;  // the current entry is still to be looked at
  std::uint64_t passed_ = 0;  // the entries next() has gone past
};

class JournalApi : public SourceApi {
 protected:
  std::expected<std::unique_ptr<EventSource>, ApiError> open(const std::string& channel, const EventQuery& query) override {
    if (channel != "System" && channel != "Application") {
      return std::unexpected(ApiError{kChannelNotFound, "The specified channel could not be found."});
    }
    sd_journal* journal = nullptr;
    int rc = sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY);
    if (rc < 0) return std::unexpected(ApiError{0x80004005, std::string("sd_journal_open: ") + std::strerror(-rc)});
    if (query.min_record_id() > 0) sd_journal_seek_realtime_usec(journal, query.min_record_id());
    return std::make_unique<JournalSource>(journal, channel, query);
  }

  bool publisher_registered(const std::string& name) override { return !name.empty(); }
};

// The journal folders alone say nothing: the systemd package leaves them
// empty in a container that runs no journald. A journal is there when
// journald takes entries, or when one kept from before can be read.
bool journal_present() {
  std::error_code ec;
  if (std::filesystem::exists("/run/systemd/journal/socket", ec)) return true;
  sd_journal* journal = nullptr;
  if (sd_journal_open(&journal, SD_JOURNAL_LOCAL_ONLY) < 0) return false;
  const bool any = sd_journal_next(journal) > 0;
  sd_journal_close(journal);
  return any;
}

// journald keeps the system's entries in system.journal and its archives
// (system@….journal), in a folder per machine.
bool is_system_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  return name.starts_with("system") && (name.ends_with(".journal") || name.ends_with(".journal~"));
}

}  // namespace

bool system_journal_readable() {
  bool found = false;
  for (const char* root : {"/var/log/journal", "/run/log/journal"}) {
    std::error_code ec;
    for (const auto& machine : std::filesystem::directory_iterator(root, ec)) {
      std::error_code listed;
      for (const auto& file : std::filesystem::directory_iterator(machine.path(), listed)) {
        if (!is_system_file(file.path())) continue;
        if (::access(file.path().c_str(), R_OK) == 0) return true;
        found = true;
      }
      // A machine's folder the account may not list hides its files too.
      if (listed && machine.is_directory(ec)) found = true;
    }
  }
  return !found;
}

std::unique_ptr<Api> system_api() {
  if (!journal_present()) return nullptr;
  return std::make_unique<JournalApi>();
}

}  // namespace qel_platform::event_log
