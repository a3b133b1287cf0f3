// Where the new records of a log file start, and the reader that serves
// them from there.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "format/file_key.hpp"
#include "round/portion_reader.hpp"
#include "round/round_state.hpp"

namespace qel_techlog_server::round {

// The {error} of "Не удалось проиндексировать {file}: {error}".
struct FileError {
  std::string text;
};

FileError fs_error(const std::filesystem::path& file, std::string_view error);

struct Start {
  std::uint64_t offset = 0;
  bool nothing_new = false;
  bool forget = false;  // stale or replaced: its rows go and reading starts over
};

// From the file's read mark among the round's marks; changes nothing.
std::expected<Start, FileError> find_start(
    RoundState& state, const std::filesystem::path& file, const format::stream::FileKey& key, std::uint64_t length);

// A reader of the file's records from `offset`: ahead on its own thread,
// in place when the round paces its reads.
std::expected<std::unique_ptr<PortionReader>, FileError> open_reader(RoundState& state,
                                                                     const std::filesystem::path& file,
                                                                     const format::stream::FileKey& key,
                                                                     std::uint64_t offset);

struct Reading {
  std::uint64_t offset = 0;
  std::unique_ptr<PortionReader> reader;
};

// The reading of the next file, begun as the current one starts. None
// when that file needs more than reading (forgetting, nothing new, a
// failure): it waits for its turn.
std::optional<Reading> read_ahead(RoundState& state, const std::filesystem::path& file);

}  // namespace qel_techlog_server::round
