/*
 * Reads files in binary through C streams and reports failures as text that names the path.
 */
#include "format/file_io.hpp"

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace qel_eventlog_server::format {

namespace {

std::string os_error(int code) { return std::system_category().message(code); }

}  // namespace

std::expected<InputFile, std::string> InputFile::open(const std::string& path) {
  // Cleared so that the message cannot carry an error left by an earlier call.
  errno = 0;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::unexpected(fmt::format("cannot open {}: {}", path, os_error(errno)));
  return InputFile(std::unique_ptr<std::FILE, Closer>(file), path);
}

std::expected<std::size_t, std::string> InputFile::read(char* into, std::size_t size) {
  const std::size_t got = std::fread(into, 1, size, file_.get());
  // An error counts only when no bytes came; a partial block is returned first.
  if (got == 0 && std::ferror(file_.get())) {
    return std::unexpected(fmt::format("cannot read {}: {}", path_, os_error(errno)));
  }
  return got;
}

std::expected<std::string, std::string> read_whole_file(const std::string& path) {
  auto file = InputFile::open(path);
  if (!file) return std::unexpected(file.error());
  std::string content;
  constexpr std::size_t kChunk = 1 << 16;
  for (;;) {
    const std::size_t old_size = content.size();
    // Grows by 65,536 bytes, then shrinks to what arrived. A file of 100,000 bytes takes reads of
    // 65,536, 34,464 and 0, and the last one ends the loop.
    content.resize(old_size + kChunk);
    auto got = file->read(content.data() + old_size, kChunk);
    if (!got) return std::unexpected(got.error());
    content.resize(old_size + *got);
    if (*got == 0) return content;
  }
}

}  // namespace qel_eventlog_server::format
