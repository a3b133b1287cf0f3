/*
 * Turns the rows of one process directory into operation runs and counters. build_operations
 * classifies the calls, has the rows linked to them, files the calls by session and then builds
 * the runs of the sessions on up to `threads` threads. Calls are known by their index in the call
 * list and rows by their index in `rows`, so neither list may be reordered or filtered once it is
 * in use. Each chunk of sessions fills a GroupingResult of its own, and these are joined before
 * the final sort.
 */
#include "grouping/operations.hpp"

#include <algorithm>
#include <map>

#include <boost/unordered/unordered_flat_map.hpp>

#include "grouping/naming.hpp"
#include "grouping/operations_chunks.hpp"
#include "grouping/operations_keys.hpp"
#include "grouping/operations_link.hpp"
#include "grouping/operations_sessions.hpp"
#include "grouping/operations_timing.hpp"

namespace qel_techlog_server::grouping::operations {
namespace {

using link::Call;
using link::SessionKey;
using sessions::SessionCall;

bool listed(const std::vector<std::string>& list, RowText text) {
  return std::ranges::find(list, *text) != list.end();
}

// One shared text per distinct text: infobase names for the user sets and
// the runs alike, and users.
class SharedTexts {
 public:
  // The reference points into the flat map, which moves its entries when it grows, so it holds
  // only until the next get() on the same object; copy the pointer to keep it. The key views the
  // heap string, which stays put when the pointer that owns it is moved.
  const SharedText& get(std::string_view text) {
    auto found = texts_.find(text);
    if (found == texts_.end()) {
      auto shared = std::make_shared<const std::string>(text);
      found = texts_.emplace(*shared, std::move(shared)).first;
    }
    return found->second;
  }

 private:
  // The keys view the texts they map to.
  boost::unordered_flat_map<std::string_view, SharedText> texts_;
};

// One shared record per distinct operation of the runs.
class RunOperations {
 public:
  // Looks the operation up by key text first and then by full comparison among the records with
  // that key. The map takes a copy of the key, so `wanted` is still whole when it is compared and
  // when it is moved into a new record.
  std::shared_ptr<const RunOperation> get(keys::RunKey&& key) {
    RunOperation wanted{std::move(key.key), std::move(key.extension), key.kind, key.rule};
    auto& same_key = by_key_[wanted.key];
    for (const auto& known : same_key) {
      if (*known == wanted) return known;
    }
    return same_key.emplace_back(std::make_shared<const RunOperation>(std::move(wanted)));
  }

 private:
  // A key has one record per extension, kind and rule it comes with.
  boost::unordered_flat_map<std::string, std::vector<std::shared_ptr<const RunOperation>>> by_key_;
};

struct RunTexts {
  SharedTexts infobases;
  SharedTexts users;
  RunOperations operations;
};

// Excluded calls stay in the list with that class, so a call has the same index for the links, the
// sessions and the runs.
std::vector<Call> call_list(std::span<const OperationEvent> rows, const InfobaseSet* infobases) {
  std::vector<Call> calls;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    if (rows[i].kind != OperationEventKind::CALL) continue;
    const auto infobase = event_infobase(rows[i], infobases);
    calls.push_back({i, classify_call(rows[i], infobase), infobase});
  }
  return calls;
}

// Counts the calls of the window and files the others under their session.
std::map<SessionKey, std::vector<SessionCall>> session_lists(std::span<const OperationEvent> rows,
                                                             std::span<const Call> calls, Window window,
                                                             RunTexts& texts, GroupingResult& result) {
  std::map<SessionKey, std::vector<SessionCall>> lists;
  for (std::uint32_t c = 0; c < calls.size(); ++c) {
    const auto& call = calls[c];
    // Past this line the call has an infobase, because classify_call excludes a call without one;
    // the dereferences of `call.infobase` below rely on it.
    if (call.call_class == CallClass::Excluded) continue;
    const auto& row = rows[call.row];
    const auto session = session_text(row);
    const bool sessionless = !session || session->empty();
    const bool in_window = window.contains(row.end_us);
    if (in_window) {
      ++result.calls;
      if (sessionless) ++result.sessionless_calls;
      if (row.props->usr && !row.props->usr->empty()) {
        const auto& infobase = texts.infobases.get(*call.infobase);
        result.users[infobase].insert(texts.users.get(*row.props->usr));
      }
    }
    // Calls outside the window are filed too, with their flag, so a run can reach back before it.
    // With the window [100, 200), a run of calls ending at 90 and 110 is kept, though only the
    // second call adds to result.calls.
    if (sessionless) continue;
    const SessionKey key{*row.props->process_dir, *call.infobase, *session};
    lists[key].push_back({c, call.call_class, sessions::hold_mark(row), in_window});
  }
  return lists;
}

void emit_runs(const run::RunContext& base, const sessions::Candidates& candidates, Window window,
               const std::shared_ptr<const RunSession>& session, RunTexts& texts, GroupingResult& result) {
  for (const auto& candidate : candidates.list) {
    run::RunContext run = base;
    run.run_calls = candidates.calls_of(candidate);
    run.span = candidate.span;
    const auto& first = run.call_row(run.run_calls.front());
    const auto& last = run.call_row(run.run_calls.back());
    // A run belongs to the window in which its last call ended.
    if (!window.contains(last.end_us)) continue;
    // keys::run_key selects wrapper rows by start and end, so both must be set before it is
    // called.
    run.start = event_start(first);
    run.end = last.end_us;
    auto operation = texts.operations.get(keys::run_key(run));
    const auto split = timing::split_time(run);
    if (split.clamped) ++result.clamped;
    const auto& user = first.props->usr;
    result.runs.push_back(OperationRun{
        .operation = std::move(operation),
        .session = session,
        .start = run.start,
        .end = run.end,
        .user = user != nullptr && !user->empty() ? texts.users.get(*user) : nullptr,
        .sql_us = split.sql_us,
        .lock_us = split.lock_us,
        .code_us = split.code_us,
    });
  }
}

using SessionList = std::map<SessionKey, std::vector<SessionCall>>::value_type;

struct SessionInput {
  std::span<const OperationEvent> rows;
  std::span<const Call> calls;
  const link::Links& links;
  const link::WrapperIndex& wrappers;
  Window window;
};

// The runs of the sessions in their order, with the counters of their holds
// and of clamped runs.
GroupingResult session_runs(std::span<SessionList* const> sessions, const SessionInput& input) {
  GroupingResult result;
  RunTexts texts;
  for (auto* entry : sessions) {
    auto& [key, session] = *entry;
    // Comes before the emptiness test because it also raises the hold counters in `result`, which
    // must include sessions that give no candidate.
    const auto candidates = sessions::pair_holds(session, input.rows, input.calls, result);
    if (candidates.list.empty()) continue;
    const auto found = input.wrappers.find(key);
    const run::RunContext base{
        .rows = input.rows,
        .calls = input.calls,
        .links = input.links,
        .session_wrappers = found == input.wrappers.end() ? std::span<const std::uint32_t>() : std::span(found->second),
    };
    const auto shared =
        std::make_shared<const RunSession>(RunSession{texts.infobases.get(key.infobase), std::string(key.session)});
    emit_runs(base, candidates, input.window, shared, texts, result);
  }
  return result;
}

}  // namespace

