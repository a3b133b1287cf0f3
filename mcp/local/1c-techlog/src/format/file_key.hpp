// How the index knows a log file, and the orders files are read in.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace qel_techlog_server::format::stream {

struct FileKey {
  std::string process_dir;  // the parent directory's name
  std::string log_file;     // the file's own name
  friend bool operator==(const FileKey&, const FileKey&) = default;
};

// A name that is not valid UTF-8 gives the empty text.
FileKey file_key(const std::filesystem::path& path);

// By file name (the hour) first, then by the whole path: chronological across
// process directories. Both sorts are stable.
void sort_files_oldest_first(std::vector<std::filesystem::path>& files);
void sort_files_newest_first(std::vector<std::filesystem::path>& files);

}  // namespace qel_techlog_server::format::stream
