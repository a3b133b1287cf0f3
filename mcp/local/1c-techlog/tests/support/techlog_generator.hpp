// Realistic technological-log trees for tests and benchmarks: process
// directories, hourly files with a byte-order mark, the common events with
// their properties, quoted multi-line values and both kinds of escapes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "format/timestamp.hpp"

namespace qel_techlog_server::testing {

struct TechlogTreeOptions {
  std::vector<std::string> process_dirs = {"rphost_1234", "1cv8_5678"};
  format::timestamp::LocalDateTime first_hour;  // 2024-05-21 13:00 when left at the epoch
  unsigned hours = 2;
  std::uint64_t records_per_file = 40;
  std::uint64_t bytes_per_file = 0;  // when set, records are written until the file holds this many bytes
  bool bom = true;
  bool damaged_line = false;              // a line that is no record, halfway through the first file
  bool unfinished_last_record = false;    // the last file ends inside a record, as while it is written
  std::uint64_t seed = 1;
};

struct GeneratedFile {
  std::filesystem::path path;
  std::uint64_t records = 0;               // whole records written (before the damaged line, if any)
  std::uint64_t damaged_offset = 0;        // file offset of the damaged line, when there is one
  std::uint64_t complete_bytes = 0;        // offset after the last whole record
  std::map<std::string, std::uint64_t> by_event;
};

struct GeneratedTree {
  std::filesystem::path root;
  std::vector<GeneratedFile> files;  // in ascending path order
  std::uint64_t bytes = 0;
};

// One record as the 1C server writes it, ended by a line feed; the event
// name is chosen by `n`.
std::string techlog_record(std::uint64_t n, std::uint64_t& rng_state, std::string& event_name);

GeneratedTree generate_techlog_tree(const std::filesystem::path& root, const TechlogTreeOptions& options);

}  // namespace qel_techlog_server::testing
