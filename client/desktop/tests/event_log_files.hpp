// An event log in 1C's text format written for a test, one event a
// comment, for the event-log server to read.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace qel_desktop::testing {

// The event log in `dir`: one event a text of `lines` in its comment.
inline void write_eventlog(const std::filesystem::path& dir, const std::vector<std::string>& lines) {
  std::filesystem::create_directories(dir);
  const std::string head = "\xEF\xBB\xBF" "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n";
  std::ofstream(dir / "1Cv8.lgf", std::ios::binary)
      << head << "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3301,\"Администратор\",1},\r\n{2,\"SRV01\",1},\r\n"
      << "{3,\"1CV8C\",1},\r\n{4,\"_$Session$_.Start\",1},\r\n{6,\"SRV01\",1},\r\n{7,1541,1},\r\n{8,1560,1},\r\n";
  std::ofstream out(dir / "20240131000000.lgp", std::ios::binary);
  out << head;
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string line = lines[n];
    for (std::size_t at = line.find('"'); at != std::string::npos; at = line.find('"', at + 2)) line.insert(at, "\"");
    out << fmt::format("{{2024013112{:02}{:02},N,\r\n{{0,0}},1,1,1,1,1,E,\"{}\",0,\r\n{{\"U\"}},\"\",1,1,1,{},0,\r\n{{0}}\r\n}},\r\n",
                       n / 60, n % 60, line, n + 1);
  }
}

}  // namespace qel_desktop::testing
