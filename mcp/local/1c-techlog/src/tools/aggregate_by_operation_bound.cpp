/*
 * Estimates how many bytes each run takes in the written answer and picks the runs that fit a
 * budget. listed_runs adds up the call_bytes of all runs and lists everything if the sum fits;
 * otherwise it ranks the runs and takes them in that order until the budget is spent.
 */
#include "tools/aggregate_by_operation_bound.hpp"

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

using grouping::operations::OperationRun;

// A call object with empty texts and no digits, and its comma.
constexpr std::string_view call_frame =
    R"(,{"code_us":,"duration_us":,"end":"","lock_us":,"session":"","sql_us":,"start":"","user":})";
// Only the length of the sample counts, 26 bytes.
constexpr std::size_t time_text_bytes = std::string_view("2024-03-05T14:07:09.250000").size();

// Starts at 1 so that 0 takes one digit; 1234 is divided three times and gives 4.
std::size_t digits(std::uint64_t value) {
  std::size_t count = 1;
  while (value >= 10) {
    value /= 10;
    ++count;
  }
  return count;
}

// The escaped text between its quotes.
std::size_t string_bytes(std::string_view text, std::string& scratch) {
  scratch.clear();
  qel_base::json::append_string(scratch, text);
  // The appended text includes its two quotes, which the callers account for themselves.
  return scratch.size() - 2;
}

// Longest first; equal lengths by end, as the runs come.
auto heavier(std::span<const OperationRun> runs) {
  return [runs](std::uint32_t a, std::uint32_t b) {
    const auto da = run_duration_us(runs[a]);
    const auto db = run_duration_us(runs[b]);
    return da != db ? da > db : a < b;
  };
}

}  // namespace

std::uint64_t run_duration_us(const OperationRun& run) {
  // Both ends are cast before subtracting, so times far apart cannot overflow a signed value.
  return run.end > run.start ? static_cast<std::uint64_t>(run.end) - static_cast<std::uint64_t>(run.start) : 0;
}

std::size_t call_bytes(const OperationRun& run) {
  std::string scratch;
  // The frame has no quotes for the user, since null is written without them: a user "ann" takes 5
  // bytes, none takes 4.
  const std::size_t user = run.user ? string_bytes(*run.user, scratch) + 2 : std::string_view("null").size();
  return call_frame.size() + 2 * time_text_bytes + string_bytes(run.session->session, scratch) + user +
         digits(run.code_us) + digits(run_duration_us(run)) + digits(run.lock_us) + digits(run.sql_us);
}

ListedRuns listed_runs(std::span<const OperationRun> runs, std::span<const std::uint32_t> leaders,
                       std::size_t budget) {
  ListedRuns out{std::vector<bool>(runs.size(), false), 0};
  std::vector<std::size_t> sizes(runs.size());
  std::ranges::transform(runs, sizes.begin(), call_bytes);
  if (std::reduce(sizes.begin(), sizes.end(), std::size_t{0}) <= budget) {
    out.listed.assign(runs.size(), true);
    return out;
  }

  std::vector<std::uint32_t> order(leaders.begin(), leaders.end());
  std::ranges::sort(order, heavier(runs));
  std::vector<bool> leader(runs.size(), false);
  // Marks the leaders so that the loop below does not add them a second time.
  for (const auto run : leaders) leader[run] = true;
  const auto rest_begin = order.size();
  for (std::uint32_t run = 0; run < runs.size(); ++run) {
    if (!leader[run]) order.push_back(run);
  }
  std::sort(order.begin() + static_cast<std::ptrdiff_t>(rest_begin), order.end(), heavier(runs));

  std::size_t used = 0;
  for (const auto run : order) {
    // Stops at the first run that does not fit, without trying smaller ones: with sizes 200, 300,
    // 150 and a budget of 400 only the first is listed.
    if (used + sizes[run] > budget) break;
    used += sizes[run];
    out.listed[run] = true;
  }
  out.omitted = static_cast<std::uint64_t>(std::ranges::count(out.listed, false));
  return out;
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
