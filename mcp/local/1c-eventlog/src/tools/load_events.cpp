#include "tools/load_events.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "format/detect.hpp"
#include "format/file_time.hpp"
#include "format/lgd.hpp"
#include "format/lgf.hpp"
#include "format/lgp_backward.hpp"
#include "tools/filters.hpp"

namespace qel_eventlog_server::tools {

namespace {

using format::NaiveDateTime;
using std::chrono::microseconds;
using std::chrono::nanoseconds;
__extension__ using Wide = unsigned __int128;  // elapsed × size cannot overflow

class Budget {
 public:
  Budget(const qel_platform::Clock& clock, nanoseconds budget)
      : clock_(clock), start_(clock.steady_now()), budget_(budget) {}

  nanoseconds elapsed() const {
    const auto now = clock_.steady_now();
    return now > start_ ? std::chrono::duration_cast<nanoseconds>(now - start_) : nanoseconds{0};
  }

  bool spent() const { return elapsed() >= budget_; }

  // Before opening a file: spent, or the file would end past the budget at
  // the average speed of the files read so far.
  bool exhausted_before(std::uint64_t size, std::uint64_t bytes_done) const {
    const auto now = elapsed();
    if (now >= budget_) return true;
    if (bytes_done == 0 || size == 0) return false;
    const auto elapsed_us = static_cast<Wide>(std::chrono::duration_cast<microseconds>(now).count());
    const Wide projected = elapsed_us * size / bytes_done;
    const auto budget_us = static_cast<Wide>(std::chrono::duration_cast<microseconds>(budget_).count());
    return elapsed_us + projected > budget_us;
  }

 private:
  const qel_platform::Clock& clock_;
  std::chrono::steady_clock::time_point start_;
  nanoseconds budget_;
};

void widen(std::optional<NaiveDateTime>& from, std::optional<NaiveDateTime>& to, const NaiveDateTime& at) {
  if (!from || at < *from) from = at;
  if (!to || at > *to) to = at;
}

jsonrpc::RpcError parse_failure(const std::string& path, const std::string& text) {
  return jsonrpc::internal_error("Не удалось распарсить " + path + ": " + text);
}

std::uint64_t file_size_or_zero(const std::string& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : size;
}

// A file is left out when it starts after `to`, or when the next file
// already starts at or before `from`.
std::vector<std::string> choose_files(const std::vector<std::string>& files, const LoadOptions& options) {
  std::vector<std::string> chosen;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto start = format::lgp_file_time(files[i]);
    if (options.to && start && *start > *options.to) continue;
    if (options.from && i + 1 < files.size()) {
      const auto next = format::lgp_file_time(files[i + 1]);
      if (next && *next <= *options.from) continue;
    }
    chosen.push_back(files[i]);
  }
  return chosen;
}

NaiveDateTime just_after(const NaiveDateTime& at) {
  return at.nanosecond + 1 < 1'000'000'000 ? NaiveDateTime{at.seconds, at.nanosecond + 1}
                                            : NaiveDateTime{at.seconds + 1, 0};
}

// In the database the period and the other narrowings go into the query, so
// a call reads only the rows it needs. The table is read whole, whatever the
// visitor answers, until the budget is spent (background work reads on);
// only a visitor that keeps every row it gets and wants no more than
// `row_limit` of them is given just the newest, and the rest are counted.
// The bounds of `scanned` come from the whole table: the walk starts at its
// newest row, and reaches its oldest unless the budget stopped it.
std::expected<ScanSummary, jsonrpc::RpcError> load_sqlite(const format::EventlogFormat::Sqlite& log,
                                                         const LoadOptions& options, const Visitor& visitor,
                                                         const qel_platform::Clock& clock) {
  const Budget budget(clock, options.budget);
  const format::lgd::LgdQuery query{options.from,     options.to,       options.log_levels,
                                    options.user,     options.event_type, options.computer,
                                    options.metadata, options.row_limit};
  format::lgd::StopPredicate stop;
  if (!options.background) stop = [&] { return budget.spent(); };
  const Visitor whole_table = [&](format::EventlogRecord record) {
    (void)visitor(std::move(record));
    return true;
  };
  auto read = format::lgd::read_lgd(log.database, query, options.row_limit ? visitor : whole_table, stop);
  if (!read) {
    return std::unexpected(
        jsonrpc::internal_error("Не удалось прочитать SQLite-журнал " + log.database + ": " + read.error().text()));
  }
  ScanSummary summary;
  summary.log_start = read->earliest;
  if (read->names_nothing) {
    // As on a text log: nothing to read, nothing scanned, nothing missed.
    summary.search_complete = true;
    return summary;
  }
  const bool partial = read->cut || (read->stopped && !read->matches);
  summary.files = 1;
  summary.search_complete = !partial;
  summary.matches = read->matches;
  summary.scanned_from = partial ? read->last_read : read->earliest;
  summary.scanned_to = read->cut && !read->last_read ? std::nullopt : read->latest;
  if (read->cut) {
    summary.stopped_inside_file = true;
    // Everything after the oldest row read has been seen.
    if (read->last_read) summary.complete_from = just_after(*read->last_read);
  }
  return summary;
}

// The codes a narrowing's text names, found once in the dictionary, so
// that each record is tested by its code alone.
class NameNarrowing {
 public:
  // `codes_of` gives the codes a wanted text names, in order.
  template <typename CodesOf>
  NameNarrowing(const std::optional<std::string>& wanted, CodesOf codes_of) {
    if (wanted) codes_ = codes_of(*wanted);
  }

