/*
 * Counts consecutive failures of a job that share one cause, logs an alert when the count reaches
 * kAlertAt, and logs a recovery when a success follows an alert. record_failure masks and shortens
 * the error text, reduces it to a cause key and passes the key to note_failure, which does the
 * counting. record_success ends the run. These methods share last_cause_, count_ and alerted_
 * without a lock, so calls on one object must not overlap.
 */
#include "qel_exec_core/failure_streak.hpp"

#include <limits>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::failure_streak {

namespace {

namespace unicode = qel_base::unicode;

constexpr std::size_t error_text_chars = 300;
constexpr std::size_t cause_key_chars = 80;
constexpr std::string_view ellipsis = "\u2026";

// The first `count` characters (scalar values) of the text.
std::string_view first_chars(std::string_view text, std::size_t count) {
  // The cut always falls between decoded characters, so a multi-byte one is never split. A text
  // shorter than count comes back whole.
  std::size_t offset = 0;
  for (std::size_t taken = 0; taken < count && offset < text.size(); ++taken) {
    offset += unicode::decode_at(text, offset).length;
  }
  return text.substr(0, offset);
}

std::string collapse_white_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool pending_blank = false;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = unicode::decode_at(text, offset);
    if (decoded.valid && unicode::is_white_space(decoded.code_point)) {
      // A blank is only remembered here and written before the next visible character. Leading and
      // trailing white space therefore vanish, and " a \t b " becomes "a b".
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out += ' ';
      pending_blank = false;
      out.append(text.substr(offset, decoded.length));
    }
    offset += decoded.length;
  }
  return out;
}

// The closer of a quoted part that `c` opens, or 0.
char32_t closer_of(char32_t c) {
  if (c == U'"' || c == U'\'') return c;
  if (c == U'\u00AB') return U'\u00BB';
  return 0;
}

// The text with every quoted part's inside replaced by "…"; nothing when a
// quoted part is never closed.
std::optional<std::string> replace_quoted(std::string_view text) {
  // The quotes themselves stay and only the inside is dropped: open "a.bak" failed becomes open
  // "…" failed. Inside a quoted part only its own closer counts, so an apostrophe between double
  // quotes is skipped with the rest.
  std::string out;
  out.reserve(text.size());
  char32_t closer = 0;
  for (std::size_t offset = 0; offset < text.size();) {
    const auto decoded = unicode::decode_at(text, offset);
    const auto character = text.substr(offset, decoded.length);
    offset += decoded.length;
    if (closer == 0) {
      out.append(character);
      if (decoded.valid) closer = closer_of(decoded.code_point);
    } else if (decoded.valid && decoded.code_point == closer) {
      out.append(ellipsis);
      out.append(character);
      closer = 0;
    }
  }
  if (closer != 0) return std::nullopt;
  return out;
}

}  // namespace

void FailureStreak::record_failure(std::string_view error_text) {
  // Masking runs on the full text, before the cut, so the cut cannot split a value that the mask
  // would have recognised whole.
  const std::string masked = anonymizer::adapter_log_mask::mask_line(error_text);
  const std::string text(first_chars(masked, error_text_chars));
  const auto alert = note_failure(cause_key(text));
  if (alert) record_outcome(job_, *alert, text);
}

// A new cause starts at 1 and returns at once, so the comparison with kAlertAt is reached from the
// second equal failure on.
std::optional<StreakAlert> FailureStreak::note_failure(const std::string& cause) {
  if (last_cause_ != cause) {
    last_cause_ = cause;
    count_ = 1;
    return std::nullopt;
  }
  // The count stops at its maximum. If it wrapped to 0 it would reach kAlertAt again and repeat
  // the alert within one run.
  if (count_ < std::numeric_limits<std::uint32_t>::max()) ++count_;
  if (count_ != kAlertAt) return std::nullopt;
  alerted_ = true;
  return KeepsFailing{kAlertAt, cause};
}

void FailureStreak::record_success() {
  const std::uint32_t failures = count_;
  count_ = 0;
  // The run is cleared before the decision to report, so a success resets the count even when no
  // alert was raised.
  auto cause = std::exchange(last_cause_, std::nullopt);
  if (!cause || !alerted_) return;
  alerted_ = false;
  record_outcome(job_, Resolved{failures, std::move(*cause)}, {});
}

void record_outcome(std::string_view job, const StreakAlert& alert, std::string_view error_text) {
  if (const auto* failing = std::get_if<KeepsFailing>(&alert)) {
    std::string fingerprint(job);
    fingerprint += ": ";
    fingerprint += failing->cause;
    qel_observability::error("qel::alert", "background job keeps failing with the same cause",
                             {{"tags.fingerprint", std::move(fingerprint)},
                              {"tags.job", job},
                              {"cause", failing->cause},
                              {"failures", failing->failures},
                              {"error", error_text}});
    return;
  }
  const auto& resolved = std::get<Resolved>(alert);
  qel_observability::info("qel::alert", "background job recovered",
                          {{"job", job}, {"cause", resolved.cause}, {"failures", resolved.failures}});
}

std::string cause_key(std::string_view text) {
  const std::string collapsed = collapse_white_space(text);
  // An unclosed quote leaves the collapsed text as it is.
  const std::string quoted = replace_quoted(collapsed).value_or(collapsed);
  const std::string lowered = unicode::to_lower(quoted);
  // The cut comes last, so the 80 characters are counted on the final form, after quoted parts
  // have shrunk to one character each.
  return std::string(first_chars(unicode::trim(lowered), cause_key_chars));
}

}  // namespace qel_exec_core::failure_streak
