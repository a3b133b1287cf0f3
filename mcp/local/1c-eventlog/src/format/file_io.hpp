// Plain reading of log files, opened read-only without locking out the 1C
// server that appends to them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <expected>
#include <memory>
#include <string>

namespace qel_eventlog_server::format {

class InputFile {
 public:
  static std::expected<InputFile, std::string> open(const std::string& path);

  // Bytes read (0 at the end of the file) or the operating system's error.
  std::expected<std::size_t, std::string> read(char* into, std::size_t size);

 private:
  struct Closer {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };
  InputFile(std::unique_ptr<std::FILE, Closer> file, std::string path) : file_(std::move(file)), path_(std::move(path)) {}

  std::unique_ptr<std::FILE, Closer> file_;
  std::string path_;
};

std::expected<std::string, std::string> read_whole_file(const std::string& path);

}  // namespace qel_eventlog_server::format
