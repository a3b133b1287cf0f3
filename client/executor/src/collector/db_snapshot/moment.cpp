// The activity moment: the requests the DBMS was running, the lock waiters
// and who blocks whom, as a title and a readable details text.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_executor/collector/db_snapshot/db_snapshot.hpp"

namespace qel_executor::collector::db_snapshot {
namespace {

// Counted in code points, not bytes; the "…" of a cut text comes on top.
constexpr std::size_t kStatementChars = 200;
// Limits the requests and the blocking groups written out; the counts in the text still cover all
// rows.
constexpr std::size_t kListed = 5;

// The common form of a request from either DBMS, with its texts already masked. The seconds are
// the current wait time for SQL Server but the age of the query for PostgreSQL.
struct ActivityRow {
  std::string label;
  std::string statement;
  std::optional<std::string> wait;
  double seconds = 0;
  bool waits_for_lock = false;
};

// One pair of sessions, the first holding up the second.
struct BlockEntry {
  std::int64_t blocking = 0;
  std::int64_t blocked = 0;
  std::optional<std::string> wait_type;
  double seconds = 0;
};

double number_or_zero(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_number() ? it->get<double>() : 0.0;
}

std::int64_t integer_or_zero(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  // A number written with a fraction, such as 5.0, is not an integer to the JSON library and gives
  // 0.
  if (it == object.end() || !it->is_number_integer()) return 0;
  // An unsigned value above INT64_MAX would turn negative in the conversion, so it counts as 0
  // too.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return 0;
  return it->get<std::int64_t>();
}

std::optional<std::string> text_of(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Words joined by single blanks, cut to 200 characters with "…".
std::string cleaned(const std::optional<std::string>& text) {
  if (!text) return {};
  std::string out;
  std::size_t chars = 0;
  bool pending_blank = false;
  bool cut = false;
  for (std::size_t at = 0; at < text->size();) {
    const auto decoded = qel_base::unicode::decode_at(*text, at);
    const std::string_view piece(text->data() + at, decoded.length);
    at += decoded.length;
    if (qel_base::unicode::is_white_space(decoded.code_point)) {
      // Blanks are only remembered here and written when a word follows. Leading blanks are
      // therefore dropped, runs shrink to one, and trailing ones vanish.
      pending_blank = !out.empty();
      continue;
    }
    // A waiting blank and the next character must fit together. With 199 characters kept and a
    // blank pending, 201 would exceed the limit, so the text is cut without a blank before the
    // "…".
    const std::size_t need = pending_blank ? 2 : 1;
    if (chars + need > kStatementChars) {
      cut = true;
      break;
    }
    if (pending_blank) {
      out += ' ';
      ++chars;
      pending_blank = false;
    }
    out += piece;
    ++chars;
  }
  if (cut) out += "…";
  return out;
}

// The pointer refers into the answer and is valid only as long as it; null covers a missing key, a
// wrong type and an answer that is no object.
const Json* array_member(const Json& answer, std::string_view key) {
  if (!answer.is_object()) return nullptr;
  const auto it = answer.find(key);
  return it != answer.end() && it->is_array() ? &*it : nullptr;
}

// The number is read as a double and printed without decimals, so 57 gives "SPID 57"; a missing
// one gives 0.
std::string session_label(std::string_view prefix, const Json& row, std::string_view key) {
  return fmt::format("{}{:.0f}", prefix, number_or_zero(row, key));
}

// The server's text as it is kept: masked whole, before it is shortened.
std::optional<std::string> kept(const TextMask& mask, const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return stored_text(mask, *text);
}

std::vector<ActivityRow> mssql_rows(const Json& answer, const TextMask& mask) {
  std::vector<ActivityRow> rows;
  const Json* sessions = array_member(answer, "sessions");
  if (sessions == nullptr) return rows;
  for (const Json& s : *sessions) {
    // A session without a command text is not counted as an active request.
    if (!s.is_object() || !text_of(s, "command")) continue;
    // Kept unmasked for the lock test below, which needs the server's own prefix: LCK_M_X is a
    // lock wait, PAGEIOLATCH_SH is not. The row stores the masked form.
    const auto wait = text_of(s, "wait_type");
    rows.push_back({session_label("SPID ", s, "session_id"), cleaned(kept(mask, text_of(s, "current_statement"))),
                    kept(mask, wait), number_or_zero(s, "wait_time_ms") / 1000.0,
                    wait && wait->size() > 5 && wait->starts_with("LCK_M_")});
  }
  return rows;
}

std::vector<ActivityRow> postgres_rows(const Json& answer, const TextMask& mask) {
  std::vector<ActivityRow> rows;
  const Json* sessions = array_member(answer, "sessions");
  if (sessions == nullptr) return rows;
  for (const Json& s : *sessions) {
    // A missing state compares unequal to "active", so such a session is skipped as well.
    if (!s.is_object() || text_of(s, "state") != "active") continue;
    const auto type = text_of(s, "wait_event_type");
    const auto event = text_of(s, "wait_event");
    std::optional<std::string> wait;
    // Gives for example "Lock/transactionid", or the type alone when there is no event; an event
    // without a type is ignored.
    if (type) wait = event ? fmt::format("{}/{}", *type, *event) : *type;
    rows.push_back({session_label("pid ", s, "pid"), cleaned(kept(mask, text_of(s, "query"))), kept(mask, wait),
                    number_or_zero(s, "query_age_s"), type == "Lock"});
  }
  return rows;
}

// Groups in the order their blocking session first appears; heads of
// chains (not blocked themselves) first.
std::vector<std::vector<BlockEntry>> block_groups(const std::optional<Json>& answer, const TextMask& mask) {
  std::vector<std::vector<BlockEntry>> groups;
  if (!answer) return groups;
  const Json* blocks = array_member(*answer, "blocks");
  if (blocks == nullptr) return groups;
  std::vector<BlockEntry> entries;
  for (const Json& b : *blocks) {
    if (!b.is_object()) {
      // An element that is no object still counts, as an entry with both sessions 0.
      entries.push_back({});
      continue;
    }
    entries.push_back({integer_or_zero(b, "blocking_session_id"), integer_or_zero(b, "blocked_session_id"),
                       kept(mask, text_of(b, "wait_type")), number_or_zero(b, "wait_duration_ms") / 1000.0});
  }
  for (const auto& entry : entries) {
    // front() is valid because a group is created with its first entry and never emptied.
    auto group = std::ranges::find_if(groups, [&](const auto& g) { return g.front().blocking == entry.blocking; });
    if (group == groups.end()) {
      groups.push_back({entry});
    } else {
      group->push_back(entry);
    }
  }
  // Searches entries rather than groups, whose elements are being moved while the sort below calls
  // this.
  const auto is_blocked = [&](std::int64_t session) {
    return std::ranges::any_of(entries, [&](const BlockEntry& e) { return e.blocked == session; });
  };
  // If 70 blocks 80 and 50 blocks 70, the groups start as 70, 50 and end as 50, 70. Sessions
  // blocking each other are both blocked, so they keep their order.
  std::ranges::stable_sort(groups, [&](const auto& a, const auto& b) {
    return !is_blocked(a.front().blocking) && is_blocked(b.front().blocking);
  });
  return groups;
}

// Takes the rows by value because it sorts them.
std::string details_text(std::vector<ActivityRow> rows, const std::vector<std::vector<BlockEntry>>& groups) {
  const auto waiting = std::ranges::count_if(rows, &ActivityRow::waits_for_lock);
  std::string out = fmt::format("Активных запросов: {}, ждут блокировку: {}\n", rows.size(), waiting);
  if (!rows.empty()) {
    out += "Самые долгие:\n";
    std::ranges::stable_sort(rows, [](const ActivityRow& a, const ActivityRow& b) {
      // Longest first, with equal times left in the answer's order. strong_order ranks every
      // double, NaN included, so the sort gets a consistent ordering where a plain > would not
      // give one.
      return std::strong_order(a.seconds, b.seconds) > 0;
    });
    for (std::size_t i = 0; i < rows.size() && i < kListed; ++i) {
      const auto& r = rows[i];
      out += fmt::format("  {}. {}, {:.0f} с{}: {}\n", i + 1, r.label, r.seconds, r.wait ? ", " + *r.wait : std::string(),
                         r.statement.empty() ? std::string("(текст недоступен)") : r.statement);
    }
  }
  if (!groups.empty()) {
    out += "Цепочки блокировок:\n";
    for (std::size_t i = 0; i < groups.size() && i < kListed; ++i) {
      std::vector<std::string> held;
      // One blocked session reads like "80 (LCK_M_X, 12 с)", with "?" when the wait type is
      // missing.
      for (const auto& e : groups[i]) held.push_back(fmt::format("{} ({}, {:.0f} с)", e.blocked, e.wait_type.value_or("?"), e.seconds));
      out += fmt::format("  SPID {} держит: {}\n", groups[i].front().blocking, fmt::join(held, ", "));
    }
  }
  return out;
}

std::string float_debug(double value) {
  std::string text = fmt::format("{}", value);
  // Whole numbers get a decimal part, so 3 becomes "3.0". Texts with a point or an exponent stay
  // as they are, and the "n" leaves nan and inf alone.
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

std::string debug_text(const DbSnapshotRequest& request) {
  if (const auto* b = std::get_if<Blocked>(&request)) return fmt::format("Blocked {{ sessions: {} }}", float_debug(b->sessions));
  // Whatever is not Blocked is taken for LockWait; std::get throws if the request holds something
  // else.
  return fmt::format("LockWait {{ ms: {} }}", float_debug(std::get<LockWait>(request).ms));
}

std::string trigger_text(const std::optional<DbSnapshotRequest>& trigger) {
  // Three blocked sessions give "Some(Blocked { sessions: 3.0 })".
  return trigger ? fmt::format("Some({})", debug_text(*trigger)) : std::string("None");
}

std::string display_error(const DbSnapshotError& error) {
  const std::string text = std::holds_alternative<NotConfigured>(error)
                               ? fmt::format("СУБД не настроена: {}", std::get<NotConfigured>(error).text)
                               : fmt::format("снимок СУБД не получен: {}", std::get<Failed>(error).text);
  // The finished line is masked as a whole, because the error text inside it may quote the server.
  return qel_exec_core::anonymizer::adapter_log_mask::mask_line(text);
}

qel_metrics_store::Moment activity_moment(const ActivityAnswers& answers, const std::optional<DbSnapshotRequest>& trigger,
                                          std::int64_t now) {
  const bool mssql = answers.kind == DbmsKind::Mssql;
  auto rows = mssql ? mssql_rows(answers.first, answers.mask) : postgres_rows(answers.first, answers.mask);
  // The second answer is read for SQL Server alone; a PostgreSQL moment has no section on blocking
  // chains.
  const auto groups = mssql ? block_groups(answers.second, answers.mask) : std::vector<std::vector<BlockEntry>>{};
  const auto waiting = std::ranges::count_if(rows, &ActivityRow::waits_for_lock);
  // The kind and level set here fit a triggered moment; a snapshot without a trigger replaces both
  // below.
  qel_metrics_store::Moment m{.kind = "db_blocking",
                              .level = "warn",
                              .source = mssql ? "mssql" : "postgres",
                              .ts = now,
                              .title = {},
                              .details = std::nullopt,
                              .infobase = std::nullopt};
  if (!trigger) {
    m.kind = "db_snapshot";
    m.level = "info";
    m.title = fmt::format("Снимок СУБД: {} активных, {} ждут блокировку", rows.size(), waiting);
  } else if (const auto* b = std::get_if<Blocked>(&*trigger)) {
    // The number comes from the trigger, not from the rows just read, so the title and the counts
    // in the details may differ.
    m.title = fmt::format("Блокировки в СУБД: {:.0f} сеансов ждут", b->sessions);
  } else {
    m.title = fmt::format("Ожидания блокировок в СУБД: {:.1f} с за такт", std::get<LockWait>(*trigger).ms / 1000.0);
  }
  // Comes last because it moves the rows away, and the title above still needs their count.
  m.details = details_text(std::move(rows), groups);
  return m;
}

}  // namespace qel_executor::collector::db_snapshot
