/*
 * Rows are split into groups by process directory and client id, and each group is sorted before
 * anything else reads it. find_owners then gives the child rows their calls, and find_contexts
 * relies on those owners when it walks back from a call to its Context row. The groups are worked
 * on in chunks that share the result arrays, while rows without an owner go to one list per chunk.
 * When the chunks are done, fill_children turns the owner array into child lists. index_wrappers
 * is a separate pass that uses none of these links.
 */
#include "grouping/operations_link.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>
#include <utility>

#include "grouping/naming.hpp"
#include "grouping/operations_chunks.hpp"

namespace qel_techlog_server::grouping::operations::link {
namespace {

// The owner of a row is searched among this many calls at most, so a row
// costs a binary search and a bounded scan whatever the connection holds.
constexpr std::size_t owner_reach = 64;

using Group = std::vector<std::uint32_t>;
using ConnectionKey = std::pair<std::string_view, std::string_view>;

struct ConnectionHash {
  // The second hash is mixed with shifts of the first before the xor; a plain xor would give zero
  // for every key whose two parts are equal.
  std::size_t operator()(const ConnectionKey& key) const {
    const auto a = std::hash<std::string_view>{}(key.first);
    return a ^ (std::hash<std::string_view>{}(key.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

std::string_view view_or_empty(RowText text) { return text != nullptr ? std::string_view(*text) : std::string_view(); }

// Only these kinds can get an owner. A CALL or Context row keeps none, and context_row counts on
// that.
bool is_child_kind(OperationEventKind kind) {
  return kind == OperationEventKind::SDBL || kind == OperationEventKind::DBMS || kind == OperationEventKind::TLOCK;
}

// By end; at equal ends other rows before calls; then by row position.
struct ConnectionOrder {
  std::span<const OperationEvent> rows;
  bool operator()(std::uint32_t a, std::uint32_t b) const {
    const auto& x = rows[a];
    const auto& y = rows[b];
    if (x.end_us != y.end_us) return x.end_us < y.end_us;
    const bool x_call = x.kind == OperationEventKind::CALL;
    const bool y_call = y.kind == OperationEventKind::CALL;
    if (x_call != y_call) return y_call;
    return a < b;
  }
};

// Groups come out in the order their first rows appear. Every row needs its props: a null pointer
// would equal the initial last_props and skip the lookup.
std::vector<Group> connection_groups(std::span<const OperationEvent> rows) {
  std::unordered_map<ConnectionKey, std::uint32_t, ConnectionHash> index;
  std::vector<Group> groups;
  // Rows with equal properties share one record, so runs of them skip the lookup.
  const OperationEventProps* last_props = nullptr;
  std::uint32_t last_group = 0;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const auto* props = rows[i].props;
    if (props != last_props) {
      // Different records may still hold the same directory and client, so a changed pointer leads
      // to a lookup, not straight to a new group.
      const auto [found, added] = index.try_emplace(
          ConnectionKey{view_or_empty(props->process_dir), view_or_empty(props->client_id)},
          static_cast<std::uint32_t>(groups.size()));
      if (added) groups.emplace_back();
      last_props = props;
      last_group = found->second;
    }
    groups[last_group].push_back(i);
  }
  return groups;
}

void find_owners(std::span<const OperationEvent> rows, const Group& group, const std::vector<std::uint32_t>& call_of_row,
                 Links& links, std::vector<std::uint32_t>& loose) {
  // Both lists run in parallel, and ends is ascending only because the group is already sorted;
  // the binary search below needs that.
  std::vector<std::uint32_t> group_calls;
  std::vector<std::int64_t> ends;
  for (const auto row : group) {
    if (rows[row].kind != OperationEventKind::CALL) continue;
    group_calls.push_back(row);
    ends.push_back(rows[row].end_us);
  }
  for (const auto row : group) {
    if (!is_child_kind(rows[row].kind)) continue;
    const auto end = rows[row].end_us;
    // The search starts at the first call that ends at or after the row and takes the first one
    // that had started by the row's end. With calls 0..100 and 40..60, a row ending at 50 goes to
    // the inner call, and a row ending at 70 to the outer one.
    const auto first = static_cast<std::size_t>(std::ranges::lower_bound(ends, end) - ends.begin());
    const auto last = std::min(first + owner_reach, group_calls.size());
    std::uint32_t owner = none;
    for (auto k = first; k < last && owner == none; ++k) {
      if (event_start(rows[group_calls[k]]) <= end) owner = call_of_row[group_calls[k]];
    }
    if (owner == none) loose.push_back(row);
    else links.owner[row] = owner;
  }
}

// Walks back from the call over its own rows and at most one earlier call
// of its level with that call's rows, to the Context row of its level.
std::uint32_t context_row(std::span<const OperationEvent> rows, const Group& group, std::size_t place,
                          const std::vector<std::uint32_t>& call_of_row, const Links& links) {
  const auto level = rows[group[place]].level;
  // Calls whose rows may be stepped over: the call itself, and later the one earlier call of its
  // level.
  std::array<std::uint32_t, 2> known = {call_of_row[group[place]], none};
  bool passed_same_level = false;
  for (std::size_t j = place; j-- > 0;) {
    const auto r = group[j];
    const auto& row = rows[r];
    if (row.kind == OperationEventKind::Context) {
      if (row.level == level) return r;
      if (row.level < level) return none;
      // A Context row of a higher level is stepped over; one of a lower level ends the search.
      continue;
    }
    const auto owner = links.owner[r];
    // The test against none matters, because known[1] starts as none and would otherwise match
    // every unowned row.
    if (owner != none && (owner == known[0] || owner == known[1])) continue;
    // Take Context, CALL A, CALL B, all of one level: from B the walk passes A and reaches the
    // Context row. With one more such call between them it gives up with none.
    if (row.kind == OperationEventKind::CALL && row.level == level && !passed_same_level) {
      known[1] = call_of_row[r];
      passed_same_level = true;
      continue;
    }
    return none;
  }
  return none;
}

void find_contexts(std::span<const OperationEvent> rows, const Group& group,
                   const std::vector<std::uint32_t>& call_of_row, Links& links) {
  for (std::size_t place = 0; place < group.size(); ++place) {
    if (rows[group[place]].kind != OperationEventKind::CALL) continue;
    // The call's position is used as an index unchecked, so every CALL row must have its entry in
    // the call list.
    links.context[call_of_row[group[place]]] = context_row(rows, group, place, call_of_row, links);
  }
}

// The children of each call in the connection order of its connection.
void fill_children(const std::vector<Group>& groups, std::size_t call_count, Links& links) {
  // Counts go one slot to the right, so that the running sum turns them into start offsets. For
  // two calls and the owners 1, none, 0, 1 the array goes from 0, 1, 2 to 0, 1, 3: call 0 has one
  // child and call 1 has two.
  links.child_offsets.assign(call_count + 1, 0);
  for (const auto owner : links.owner) {
    if (owner != none) ++links.child_offsets[owner + 1];
  }
  for (std::size_t c = 0; c < call_count; ++c) links.child_offsets[c + 1] += links.child_offsets[c];
  links.children.resize(links.child_offsets[call_count]);
  // The write positions advance in a copy, since children_of still needs the start offsets.
  auto cursor = links.child_offsets;
  for (const auto& group : groups) {
    for (const auto row : group) {
      const auto owner = links.owner[row];
      if (owner != none) links.children[cursor[owner]++] = row;
    }
  }
}

}  // namespace

Links link_rows(std::span<const OperationEvent> rows, std::span<const Call> calls, unsigned threads) {
  Links links;
  links.owner.assign(rows.size(), none);
  links.context.assign(calls.size(), none);
  std::vector<std::uint32_t> call_of_row(rows.size(), none);
  for (std::uint32_t c = 0; c < calls.size(); ++c) call_of_row[calls[c].row] = c;

  auto groups = connection_groups(rows);
  // A connection's rows, owners and context rows are its own: each thread
  // writes only the entries of its connections.
  std::vector<std::vector<std::uint32_t>> loose(chunks::chunk_count(groups.size(), threads));
  chunks::for_chunks(groups.size(), threads, [&](std::size_t chunk, std::size_t begin, std::size_t end) {
    for (auto g = begin; g < end; ++g) {
      // The order of these three steps is fixed: owners need the sorted group, and contexts need
      // both the sorted group and its owners.
      std::ranges::sort(groups[g], ConnectionOrder{rows});
      find_owners(rows, groups[g], call_of_row, links, loose[chunk]);
      find_contexts(rows, groups[g], call_of_row, links);
    }
  });
  // Joined by chunk number, not by which thread finished first.
  for (const auto& part : loose) links.loose.insert(links.loose.end(), part.begin(), part.end());
  fill_children(groups, calls.size(), links);
  return links;
}

bool is_wrapper(const OperationEvent& row) {
  // Fixed texts, whatever the rule set names as the object-write wrapper.
  if (row.kind != OperationEventKind::SDBL || !row.props->func) return false;
  const auto& func = *row.props->func;
  return func == "Transaction" || func == "HoldConnection";
}

WrapperIndex index_wrappers(std::span<const OperationEvent> rows) {
  WrapperIndex index;
  for (std::uint32_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    if (!is_wrapper(row)) continue;
    const auto session = session_text(row);
    const auto dir = view_or_empty(row.props->process_dir);
    const auto infobase = naming::call_infobase(naming::process_kind(dir), text_of(row.props->process_name));
    if (!session || !infobase) continue;
    // The key holds views, so the index must not outlive the texts they point to.
    index[SessionKey{dir, *infobase, *session}].push_back(i);
  }
  for (auto& [key, list] : index) {
    // Rows were added in ascending position, so a stable sort by end alone keeps that order among
    // equal ends.
    std::ranges::stable_sort(list, {}, [&](std::uint32_t r) { return rows[r].end_us; });
  }
  return index;
}

}  // namespace qel_techlog_server::grouping::operations::link
