/*
 * Turns a file's read mark into the place where reading resumes and builds the reader that
 * continues from there. find_start only decides, open_reader opens the records and picks the
 * reading mode, and read_ahead chains the two for a file whose turn has not come yet. Pacing
 * decides the mode: a paced round reads on its own thread, an unpaced one on the reader's.
 */
#include "round/file_start.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "format/record_stream.hpp"
#include "format/timestamp.hpp"
#include "indexer/local_time.hpp"
#include "indexer/schema.hpp"

namespace qel_techlog_server::round {
namespace {

namespace fs = std::filesystem;
namespace stream = format::stream;

// Whether the byte before `offset` ends a line, as it does after a record.
std::expected<bool, std::string> follows_line_break(const fs::path& file, std::uint64_t offset) {
  // Needs an offset of at least 1, since offset - 1 would wrap at zero; find_start returns earlier
  // for a zero mark.
  std::ifstream in(file, std::ios::binary);
  char byte = 0;
  if (!in || !in.seekg(static_cast<std::streamoff>(offset - 1)) || !in.get(byte)) {
    return std::unexpected(std::error_code(errno, std::generic_category()).message());
  }
  return byte == '\n' || byte == '\r';
}

}  // namespace

FileError fs_error(const fs::path& file, std::string_view error) {
  return FileError{fmt::format("не прочитан файл {}: {}", file.string(), error)};
}

std::expected<Start, FileError> find_start(
    RoundState& state, const fs::path& file, const stream::FileKey& key, std::uint64_t length) {
  const auto mark = indexer::schema::mark_in(state.marks, key, length);
  if (mark.stale) return Start{.forget = true};
  // For a file of 1000 bytes, a mark at 1000 means nothing new, and a mark at 600 leads to a check
  // of byte 599. Equality is tested before zero, so an empty file with a zero mark also counts as
  // nothing new.
  if (mark.offset == length) return Start{.offset = length, .nothing_new = true};
  if (mark.offset == 0) return Start{};
  auto at_break = follows_line_break(file, mark.offset);
  if (!at_break) return std::unexpected(fs_error(file, at_break.error()));
  // A mark is the end of a record, so another byte before it means the content is no longer what
  // was read.
  if (!*at_break) return Start{.forget = true};
  return Start{.offset = mark.offset};
}

std::expected<std::unique_ptr<PortionReader>, FileError> open_reader(RoundState& state, const fs::path& file,
                                                                     const stream::FileKey& key,
                                                                     std::uint64_t offset) {
  auto hour = format::timestamp::parse_file_hour(file.filename().string());
  if (!hour) {
    return std::unexpected(
        FileError{stream::StreamError::invalid_filename(file.filename().string(), hour.error()).to_string()});
  }
  const auto now = indexer::local_time::local_now(*state.deps.index.clock, state.deps.index.utc_offset_at);
  const auto mode = state.pacing() ? PortionReader::Mode::in_place : PortionReader::Mode::ahead;
  stream::ReadObserver observer;
  // The observer changes the round's state, so it is set only together with in_place, where reads
  // happen on the caller's thread.
  if (state.pacing()) observer = [&state](std::size_t bytes) { pace_after_read(state, bytes); };
  auto records =
      stream::RecordStream::open(file, offset, *hour, format::timestamp::file_closed(*hour, now), std::move(observer));
  if (!records) return std::unexpected(fs_error(file, records.error().text));
  return std::make_unique<PortionReader>(std::move(*records), key,
                                         PortionReader::Size{portion_records, portion_text_bytes}, mode);
}

std::optional<Reading> read_ahead(RoundState& state, const fs::path& file) {
  // A paced reader fills no portion before next() is called, so opening it early would gain no
  // overlap.
  if (state.pacing()) return std::nullopt;
  std::error_code ec;
  const auto length = fs::file_size(file, ec);
  if (ec) return std::nullopt;
  const auto key = stream::file_key(file);
  auto start = find_start(state, file, key, length);
  if (!start || start->forget || start->nothing_new) return std::nullopt;
  auto reader = open_reader(state, file, key, start->offset);
  if (!reader) return std::nullopt;
  return Reading{start->offset, std::move(*reader)};
}

}  // namespace qel_techlog_server::round
