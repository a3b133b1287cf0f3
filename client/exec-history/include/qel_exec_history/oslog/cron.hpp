// The OS-log history: every round reads each system-log channel after its
// bookmark, keeps the notable events, explains and folds them, and writes
// the moments together with the new bookmark.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qel_exec_history/oslog/dictionary.hpp"
#include "qel_exec_history/oslog/event.hpp"
#include "qel_exec_history/task.hpp"
#include "qel_metrics_store/busy.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_platform {
class Clock;
}

namespace qel_exec_history::oslog {

struct OslogCronConfig {
  bool enabled = true;
  std::chrono::nanoseconds initial_delay{std::chrono::seconds(20)};
  std::chrono::nanoseconds interval{std::chrono::seconds(300)};
  qel_metrics_store::busy::BusyRetry busy_retry{std::chrono::seconds(10), 12};
  bool is_service = false;
};

struct OslogTask {
  std::filesystem::path store_path;
  std::string version;
  std::vector<std::unique_ptr<OsLogSource>> sources;
  File dictionary;
  OslogCronConfig config;
  std::shared_ptr<const qel_platform::Clock> clock;
  // Waits between two attempts of a busy write.
  std::function<void(std::chrono::nanoseconds)> pause;
  std::optional<qel_metrics_store::MetricsStore> store;
};

struct OslogRoundCounters {
  std::uint64_t read = 0;
  std::uint64_t kept = 0;
  std::uint64_t written = 0;
  std::uint64_t failed_sources = 0;
  friend bool operator==(const OslogRoundCounters&, const OslogRoundCounters&) = default;
};

inline constexpr std::size_t kFoldAbove = 10;
// Meta key: "unreadable" when the account reads only part of the system's
// log (on Linux only its own journal), else "readable"; followed by "." and
// a channel's name, the access that channel was last read with.
inline constexpr std::string_view kAccessKey = "oslog.system_journal";

// Critical events and errors always; warnings only from watched sources.
bool keep_event(const OsEvent& event, const std::vector<std::string>& watched);
// An information line is kept only where a dictionary row explains it and
// gives it a level.
bool explains_information(const File& dictionary, const OsEvent& event);

std::string first_line(std::string_view text);
// The first `n` characters (Unicode scalar values) of the text.
std::string first_chars(std::string_view text, std::size_t n);
// How many characters of an event's text a moment's details keep.
inline constexpr std::size_t kDetailsChars = 4000;
// The text cut at `chars` characters after its leading blanks, as a
// moment's details cut it.
void cut_text(std::string& text, std::size_t chars);
std::string event_title(const OsEvent& event, const Entry* entry);
std::string event_details(const OsEvent& event, const Entry* entry, const std::optional<std::string>& extra);
std::string utc_text(std::int64_t seconds);

}  // namespace qel_exec_history::oslog

namespace qel_exec_history::oslog::cron {

// The moments of one read's kept events.
std::vector<qel_metrics_store::Moment> build_moments(std::vector<OsEvent> events, const File& dictionary);
OslogRoundCounters round(OslogTask& task);
// Not spawned when disabled, without a source or with a broken dictionary.
std::optional<TaskHandle> spawn(std::filesystem::path store_path, OslogCronConfig config, std::string version,
                                std::vector<std::unique_ptr<OsLogSource>> sources, TaskServices services);

}  // namespace qel_exec_history::oslog::cron
