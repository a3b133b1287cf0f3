/*
 * Reads one export file into memory under a size limit and sorts it into parsed, too large, broken
 * or truncated. Only failures to stat, open or read the file go to the error side, so a caller can
 * treat an unreadable file apart from one with bad content. A truncated file also carries the time
 * between its last change and the reference.
 */
#include <algorithm>
#include <array>
#include <fstream>

#include "qel_exec_history/bsp_history/reader.hpp"

namespace qel_exec_history::bsp_history::reader {

namespace {

ReadFailure failure(const std::error_code& ec) { return ReadFailure{ec.message()}; }

// The sign is dropped, so a file changed 5 seconds after the reference gives 5 seconds, the same
// as one changed 5 seconds before.
std::chrono::nanoseconds distance(std::chrono::system_clock::time_point a, std::chrono::system_clock::time_point b) {
  const auto d = std::chrono::duration_cast<std::chrono::nanoseconds>(a - b);
  return d < d.zero() ? -d : d;
}

}  // namespace

std::expected<ExportReadOutcome, ReadFailure> read_export_file(const std::filesystem::path& path,
                                                               std::uint64_t max_bytes,
                                                               std::chrono::system_clock::time_point reference) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(failure(ec));
  const auto modified = std::filesystem::last_write_time(path, ec);
  if (ec) return std::unexpected(failure(ec));
  if (size > max_bytes) return TooLarge{size};

  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ReadFailure{"the file could not be opened for reading"});
  // One byte past the limit tells a file that grew since its size was taken.
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size) + 1);
  std::array<char, 65536> chunk{};
  while (bytes.size() <= max_bytes) {
    // With a limit of 100000 the first read asks for 65536 bytes and the second for at most 34465,
    // 100001 in all. The loop condition keeps the subtraction from wrapping.
    const auto want = std::min<std::uint64_t>(chunk.size(), max_bytes + 1 - bytes.size());
    in.read(chunk.data(), static_cast<std::streamsize>(want));
    // Reaching the end sets the eof and fail bits but not bad, so a short last chunk is still
    // appended and the next pass stops on zero bytes.
    if (in.bad()) return std::unexpected(ReadFailure{"the file could not be read"});
    if (in.gcount() == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
  }
  if (bytes.size() > max_bytes) {
    // If the size cannot be taken again, the limit plus one is reported, which is the least the
    // bytes read prove.
    const auto grown = std::filesystem::file_size(path, ec);
    return TooLarge{ec ? max_bytes + 1 : grown};
  }

  auto parsed = parse_xml(bytes);
  if (parsed) return Parsed{std::move(*parsed)};
  if (parsed.error().kind != ExportParseError::Kind::Truncated) return Broken{std::move(parsed.error())};
  const auto modified_at = std::chrono::file_clock::to_sys(modified);
  return Truncated{std::move(parsed.error().text), distance(reference, modified_at)};
}

}  // namespace qel_exec_history::bsp_history::reader
