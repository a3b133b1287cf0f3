/*
 * Turns the grouping result into the tool's answer and that answer into JSON. build_stats sorts
 * the runs into operations per infobase, fills the totals and lastly has list_calls choose which
 * runs are written out within the byte limit. Until then an operation holds its runs as indices
 * into result.runs, so that list must keep its order. serialize_output consumes the answer, which
 * still points into the arguments for from and to, so the arguments must outlive it.
 */
#include "tools/aggregate_by_operation_answer.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string_view>
#include <utility>

#include "grouping/rules.hpp"
#include "qel_base/json.hpp"
#include "tools/aggregate_by_operation_time.hpp"

namespace qel_techlog_server::tools::aggregate_by_operation {
namespace {

using grouping::operations::OperationRun;
using grouping::operations::SharedText;
using grouping::operations::TextLess;

// The key views the key of the operation's first run; kinds sort by their order.
using OperationKey = std::pair<std::string_view, OperationKind>;
using OperationMap = std::map<OperationKey, Operation>;
using InfobaseMap = std::map<SharedText, OperationMap, TextLess>;

// Points into the arguments instead of copying; null when they are not an object or lack the name.
const Value* member(const Value& arguments, const char* name) {
  if (!arguments.is_object()) return nullptr;
  const auto found = arguments.find(name);
  return found == arguments.end() ? nullptr : &*found;
}

OperationCall call_of(const OperationRun& run) {
  return OperationCall{
      .start = format_epoch_us(run.start, answer_time_pattern),
      .end = format_epoch_us(run.end, answer_time_pattern),
      .session = run.session->session,
      .user = run.user ? std::optional<std::string>(*run.user) : std::nullopt,
      .duration_us = run_duration_us(run),
      .sql_us = run.sql_us,
      .lock_us = run.lock_us,
      .code_us = run.code_us,
  };
}

// An operation keeps the rule of its earliest-ending run.
InfobaseMap collect_stats(const GroupingResult& result) {
  InfobaseMap infobases;
  // An infobase that has users but no runs still gets an entry, with an empty list of operations.
  for (const auto& [infobase, users] : result.users) infobases.try_emplace(infobase);
  for (std::uint32_t index = 0; index < result.runs.size(); ++index) {
    const auto& run = result.runs[index];
    const auto& shared = *run.operation;
    auto& operations = infobases[run.session->infobase];
    // The map key views text owned by the result, not by the Operation, so the operation can later
    // be moved out without leaving the key dangling.
    auto [found, added] = operations.try_emplace(OperationKey{shared.key, shared.kind});
    auto& operation = found->second;
    if (added) {
      operation.key = shared.key;
      operation.kind = shared.kind;
      operation.rule = shared.rule;
    }
    if (shared.extension) operation.extensions.insert(*shared.extension);
    if (run.user) operation.users.insert(run.user);
    ++operation.count;
    // Distinct users so far; a run without a user raises the count but not this number.
    operation.active_users = operation.users.size();
    operation.runs.push_back(index);
  }
  return infobases;
}

// Each operation's longest run, the earliest-ending of equals.
std::vector<std::uint32_t> leaders(const OperationAnswer& answer, std::span<const OperationRun> runs) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : answer.infobases) {
    for (const auto& operation : entry.operations) {
      // The list is never empty, because an operation is created only together with its first run.
      // Reversing the index test at equal lengths makes the lower index win: of runs 3 and 7, both
      // 500 us long, 3 is taken.
      out.push_back(*std::ranges::max_element(operation.runs, [&](std::uint32_t a, std::uint32_t b) {
        const auto da = run_duration_us(runs[a]);
        const auto db = run_duration_us(runs[b]);
        return da != db ? da < db : a > b;
      }));
    }
  }
  return out;
}

// The thinned-hours members the flow may add, and the count of left-out runs.
constexpr std::size_t added_members_bytes = 4096;

// The answer as written with every list of calls empty.
std::size_t frame_bytes(const OperationAnswer& answer) {
  // Works on a copy because serialize_output consumes its argument. The calls are still empty at
  // this point, so dropping the run indices only makes the frame cheaper to hold.
  auto frame = answer;
  for (auto& entry : frame.infobases) {
    for (auto& operation : entry.operations) operation.runs = {};
  }
  return qel_base::json::write_compact(serialize_output(std::move(frame))).size() + added_members_bytes;
}

// The calls of the listed runs, in the order of the runs.
void list_calls(OperationAnswer& answer, std::span<const OperationRun> runs, std::size_t byte_limit) {
  const auto frame = frame_bytes(answer);
  // The subtraction is unsigned, so a frame larger than the limit must give a budget of 0 instead
  // of wrapping to a huge one. With a budget of 0 no run is listed, but the counts stay.
  const auto chosen = listed_runs(runs, leaders(answer, runs), byte_limit > frame ? byte_limit - frame : 0);
  for (auto& entry : answer.infobases) {
    for (auto& operation : entry.operations) {
      for (const auto run : operation.runs) {
        // The indices ascend, so the calls come out by end time even though they were chosen by
        // length.
        if (chosen.listed[run]) operation.calls.push_back(call_of(runs[run]));
      }
      operation.runs = {};
    }
  }
  answer.omitted_calls = chosen.omitted;
}

