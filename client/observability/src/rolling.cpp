/*
 * Appends log lines to one file per UTC day and limits how many old files stay in the folder. The
 * builder creates the folder, prunes, opens the day's file and hands it to an appender along with
 * the next midnight. Each write compares the clock with that midnight; once it is reached, the
 * appender closes its file, prunes again and opens the new day's. Pruning runs before the open in
 * both places, so it leaves one place free for the file about to be opened.
 */
#include <algorithm>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "rolling.hpp"

namespace qel_observability::file {
namespace detail {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

constexpr std::string_view kPrefix = "qel_observability::file: ";

// Floor rounds towards the earlier day, so times before 1970 also land on the right day. A time
// 90000 s after the epoch gives day 1.
std::int64_t unix_day(system_clock::time_point t) {
  return std::chrono::floor<std::chrono::days>(t).time_since_epoch().count();
}

// The midnight that ends t's UTC day: 90000 s is in day 1, so the result is day 2, at 172800 s. It
// is later than t, even when t is itself a midnight.
system_clock::time_point start_of_next_day(system_clock::time_point t) {
  return system_clock::time_point{std::chrono::days{unix_day(t) + 1}};
}

fs::path todays_file(const FileLogConfig& config, system_clock::time_point now) {
  return config.directory / log_file_name(config.file_prefix, unix_day(now));
}

struct Candidate {
  fs::path path;
  FileTime created;
};

// The name is checked as UTF-8 first, so a file with other bytes in its name is neither counted
// nor deleted.
bool is_candidate_name(const std::string& name, std::string_view prefix) {
  return qel_base::unicode::is_valid_utf8(name) && name.starts_with(prefix) && name.ends_with("log");
}

// Lists the prunable files; nothing when the folder cannot be listed.
std::optional<std::vector<Candidate>> list_candidates(const FileLogConfig& config, const CreationTime& creation,
                                                      const TextSink& errors) {
  std::error_code ec;
  fs::directory_iterator it(config.directory, ec);
  std::vector<Candidate> out;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code type_ec;
    // is_regular_file follows links, so a link to a regular file passes it; the second test keeps
    // links out of the list.
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!is_candidate_name(it->path().filename().string(), config.file_prefix)) continue;
    // A file whose creation time cannot be read is left out: it does not count towards the limit
    // and is not deleted.
    if (auto created = creation(it->path())) out.push_back({it->path(), *created});
  }
  // A file in place of the folder is no folder to list; opening the day's
  // file reports it.
  if (ec == std::errc::not_a_directory) return std::nullopt;
  // An error halfway through the listing also ends here. The partial list is dropped, so nothing
  // is deleted on the strength of an incomplete count.
  if (ec) {
    errors(fmt::format("{}failed to list log dir {}: {}\n", kPrefix, config.directory.string(), ec.message()));
    return std::nullopt;
  }
  return out;
}

}  // namespace

// max_files must be at least 1, and both callers skip the call for 0, which turns pruning off.
// With 0 the excess would come out larger than the list and the loop would run past its end.
void prune(const FileLogConfig& config, const CreationTime& creation, const TextSink& errors) {
  auto files = list_candidates(config, creation, errors);
  if (!files || files->size() < config.max_files) return;
  std::ranges::sort(*files, [](const Candidate& a, const Candidate& b) {
    // The path breaks ties, so files with equal creation times go in a fixed order.
    return a.created != b.created ? a.created < b.created : a.path < b.path;
  });
  // With 5 files and max_files 3 the excess is 5 - 2 = 3: the three oldest go and two stay.
  const std::size_t excess = files->size() - (config.max_files - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    std::error_code ec;
    // remove also returns false, without an error, when the file is already gone, for instance
    // deleted by another process; that is not reported.
    if (!fs::remove((*files)[i].path, ec) && ec) {
      errors(fmt::format("{}failed to remove old log file {}: {}\n", kPrefix, (*files)[i].path.string(),
                         ec.message()));
    }
  }
}

RollingAppender::RollingAppender(FileLogConfig config, std::shared_ptr<const qel_platform::Clock> clock,
                                 CreationTime creation, TextSink errors, system_clock::time_point next_rollover,
                                 AppendFile file)
    : config_(std::move(config)),
      clock_(std::move(clock)),
      creation_(std::move(creation)),
      errors_(std::move(errors)),
      next_rollover_(next_rollover),
      file_(std::move(file)) {}

void RollingAppender::write(std::string_view line) {
  const auto now = clock_->now();
  // Only reaching the stored midnight switches files. If the clock steps back, lines keep going to
  // the file already open.
  if (now >= next_rollover_) roll(now);
  // A line that cannot be written is lost, reported nowhere.
  if (file_) (void)file_->append(line);
}

// Failures here are reported nowhere: lines are lost until a later
// rollover opens a file again.
void RollingAppender::roll(system_clock::time_point now) {
  // Set before the open, so a failed open is not retried, nor the folder pruned again, on each
  // further line of that day.
  next_rollover_ = start_of_next_day(now);
  file_.reset();
  if (config_.max_files != 0) prune(config_, creation_, errors_);
  if (auto file = AppendFile::open(todays_file(config_, now))) file_.emplace(std::move(*file));
}

std::unique_ptr<LineSink> build_rolling_appender(const FileLogConfig& config,
                                                 std::shared_ptr<const qel_platform::Clock> clock,
                                                 TextSink errors, CreationTime creation) {
  std::error_code ec;
  // A plain file at this path counts as existing and passes; the open below then fails and reports
  // it.
  const bool exists = fs::exists(fs::status(config.directory, ec)) && !ec;
  // The comma runs the creation and then tests ec alone, because the returned bool only tells
  // whether a folder was newly made.
  if (!exists && (fs::create_directories(config.directory, ec), ec)) {
    errors(fmt::format("{}failed to create log dir {}: {}\n", kPrefix, config.directory.string(), ec.message()));
    return nullptr;
  }
  // One reading of the clock gives both the rollover time and the file name, so a midnight passing
  // in between cannot make them disagree.
  const auto now = clock->now();
  const auto next_rollover = start_of_next_day(now);
  if (config.max_files != 0) prune(config, creation, errors);
  auto file = AppendFile::open(todays_file(config, now));
  if (!file) {
    errors(fmt::format("{}failed to build rolling appender at {}: {}\n", kPrefix, config.directory.string(),
                       file.error().message()));
    return nullptr;
  }
  return std::make_unique<RollingAppender>(config, std::move(clock), std::move(creation), std::move(errors),
                                           next_rollover, std::move(*file));
}

}  // namespace detail

std::unique_ptr<LineSink> build_rolling_appender(const FileLogConfig& config) {
  return build_rolling_appender(config, qel_platform::system_clock(), process_stderr());
}

std::unique_ptr<LineSink> build_rolling_appender(const FileLogConfig& config,
                                                 std::shared_ptr<const qel_platform::Clock> clock,
                                                 TextSink error_stream) {
  return detail::build_rolling_appender(config, std::move(clock), std::move(error_stream), detail::creation_time);
}

}  // namespace qel_observability::file
