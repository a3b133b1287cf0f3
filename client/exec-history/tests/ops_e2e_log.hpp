// A technological log of real grouped operations, written as the 1C server
// writes its files, from the technological-log server's own operation
// workload: one workload per hour, each in process directories of its own so
// that clients of neighbouring hours never share a connection.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "qel_base/time.hpp"
#include "tools_operation_workload.hpp"

namespace qel_exec_history::testing {

// A property value, quoted when it holds a separator, a quote or a line break.
inline std::string techlog_value(std::string_view value) {
  if (value.find_first_of(",'\"\r\n") == std::string_view::npos) return std::string(value);
  std::string out = "'";
  for (const char c : value) {
    if (c == '\'') out.push_back('\'');
    out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

struct OpsLog {
  std::filesystem::path root;
  std::int64_t first_hour_local = 0;  // the first hour's wall-clock fields, counted as Unix seconds
  std::uint64_t events_per_hour = 2'000;

  // Writes the operations of hours [from, from + count); each hour's
  // operations start on it and the last ones end early in the next hour.
  // Returns the rows written.
  std::uint64_t write_hours(unsigned from, unsigned count) const {
    std::map<std::filesystem::path, std::string> files;
    std::uint64_t rows = 0;
    for (unsigned h = from; h < from + count; ++h) {
      const std::int64_t hour = first_hour_local + std::int64_t{h} * 3600;
      qel_techlog_server::testing::OperationWorkload workload;
      workload.events = events_per_hour;
      workload.process_dirs = 2;
      workload.infobases = 3;
      // The workload opens with a 10-minute margin before its hour.
      workload.hour_start_us = (hour + 600) * 1'000'000;
      workload.seed = h + 1;
      rows += qel_techlog_server::testing::generate_operations(workload, [&](const auto& row) {
        const auto seconds = row.datetime_us / 1'000'000;
        const auto at = qel_base::time::civil_from_unix(seconds);
        // "rphost_1000" of hour 2 becomes "rphost_300".
        const auto pid = std::stoul(std::string(row.process_dir.substr(row.process_dir.find('_') + 1)));
        const auto dir = fmt::format("rphost_{}", (h + 1) * 100 + pid % 100);
        const auto file = root / dir /
                          fmt::format("{:02}{:02}{:02}{:02}.log", at.date.year % 100, at.date.month, at.date.day, at.hour);
        auto& body = files[file];
        body += fmt::format("{:02}:{:02}.{:06}-{},{},{}", at.minute, at.second, row.datetime_us % 1'000'000,
                            row.duration_us, row.event_name, row.level);
        const auto props = nlohmann::json::parse(row.props);
        for (const auto& [key, value] : props.items()) {
          body += fmt::format(",{}={}", key, techlog_value(value.template get<std::string>()));
        }
        body.push_back('\n');
      });
    }
    for (const auto& [file, body] : files) {
      std::filesystem::create_directories(file.parent_path());
      const bool fresh = !std::filesystem::exists(file);
      std::ofstream out(file, std::ios::binary | std::ios::app);
      if (fresh) out << "\xEF\xBB\xBF";
      out << body;
    }
    return rows;
  }
};

}  // namespace qel_exec_history::testing