// A null set lets every infobase pass. The row must have a process directory, since it is read
// without a test.
std::optional<std::string_view> event_infobase(const OperationEvent& row, const InfobaseSet* infobases) {
  const auto& props = *row.props;
  const auto infobase = naming::call_infobase(naming::process_kind(*props.process_dir), text_of(props.process_name));
  if (infobase && infobases != nullptr && !infobases->contains(*infobase)) return std::nullopt;
  return infobase;
}

// The order of the tests decides: a listed service application is excluded even with an infobase,
// and a call with both Func and IName is a BackgroundJob. An IName in neither list makes the call
// Work.
CallClass classify_call(const OperationEvent& row, std::optional<std::string_view> infobase) {
  const auto& props = *row.props;
  const auto& calls = rules().calls;
  if (props.application_name && listed(calls.service_applications, props.application_name)) return CallClass::Excluded;
  if (!infobase) return CallClass::Excluded;
  if (props.func) return CallClass::BackgroundJob;
  if (!props.iname) return CallClass::NoInterface;
  if (listed(calls.config_interfaces, props.iname)) return CallClass::ConfigRead;
  if (listed(calls.session_interfaces, props.iname)) return CallClass::SessionService;
  return CallClass::Work;
}

GroupingResult build_operations(std::span<const OperationEvent> rows, Window window, const InfobaseSet* infobases,
                                unsigned threads) {
  GroupingResult result;
  const auto calls = call_list(rows, infobases);
  const auto links = link::link_rows(rows, calls, threads);
  const auto wrappers = link::index_wrappers(rows);
  RunTexts texts;
  auto lists = session_lists(rows, calls, window, texts, result);

  // Pointers to the entries stay valid because the nodes of a std::map do not move. They give the
  // sessions positions, in key order, that can be cut into chunks.
  std::vector<SessionList*> ordered;
  ordered.reserve(lists.size());
  for (auto& entry : lists) ordered.push_back(&entry);
  const SessionInput input{rows, calls, links, wrappers, window};
  // A session's runs are its own; each thread keeps its own shared texts,
  // which the results compare by their bytes only.
  std::vector<GroupingResult> parts(chunks::chunk_count(ordered.size(), threads));
  // Each chunk writes just its own slot of `parts`, so the slots need no lock. With 10 sessions
  // and 4 threads the chunks are sessions 0-1, 2-4, 5-6 and 7-9.
  chunks::for_chunks(ordered.size(), threads, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    parts[chunk] = session_runs(std::span(ordered).subspan(begin, end - begin), input);
  });
  std::size_t runs = 0;
  for (const auto& part : parts) runs += part.runs.size();
  result.runs.reserve(runs);
  // session_lists has already put calls, sessionless_calls and users into `result`. A counter
  // newly raised in session_runs has to be added here as well, or it is lost with its part.
  for (auto& part : parts) {
    result.runs.insert(result.runs.end(), std::make_move_iterator(part.runs.begin()),
                       std::make_move_iterator(part.runs.end()));
    result.open_spans += part.open_spans;
    result.cut_spans += part.cut_spans;
    result.stray_closes += part.stray_closes;
    result.clamped += part.clamped;
  }

  for (const auto row : links.loose) {
    if (window.contains(rows[row].end_us)) ++result.loose_events;
  }
  // Stability keeps runs with equal ends in the order made, by session key and then by candidate,
  // whatever the number of threads.
  std::ranges::stable_sort(result.runs, {}, &OperationRun::end);
  return result;
}

}  // namespace qel_techlog_server::grouping::operations
