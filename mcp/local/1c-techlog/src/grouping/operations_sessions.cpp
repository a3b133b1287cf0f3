/*
 * hold_mark classifies a call by its interface and method names against the hold lists of the rule
 * set. pair_holds expects those marks already stored in the session's calls, sorts them and walks
 * them once. It gathers calls from an outermost open to its matching close into one span, and
 * turns background jobs and work calls outside a span into single candidates.
 */
#include "grouping/operations_sessions.hpp"

#include <algorithm>

namespace qel_techlog_server::grouping::operations::sessions {
namespace {

// `text` is "<iname>.<mname>".
bool names_call(std::string_view text, std::string_view iname, std::string_view mname) {
  // The length test comes first: it keeps the index of the dot in range and stops prefix and
  // suffix from overlapping.
  return text.size() == iname.size() + 1 + mname.size() && text.starts_with(iname) && text[iname.size()] == '.' &&
         text.ends_with(mname);
}

bool names_any(const std::vector<std::string>& list, std::string_view iname, std::string_view mname) {
  return std::ranges::any_of(list, [&](const std::string& text) { return names_call(text, iname, mname); });
}

}  // namespace

// A call without an interface name has no mark, while a missing method name is compared as empty
// text. A name found in both lists counts as Open.
HoldMark hold_mark(const OperationEvent& call_row) {
  const auto& props = *call_row.props;
  if (!props.iname) return HoldMark::None;
  const auto mname = text_of(props.mname).value_or("");
  const auto& holds = rules().holds;
  if (names_any(holds.open, *props.iname, mname)) return HoldMark::Open;
  if (names_any(holds.close, *props.iname, mname)) return HoldMark::Close;
  return HoldMark::None;
}

Candidates pair_holds(std::vector<SessionCall>& session, std::span<const OperationEvent> rows,
                      std::span<const link::Call> calls, GroupingResult& counters) {
  std::ranges::sort(session, [&](const SessionCall& a, const SessionCall& b) {
    const auto ea = rows[calls[a.call].row].end_us;
    const auto eb = rows[calls[b.call].row].end_us;
    return ea != eb ? ea < eb : a.call < b.call;
  });

  Candidates out;
  const auto single = [&](std::uint32_t call) {
    const auto at = static_cast<std::uint32_t>(out.calls.size());
    out.calls.push_back(call);
    out.list.push_back({at, at + 1, false});
  };
  // Calls gathered since the outermost open; they reach the result only when that hold closes.
  std::vector<std::uint32_t> span;
  bool open = false;
  std::uint32_t depth = 0;
  bool opening_met = false;
  for (const auto& call : session) {
    // Tested before the marks, so a background job outside a span never opens one.
    if (!open && call.call_class == CallClass::BackgroundJob) {
      single(call.call);
    } else if (call.mark == HoldMark::Open) {
      ++depth;
      opening_met = true;
      open = true;
      span.push_back(call.call);
    } else if (open) {
      span.push_back(call.call);
      // Holds nest: open, open, close, close gives one span of four calls, because the first close
      // only lowers the depth to 1.
      if (call.mark == HoldMark::Close && --depth == 0) {
        const auto at = static_cast<std::uint32_t>(out.calls.size());
        out.calls.insert(out.calls.end(), span.begin(), span.end());
        out.list.push_back({at, static_cast<std::uint32_t>(out.calls.size()), true});
        span.clear();
        open = false;
      }
    } else if (call.mark == HoldMark::Close) {
      // A close with no open before it in the read rows: its opening lies
      // before the read margin, so what the session collected is cut too.
      if (opening_met) {
        counters.stray_closes += call.in_window ? 1 : 0;
      } else {
        counters.cut_spans += call.in_window ? 1 : 0;
        // No span can have been closed yet at this point, so only single calls are dropped.
        out.calls.clear();
        out.list.clear();
      }
    } else if (call.call_class == CallClass::Work) {
      single(call.call);
    }
  }
  // Counted once per session whatever the depth; the calls gathered for the unfinished span appear
  // in no candidate.
  if (open) ++counters.open_spans;
  return out;
}

}  // namespace qel_techlog_server::grouping::operations::sessions
