// The inbound direction of the anonymizer: pseudonyms in what the assistant
// service sends back become real values again before the client acts on them
// or shows them. Every operation that reads the mapping takes the connection
// whose lock the caller holds for the whole operation, or the values read
// beforehand.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_platform/clock.hpp"

struct sqlite3;

namespace qel_exec_core::anonymizer::contour_reverse {

// The fifteen pseudonym categories (not `secret`), lower-case digits only.
inline constexpr std::string_view kPseudonymPattern =
    "(?:counterparty|os_user|passport|email|phone|snils|user|host|args|path|sess|inn|job|ip|ws)_[0-9a-f]{8}";

// Compiled on first use and shared by all threads.
extern const regex_pack::BuiltinRegex PSEUDONYM_RE;

// Payload members the contour writes beside `args` of a tool call; whatever
// the service sends under these names is removed first.
inline constexpr std::string_view kUnmaskedArgs = "qel_unmasked_args";
inline constexpr std::string_view kMaskBuildFailed = "qel_mask_build_failed";
inline constexpr std::string_view kRestoredSpans = "qel_restored_spans";

// A value restored into a text: its bytes [begin, end) of the text as
// restored, and the pseudonym the service wrote there.
struct RestoredSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::string pseudonym;
  friend bool operator==(const RestoredSpan&, const RestoredSpan&) = default;
};

// Where values were restored into a value: by the JSON pointer of each
// string that holds one, its spans left to right. What lies outside them is
// text the service wrote in the clear.
using RestoredSpans = std::map<std::string, std::vector<RestoredSpan>>;

struct ReverseOutcome {
  std::vector<std::string> pseudonyms_used;  // distinct, known to the store, byte order
  std::vector<RemaskPair> unmasked_pairs;    // tool calls only, in `qel_unmasked_args` order
  std::optional<std::string> masked_text;    // the changed text as it arrived
  RestoredSpans restored_spans;              // tool calls only, in `args`
  friend bool operator==(const ReverseOutcome&, const ReverseOutcome&) = default;
};

struct UnmaskedText {
  std::string text;
  std::vector<std::string> pseudonyms;  // the replaced ones, byte order
};

// The mapping row of exactly this pseudonym; the last use is not touched.
db::DbResult<std::optional<db::mapping::AliasRow>> find_by_pseudonym(sqlite3* connection, std::string_view pseudonym);

// The real values of the pseudonyms an envelope names, read before it is
// unmasked, so that no lock is held while it is.
using KnownValues = std::unordered_map<std::string, std::string>;

// Where unmasking finds real values: the store, whose lock the caller holds
// for the whole operation, or values read beforehand (a pseudonym they do
// not hold stays as written).
class ValueSource {
 public:
  ValueSource(sqlite3* connection) : connection_(connection) {}  // NOLINT: every store caller passes a connection
  ValueSource(const KnownValues& known) : known_(&known) {}      // NOLINT
  sqlite3* connection() const { return connection_; }
  const KnownValues* known() const { return known_; }

 private:
  sqlite3* connection_ = nullptr;
  const KnownValues* known_ = nullptr;
};

// The distinct pseudonyms of `set` that the texts `unmask_tool_args`,
// `unmask_payload` or `unmask_human_message` (by `type`) would read hold,
// found as those find them; nothing is asked of the store.
std::expected<std::vector<std::string>, AnonymizerError> named_pseudonyms(
    const nlohmann::json& payload, mapping_events::EnvelopeType type, const std::unordered_set<std::string>& set);

// Replaces every known pseudonym of the text in one pass: the matches of one
// scan, each distinct one looked up once; unknown ones stay as written.
// Fails (Db) on any store error but a missing row, and (Internal) on a text
// the pattern search cannot read.
std::expected<UnmaskedText, AnonymizerError> unmask_text(std::string_view text, ValueSource source);

// Unmasks every string of the value in place (keys never); the distinct
// pseudonyms used. On failure the value is left as it was.
std::expected<std::vector<std::string>, AnonymizerError> unmask_value(nlohmann::json& value, ValueSource source);

// `args` of a tool call, with the real values listed under
// `qel_unmasked_args` and where they were put under `qel_restored_spans`
// (absent when nothing was restored). When the store fails the call is marked with
// `qel_mask_build_failed` instead, so that it is answered with an error and
// never runs with pseudonyms in place of real values.
ReverseOutcome unmask_tool_args(nlohmann::json& payload, ValueSource source);

// Every text of an `assistant_message` or `assistant_chunk` payload; a store
// failure leaves the payload as it came.
ReverseOutcome unmask_payload(nlohmann::json& payload, ValueSource source);

// The `human_message` of an `error` payload; a store failure leaves it as it came.
ReverseOutcome unmask_human_message(nlohmann::json& payload, ValueSource source);

// The pairs as `qel_unmasked_args` lists them.
nlohmann::json unmasked_pairs_json(const std::vector<RemaskPair>& pairs);

// The well-formed pairs of the payload's `qel_unmasked_args`, in order.
std::vector<RemaskPair> read_unmasked_pairs(const nlohmann::json& payload);

// The spans as `qel_restored_spans` lists them: {pointer: [[begin, end, pseudonym], ...]}.
nlohmann::json restored_spans_json(const RestoredSpans& spans);

// The holder's `qel_restored_spans`; none when it is absent or not well
// formed (a span empty, out of order or overlapping the one before it).
std::optional<RestoredSpans> read_restored_spans(const nlohmann::json& holder);

// Drops `args`, `qel_unmasked_args` and `qel_restored_spans` and sets `qel_mask_build_failed`.
void mark_mask_build_failed(nlohmann::json& payload);

// One inbound event, unless the outcome is empty.
void record_event(mapping_events::MaskingEventRing& ring, const qel_platform::Clock& clock,
                  const qel_exec_proto::Envelope& envelope, mapping_events::EnvelopeType type,
                  const ReverseOutcome& outcome);

}  // namespace qel_exec_core::anonymizer::contour_reverse