  bool allows(std::uint64_t code) const {
    return !codes_ || std::binary_search(codes_->begin(), codes_->end(), code);
  }

  bool names_nothing() const { return codes_ && codes_->empty(); }

 private:
  std::optional<std::vector<std::uint64_t>> codes_;
};

// A text log's records carry every name, the empty ones too.
std::optional<std::string_view> plain_name(const std::string& name) { return name; }

// The narrowing of the options tested on a record as it stands in the file,
// as the database query makes it: a record it refuses is never built. The
// visitor makes the same tests again.
class RawNarrowing {
 public:
  RawNarrowing(const LoadOptions& options, const format::EventlogDictionary& d)
      : options_(options),
        users_(options.user,
               [&](const std::string& wanted) { return format::codes_named(d.users, wanted, format::name_of_entry); }),
        events_(options.event_type,
                [&](const std::string& needle) { return format::codes_holding(d.events, needle, plain_name); }),
        computers_(options.computer,
                   [&](const std::string& wanted) { return format::codes_named(d.computers, wanted, plain_name); }),
        metadata_(options.metadata, [&](const std::string& wanted) {
          return format::codes_named(d.metadata, wanted, format::name_of_entry);
        }) {}

  bool allows(const format::lgp::RawRecord& record) const {
    return level_allowed(record.log_level, options_.log_levels) &&
           within_period(record.datetime, options_.from, options_.to) && users_.allows(record.user) &&
           events_.allows(record.event) && computers_.allows(record.computer) && metadata_.allows(record.metadata);
  }

  // No record can pass.
  bool names_nothing() const {
    return users_.names_nothing() || events_.names_nothing() || computers_.names_nothing() ||
           metadata_.names_nothing();
  }