// An object whose members are added in ascending order of their names, each
// placed at the end of the map: the answer lists every execution, and this
// is much cheaper than building objects from initializer lists.
class Members {
 public:
  template <class T>
  Members& add(const char* name, T&& value) {
    auto& members = object_.get_ref<Value::object_t&>();
    // The hint only saves the search: a name added out of order still lands in its sorted place,
    // at a higher cost. A name added twice keeps its first value.
    members.emplace_hint(members.end(), name, Value(std::forward<T>(value)));
    return *this;
  }
  Value take() { return std::move(object_); }

 private:
  Value object_ = Value::object();
};

// The member names and their fixed text are measured by call_frame in the bound file; a member
// added or renamed here must be changed there too, or the size estimate drifts. A missing user is
// written as null, not left out.
Value call_json(OperationCall&& call) {
  return Members()
      .add("code_us", call.code_us)
      .add("duration_us", call.duration_us)
      .add("end", std::move(call.end))
      .add("lock_us", call.lock_us)
      .add("session", std::move(call.session))
      .add("sql_us", call.sql_us)
      .add("start", std::move(call.start))
      .add("user", call.user ? Value(std::move(*call.user)) : Value(nullptr))
      .take();
}

Value operation_json(Operation&& operation) {
  Value calls = Value::array();
  calls.get_ref<Value::array_t&>().reserve(operation.calls.size());
  for (auto& call : operation.calls) calls.push_back(call_json(std::move(call)));
  // Frees the source list as soon as its JSON exists, so both forms are held for only one
  // operation at a time.
  operation.calls = {};
  Value extensions = Value::array();
  for (const auto& extension : operation.extensions) extensions.push_back(extension);
  return Members()
      .add("active_users", operation.active_users)
      .add("calls", std::move(calls))
      .add("count", operation.count)
      .add("extensions", std::move(extensions))
      .add("key", std::move(operation.key))
      .add("kind", grouping::operation_kind_name(operation.kind))
      .add("rule", grouping::operations::operation_rule_name(operation.rule))
      .take();
}

Value stats_json(const GroupingStats& stats) {
  return Value{{"calls", stats.calls},
               {"capped_long_calls", stats.capped_long_calls},
               {"clamped", stats.clamped},
               {"cut_spans", stats.cut_spans},
               {"events", stats.events},
               {"loose_events", stats.loose_events},
               {"open_spans", stats.open_spans},
               {"sessionless_calls", stats.sessionless_calls},
               {"stray_closes", stats.stray_closes}};
}

}  // namespace

OperationAnswer build_stats(const Value& arguments, const GroupingResult& result, std::uint64_t events,
                            std::uint64_t capped_long_calls, std::size_t byte_limit) {
  OperationAnswer answer;
  for (auto& [name, operations] : collect_stats(result)) {
    InfobaseOperations entry;
    entry.infobase = *name;
    for (auto& [key, operation] : operations) entry.operations.push_back(std::move(operation));
    // The map yields operations by key and kind, and the stable sort keeps that order among equal
    // counts: A with 2, B with 5 and C with 2 become B, A, C.
    std::ranges::stable_sort(entry.operations, std::greater<>{}, &Operation::count);
    const auto users = result.users.find(name);
    // Taken from the grouping's own user set, not summed over operations, where a user of two
    // operations would count twice.
    entry.active_users = users == result.users.end() ? 0 : users->second.size();
    answer.infobases.push_back(std::move(entry));
  }
  answer.rules_version = grouping::rules_version(grouping::rules());
  answer.from = member(arguments, "from");
  answer.to = member(arguments, "to");
  // Counts runs, not distinct operations, and includes those later left out of the lists.
  answer.total_operations = result.runs.size();
  // Filled by position, so the order must match the fields of GroupingStats; all of them have the
  // same type, and a swap would compile unnoticed.
  answer.stats = GroupingStats{events,
                               capped_long_calls,
                               result.calls,
                               result.sessionless_calls,
                               result.open_spans,
                               result.cut_spans,
                               result.stray_closes,
                               result.loose_events,
                               result.clamped};
  // Has to come last: it measures the answer as filled so far to learn how many bytes remain for
  // calls.
  list_calls(answer, result.runs, byte_limit);
  return answer;
}

Value serialize_output(OperationAnswer&& answer) {
  Value infobases = Value::array();
  for (auto& entry : answer.infobases) {
    Value operations = Value::array();
    for (auto& operation : entry.operations) operations.push_back(operation_json(std::move(operation)));
    entry.operations = {};
    infobases.push_back(Value{{"active_users", entry.active_users},
                              {"infobase", std::move(entry.infobase)},
                              {"operations", std::move(operations)}});
  }
  Value out{{"from", answer.from != nullptr ? *answer.from : Value(nullptr)},
            {"infobases", std::move(infobases)},
            {"rules_version", std::move(answer.rules_version)},
            {"stats", stats_json(answer.stats)},
            {"to", answer.to != nullptr ? *answer.to : Value(nullptr)},
            {"total_operations", answer.total_operations}};
  // Absent when every run is listed, so a reader must take a missing member as 0.
  if (answer.omitted_calls > 0) out["omitted_calls"] = answer.omitted_calls;
  return out;
}

}  // namespace qel_techlog_server::tools::aggregate_by_operation
