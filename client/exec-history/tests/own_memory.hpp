// The OS-log history's own memory as its bounds count it: the program's
// anonymous resident memory, taken after every read of the journal (where
// a round holds the most) by a reader that wraps the journal's own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "qel_exec_history/oslog/windows_source.hpp"
#include "qel_win_eventlog/windows.hpp"

namespace qel_exec_history::oslog::own_journal {

// Anonymous resident memory of this process, in bytes.
inline std::int64_t anonymous_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stoll(line.substr(8)) * 1024;
  }
  return 0;
}

// The journal's reader, with the highest anonymous memory seen after a read.
struct SampledReader {
  std::shared_ptr<std::int64_t> peak = std::make_shared<std::int64_t>(0);
  ChannelReader reader() const {
    return [peak = peak](std::string_view channel, std::string_view query, const qel_win_eventlog::windows::ReadLimits& limits,
                         std::optional<std::string_view> after) {
      auto read = qel_win_eventlog::windows::read_events_to_position(channel, query, limits, after);
      *peak = std::max(*peak, anonymous_bytes());
      return read;
    };
  }
};

}  // namespace qel_exec_history::oslog::own_journal