 private:
  const LoadOptions& options_;
  NameNarrowing users_;
  NameNarrowing events_;
  NameNarrowing computers_;
  NameNarrowing metadata_;
};

// Files newest first, each from its end backwards, so that the events come
// newest first and a walk cut by the budget keeps the newest part of the log.
std::expected<ScanSummary, jsonrpc::RpcError> load_text(const format::EventlogFormat::Text& log,
                                                       const LoadOptions& options, const RawVisitorMaker& make,
                                                       const qel_platform::Clock& clock) {
  const Budget budget(clock, options.budget);
  auto dictionary = format::lgf::read_lgf(log.dictionary);
  if (!dictionary) return std::unexpected(parse_failure(log.dictionary, dictionary.error().text));

  ScanSummary summary;
  if (!log.event_files.empty()) summary.log_start = format::lgp_file_time(log.event_files.front());
  const auto chosen = choose_files(log.event_files, options);
  format::lgp::TransactionEnds ends;
  const RawNarrowing narrowing(options, *dictionary);
  if (narrowing.names_nothing()) {
    // Nothing to read: complete, and nothing scanned.
    summary.search_complete = true;
    return summary;
  }
  const auto visitor = make(*dictionary);
  std::uint64_t bytes_done = 0;
  std::optional<NaiveDateTime> last_complete_start;

  for (auto file = chosen.rbegin(); file != chosen.rend(); ++file) {
    const auto size = file_size_or_zero(*file);
    if ((summary.files > 0 || !options.background) && budget.exhausted_before(size, bytes_done)) return summary;

    std::optional<NaiveDateTime> oldest_here;
    auto stop = [&] { return !options.background && budget.spent(); };
    auto consume = [&](const format::lgp::RawRecord& record) {
      widen(summary.scanned_from, summary.scanned_to, record.datetime);
      if (!oldest_here || record.datetime < *oldest_here) oldest_here = record.datetime;
      // A refused record leaves the visitor's answer as it was.
      return !narrowing.allows(record) || visitor(record);
    };
    auto read = format::lgp::read_lgp_backward(*file, ends, stop, consume);
    if (!read) {
      // A damaged file is named in the answer; the other files still count.
      summary.damaged_files.push_back(*file);
      continue;
    }
    const auto start = format::lgp_file_time(*file);
    if (read->stopped == format::lgp::Stop::Consumer) {
      summary.search_complete = !read->more && std::next(file) == chosen.rend() && summary.damaged_files.empty();
      return summary;
    }
    if (read->stopped == format::lgp::Stop::Predicate) {
      summary.stopped_inside_file = true;
      // Everything after the oldest event read from this file has been seen.
      if (oldest_here) {
        summary.complete_from = just_after(*oldest_here);
      } else if (last_complete_start && start && *start < *last_complete_start) {
        summary.complete_from = last_complete_start;
      }
      return summary;
    }
    summary.files += 1;
    last_complete_start = start;
    bytes_done += size;
  }
  summary.search_complete = summary.damaged_files.empty();
  return summary;
}

}  // namespace

std::expected<ScanSummary, jsonrpc::RpcError> load_events(std::string_view eventlog_path,
                                                          const LoadOptions& options, const Visitor& visitor,
                                                          const qel_platform::Clock& clock) {
  const RawVisitorMaker built = [&](const format::EventlogDictionary& dictionary) -> RawVisitor {
    return [&visitor, &dictionary](const format::lgp::RawRecord& record) {
      return visitor(format::lgp::build_record(record, dictionary));
    };
  };
  return load_events(eventlog_path, options, visitor, built, clock);
}

std::expected<ScanSummary, jsonrpc::RpcError> load_events(std::string_view eventlog_path,
                                                          const LoadOptions& options, const Visitor& visitor,
                                                          const RawVisitorMaker& raw,
                                                          const qel_platform::Clock& clock) {
  auto detected = format::detect_format(eventlog_path);
  if (!detected) return std::unexpected(format::dir_error_to_rpc(detected.error()));
  if (const auto* sqlite = std::get_if<format::EventlogFormat::Sqlite>(&detected->value)) {
    return load_sqlite(*sqlite, options, visitor, clock);
  }
  return load_text(std::get<format::EventlogFormat::Text>(detected->value), options, raw, clock);
}

}  // namespace qel_eventlog_server::tools
