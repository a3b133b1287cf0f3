/*
 * Opens an event file and reads it at given offsets for the window readers, turning I/O failures
 * into an LgpError that names the path.
 */
#include "format/lgp_window.hpp"

#include <span>

#include <fmt/format.h>

namespace qel_eventlog_server::format::lgp {

// The shift turns bytes into megabytes: 256 << 20 becomes 256 in the text.
LgpError record_too_large() {
  return {fmt::format("одна запись журнала не помещается в {} МБ — файл повреждён или это не .lgp", kMaxWindow >> 20)};
}

LgpError parse_failed(std::string_view debug_text) { return {"lgp parse failed at pos " + std::string(debug_text)}; }

std::expected<EventFile, LgpError> EventFile::open(const std::string& path) {
  auto file = qel_platform::files::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(LgpError{fmt::format("cannot open {}: {}", path, file.error().message())});
  return EventFile(std::move(*file), path);
}

std::expected<std::uint64_t, LgpError> EventFile::size() const {
  auto size = file_.size();
  if (!size) return std::unexpected(LgpError{fmt::format("cannot read {}: {}", path_, size.error().message())});
  return *size;
}

// One read may bring fewer bytes than asked, so it is repeated from where the last one stopped. A
// read of zero bytes is the end of the file, and a count below `size` is then a normal answer.
std::expected<std::size_t, LgpError> EventFile::read_at(std::uint64_t offset, char* into, std::size_t size) const {
  std::size_t filled = 0;
  while (filled < size) {
    auto got = file_.read_at(offset + filled, std::span<char>(into + filled, size - filled));
    if (!got) return std::unexpected(LgpError{fmt::format("cannot read {}: {}", path_, got.error().message())});
    if (*got == 0) break;
    filled += *got;
  }
  return filled;
}

}  // namespace qel_eventlog_server::format::lgp
