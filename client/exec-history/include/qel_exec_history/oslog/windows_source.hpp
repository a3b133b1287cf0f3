// A Windows event-log channel as a system-log source, over the platform's
// event-log reader.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "qel_exec_history/oslog/event.hpp"
#include "qel_win_eventlog/windows.hpp"

namespace qel_exec_history::oslog {

inline constexpr std::uint32_t kMaxEvents = 20000;
// How far back a channel without a bookmark is read.
inline constexpr std::int64_t kFirstReadSeconds = 86400;

// The channel reader: channel, query, most events.
using ChannelReader = std::function<std::expected<std::vector<qel_win_eventlog::windows::RawEvent>,
                                                  qel_win_eventlog::windows::EventLogError>(
    std::string_view, std::string_view, std::uint32_t)>;

class WindowsSource final : public OsLogSource {
 public:
  WindowsSource(std::string channel, std::uint32_t max_events, ChannelReader reader)
      : channel_(std::move(channel)), max_events_(max_events), reader_(std::move(reader)) {}

  std::string channel() const override { return channel_; }
  std::vector<std::string> watched_sources() const override;
  std::expected<OsBatch, OsLogError> read(std::optional<std::string_view> bookmark,
                                          std::chrono::system_clock::time_point now) override;

 private:
  std::string channel_;
  std::uint32_t max_events_;
  ChannelReader reader_;
};

// System, then Application, over the machine's event log.
std::vector<std::unique_ptr<OsLogSource>> system_sources();

}  // namespace qel_exec_history::oslog

namespace qel_exec_history::oslog::windows_source {

struct DataItem {
  std::optional<std::string> name;
  std::string value;
};

std::string data_text(const std::vector<DataItem>& items);
std::expected<OsEvent, std::string> parse_event(std::string_view xml, std::optional<std::string> message);
std::optional<std::uint64_t> parse_bookmark(std::string_view text);
std::string query_after(std::optional<std::uint64_t> bookmark);

}  // namespace qel_exec_history::oslog::windows_source
