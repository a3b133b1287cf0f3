// Values read and derived from one input row of the grouping.
#include <array>
#include <limits>

#include "grouping/operations.hpp"
#include "qel_base/unicode.hpp"

namespace qel_techlog_server::grouping::operations {
namespace {

// Indexed by the value of OperationRule, so the order must follow the enum; a rule added there
// without a name here makes at() throw.
constexpr std::array<std::string_view, 6> rule_names = {"background_job", "object_write", "entry_point",
                                                        "query",          "read",         "call"};

}  // namespace

std::optional<OperationEventKind> event_kind_from_name(std::string_view event_name) {
  if (event_name == "CALL") return OperationEventKind::CALL;
  if (event_name == "Context") return OperationEventKind::Context;
  if (event_name == "SDBL") return OperationEventKind::SDBL;
  if (event_name == "DBMSSQL" || event_name == "DBPOSTGRS") return OperationEventKind::DBMS;
  if (event_name == "TLOCK") return OperationEventKind::TLOCK;
  return std::nullopt;
}

// The bound is applied before the cast, since a larger value would come out of the cast negative.
std::int64_t clamp_duration(std::uint64_t duration_us) {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(std::min(duration_us, max));
}

std::uint32_t parse_level(std::string_view level) {
  // Every row has a level, nearly always plain ASCII with nothing to trim.
  const bool plain = !level.empty() && static_cast<unsigned char>(level.front()) > ' ' &&
                     static_cast<unsigned char>(level.front()) < 0x80 &&
                     static_cast<unsigned char>(level.back()) > ' ' && static_cast<unsigned char>(level.back()) < 0x80;
  auto text = plain ? level : qel_base::unicode::trim(level);
  // One "+" is taken off after the trim, so " +7 " gives 7, while "++7" and "7a" give 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so `value` cannot wrap around its 64 bits however long the text is:
    // 4294967295 is kept, 4294967296 gives 0.
    if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t event_start(const OperationEvent& row) {
  std::int64_t start = 0;
  if (__builtin_sub_overflow(row.end_us, row.duration_us, &start)) return std::numeric_limits<std::int64_t>::min();
  return start;
}

// Without a "(" find() gives npos and the whole text is kept. "12(3)" gives "12", and "(3)" gives
// an empty text, which session_lists counts as sessionless.
std::optional<std::string_view> session_text(const OperationEvent& row) {
  const auto session = text_of(row.props->session_id);
  if (!session) return std::nullopt;
  return session->substr(0, session->find('('));
}

std::string_view operation_rule_name(OperationRule rule) { return rule_names.at(static_cast<std::size_t>(rule)); }

}  // namespace qel_techlog_server::grouping::operations
