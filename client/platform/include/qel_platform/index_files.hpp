// The files of the technological-log index as both its server and the
// commands that clear and move it name them: each side file is the index
// file's full name with a suffix appended.
#pragma once

#include <array>
#include <filesystem>
#include <string_view>

namespace qel_platform::index_files {

inline constexpr std::string_view kIndexName = "techlog.duckdb";
inline constexpr std::string_view kWal = ".wal";
inline constexpr std::string_view kFloor = ".floor";
// A copy under way, renamed onto its target once complete.
inline constexpr std::string_view kMoving = ".moving";

// The server's working files beside the index, in the order a clear
// removes them: spill data, compaction copies, damaged copies set aside,
// and the compaction markers.
inline constexpr std::array<std::string_view, 9> kLeftoverSuffixes = {
    ".tmp", ".compact.wal", ".compact", ".compact.tmp", ".broken.wal", ".broken",
    ".compact-done", ".compact-failed", ".compact-stopped"};
// The server's spill folders are this suffix followed by a unique tail.
inline constexpr std::string_view kSpillFolderInfix = ".tmp.";

std::filesystem::path side_path(const std::filesystem::path& index_path, std::string_view suffix);

// Whether the file starts with DuckDB's file header. Only such files are
// ever moved aside, copied or deleted as an index.
bool has_duckdb_header(const std::filesystem::path& path);

}  // namespace qel_platform::index_files
