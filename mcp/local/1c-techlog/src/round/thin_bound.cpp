/*
 * Finds how far thinning may go after reading stopped early: the bound drops to the earliest file
 * hour among the files from `from` on that are not read to their end.
 */
#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "format/file_key.hpp"
#include "indexer/schema.hpp"
#include "round/round_state.hpp"

namespace qel_techlog_server::round {

std::optional<LocalDateTime> thin_bound_after_stop(const RoundState& state,
                                                   const std::vector<std::filesystem::path>& files, std::size_t from,
                                                   LocalDateTime thin_before) {
  auto bound = thin_before;
  for (std::size_t i = from; i < files.size(); ++i) {
    const auto& file = files[i];
    std::error_code ec;
    const auto length = std::filesystem::file_size(file, ec);
    if (ec) continue;
    const auto key = format::stream::file_key(file);
    auto mark = indexer::schema::read_offset(state.connection, key.process_dir, key.log_file, length);
    if (!mark) {
      state.line(fmt::format("WARN read mark of {} not read, thinning skipped this round: {}", file.string(),
                             mark.error().to_string()));
      return std::nullopt;
    }
    // Only a fresh mark that equals the file's length counts as fully read. With `thin_before` at
    // 12:00 and an unfinished file of hour 09:00, the bound becomes 09:00; a later file of 11:00
    // leaves it there.
    if (!mark->stale && mark->offset == length) continue;
    if (auto hour = format::timestamp::parse_file_hour(file.filename().string())) bound = std::min(bound, *hour);
  }
  return bound;
}

}  // namespace qel_techlog_server::round
