#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/mapping_mask.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/db/audit.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::tool_result_masker {

namespace {

namespace log = qel_observability;
using nlohmann::json;

constexpr std::string_view kLogTarget = "qel::anonymizer";
constexpr std::int64_t kMaxDuration = std::numeric_limits<std::int64_t>::max();
// Rows of one transaction: a few tens of milliseconds of the lock.
constexpr std::size_t kRowsPerBatch = 500;

std::expected<void, AnonymizerError> check_schema(const MaskCallInfo& call, const json& schema) {
  if (schema.is_object() && !schema.empty()) return {};
  log::warn(kLogTarget, "contour 2: outputSchema declares nothing — refusing to mask",
            {{"mcp_id", call.mcp_server_id}, {"tool", call.tool_name}, {"trace_id", call.trace_id.to_string()}});
  return std::unexpected(AnonymizerError::schema(
      fmt::format("mcp '{}' tool '{}': outputSchema declares nothing to mask", call.mcp_server_id, call.tool_name)));
}

// The values the second pass finds: what the walk masked (with its own
// replacement, so that an echo gets the same pseudonym), the call's unmasked
// pairs and the registry's known values with their stored pseudonyms; the
// first pair of a value wins.
struct SecondPassPairs {
  std::vector<RemaskPair> pairs;
  std::vector<std::string> fresh;  // the walk's replacements, never rewritten
};

SecondPassPairs second_pass_pairs(const std::vector<MaskFinding>& findings, const MaskCallInfo& call,
                                  const std::vector<RemaskPair>& known) {
  SecondPassPairs out;
  std::unordered_set<std::string> seen;
  auto add = [&](const std::string& pseudonym, const std::string& real_value) {
    if (real_value.empty() || !seen.insert(real_value).second) return;
    out.pairs.push_back({pseudonym, real_value});
  };
  out.fresh.reserve(findings.size());
  for (const MaskFinding& finding : findings) {
    out.fresh.push_back(finding.replacement);
    add(finding.replacement, finding.real_value);
  }
  for (const RemaskPair& pair : call.unmasked_pairs) add(pair.pseudonym, pair.real_value);
  for (const RemaskPair& pair : known) add(pair.pseudonym, pair.real_value);
  return out;
}

// The registry's known values with their pseudonyms (see `record_pseudonyms`),
// then its secrets: any server may quote one the program read from its store
// or handed to a call, in any text of a result.
std::expected<std::vector<RemaskPair>, AnonymizerError> known_pairs(const AnonymizerContext& context,
                                                                    apply_masks::MappingDb db) {
  std::vector<RemaskPair> pairs;
  if (context.known_values == nullptr) return pairs;
  for (const adapter_log_mask::KnownValue& known : context.known_values->known_values()) {
    auto row = apply_masks::assign_pseudonym(db, known.value, known.category, FindingSource::Schema);
    if (!row) return std::unexpected(std::move(row.error()));
    pairs.push_back({std::move(row->pseudonym), known.value});
  }
  for (RemaskPair& secret : context.known_values->secret_pairs()) pairs.push_back(std::move(secret));
  return pairs;
}

struct Recorded {
  std::vector<MaskFinding> findings;
  std::vector<RemaskPair> known;
};

// The walk and the known values with the store left alone: what needs a row
// is listed in `rows`, with its derived pseudonym in the memo.
std::expected<Recorded, AnonymizerError> walk(const AnonymizerContext& context, const MaskCallInfo& call, json& value,
                                              const json& schema, apply_masks::PseudonymMemo& memo,
                                              std::vector<db::mapping::NewAlias>& rows) {
  std::vector<std::string> restored;
  for (const RemaskPair& pair : call.unmasked_pairs) restored.push_back(pair.real_value);
  const apply_masks::SentInClear in_clear = apply_masks::sent_in_clear(call.arguments, call.input_schema, restored);
  // The call's own values go first: no free-text rule takes a part of one
  // (a user folder out of an escaped path) before the second pass finds it whole.
  apply_masks::WholeValues whole_values(call.unmasked_pairs);
  const apply_masks::MappingDb db{.connection = nullptr,
                                  .clock = context.clock,
                                  .memo = &memo,
                                  .statements = nullptr,
                                  .in_clear = &in_clear,
                                  .whole_values = &whole_values,
                                  .deferred = &rows};
  auto findings = apply_masks::apply(value, schema, db);
  if (!findings) return std::unexpected(std::move(findings.error()));
  // What went back as sent is no finding.
  std::erase_if(*findings, [](const MaskFinding& f) { return f.replacement == f.real_value; });
  auto known = known_pairs(context, db);
  if (!known) return std::unexpected(std::move(known.error()));
  return Recorded{std::move(*findings), std::move(*known)};
}

// Writes the rows in batches of kRowsPerBatch, each in one transaction with
// the lock let go between them, so that the window's own work never waits
// long behind a large result. The memo gets the stored row of every value;
// true when each stored pseudonym is the derived one the walk used.
boost::asio::awaitable<std::expected<bool, AnonymizerError>> write_rows(const AnonymizerContext& context,
                                                                        const std::vector<db::mapping::NewAlias>& rows,
                                                                        apply_masks::PseudonymMemo& stored) {
  bool as_derived = true;
  for (std::size_t from = 0; from < rows.size(); from += kRowsPerBatch) {
    const std::size_t to = std::min(rows.size(), from + kRowsPerBatch);
    db::SharedDbHandle::Guard guard = co_await context.db.lock();
    auto transaction = db::Transaction::begin(guard.connection(), db::Transaction::Mode::Immediate);
    if (!transaction) co_return std::unexpected(AnonymizerError::db(std::move(transaction.error())));
    for (std::size_t i = from; i < to; ++i) {
      auto row = db::mapping::insert_alias(guard.statements(), context.clock, rows[i]);
      if (!row) co_return std::unexpected(AnonymizerError::db(std::move(row.error())));
      as_derived = as_derived && row->pseudonym == pseudonym::assign(rows[i].category, rows[i].real_value);
      stored.rows.insert_or_assign(apply_masks::memo_key(rows[i].real_value, rows[i].category), std::move(*row));
    }
    if (auto committed = transaction->commit(); !committed) {
      co_return std::unexpected(AnonymizerError::db(std::move(committed.error())));
    }
  }
  co_return as_derived;
}

// The walk runs without the store; its rows are written afterwards in
// batches. A value the store already held under another pseudonym (one
// that met a collision) makes a second walk of the result as it came, with
// every row known. A failure may leave rows of the discarded result stored.
boost::asio::awaitable<std::expected<Recorded, AnonymizerError>> record_pseudonyms(const AnonymizerContext& context,
                                                                                   const MaskCallInfo& call,
                                                                                   json& value, const json& schema) {
  json as_came = value;
  apply_masks::PseudonymMemo derived;
  std::vector<db::mapping::NewAlias> rows;
  auto walked = walk(context, call, value, schema, derived, rows);
  if (!walked) co_return std::unexpected(std::move(walked.error()));
  apply_masks::PseudonymMemo stored;
  auto written = co_await write_rows(context, rows, stored);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (*written) co_return std::move(*walked);

  value = std::move(as_came);
  std::vector<db::mapping::NewAlias> unwritten;
  auto again = walk(context, call, value, schema, stored, unwritten);
  if (again && !unwritten.empty()) co_return std::unexpected(AnonymizerError::internal("second walk met a new value"));
  co_return again;
}

// What the caller itself wrote in its arguments: every text with the values
// the bridge restored turned back into their pseudonyms, in lower case. A
// stored value that occurs there is no news to the caller, and masking it
// in the echo would tell the caller that the mapping holds it.
class WrittenInClear {
 public:
  WrittenInClear(const MaskCallInfo& call, const mapping_mask::MappingMask& mask) : mask_(mask) {
    const std::optional<Remasker> restored = remasker::build_written(call.unmasked_pairs, remasker::kWholeWordBelow);
    std::vector<const json*> pending{&call.arguments};
    while (!pending.empty()) {
      const json* next = pending.back();
      pending.pop_back();
      if (next->is_string()) append(restored, next->get_ref<const std::string&>());
      if (next->is_object()) {
        for (const auto& [key, member] : next->items()) {
          append(restored, key);
          pending.push_back(&member);
        }
      } else if (next->is_array()) {
        for (const json& element : *next) pending.push_back(&element);
      }
    }
  }

  bool holds(const std::string& pseudonym) {
    const auto known = verdicts_.find(pseudonym);
    if (known != verdicts_.end()) return known->second;
    const std::string* real = mask_.real_value_of(pseudonym);
    const bool held = real != nullptr && text_.find(remasker::lowercase_with_offsets(*real).text) != std::string::npos;
    verdicts_.emplace(pseudonym, held);
    return held;
  }

 private:
  void append(const std::optional<Remasker>& restored, std::string_view text) {
    const std::string written = restored && !restored->is_failed() ? remasker::replace(*restored, text) : std::string(text);
    text_ += remasker::lowercase_with_offsets(written).text;
    text_ += '\n';
  }

  const mapping_mask::MappingMask& mask_;
  std::string text_;
  std::unordered_map<std::string, bool> verdicts_;
};

// The second pass over the walked value, with the whole mapping's mask when
// the call asks for it.
std::expected<void, AnonymizerError> remask_everywhere(json& value, const json& schema, const SecondPassPairs& known,
                                                       const MaskCallInfo& call,
                                                       const mapping_mask::MappingMask* whole) {
  const std::optional<Remasker> remasker = remasker::build(known.pairs, known.fresh, remasker::kWholeWordBelow);
  if (remasker && remasker->is_failed()) {
    return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  }
  const Remasker* by = remasker ? &*remasker : nullptr;
  std::optional<WrittenInClear> written;
  apply_masks::SecondKnown second;
  if (whole != nullptr && whole->remasker() != nullptr) {
    written.emplace(call, *whole);
    second = {.remasker = whole->remasker(),
              .spared = [&written](const std::string& pseudonym) { return written->holds(pseudonym); }};
  }
  return remasker::rewrite_by_schema(value, schema, [by, &second](std::string_view text) {
    return apply_masks::mask_known_and_secrets(by, second, text);
  });
}

db::audit::NewAuditEvent audit_row(const MaskCallInfo& call, const json& masked) {
  return {
      .trace_id = call.trace_id.to_string(),
      .mcp_server = call.mcp_server_id.empty() ? std::string("unknown") : call.mcp_server_id,
      .tool_name = call.tool_name,
      .args_hash = json_sha256_hex(call.arguments),
      .result_hash = json_sha256_hex(masked),
      .status = db::AuditStatus::Ok,
      .duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(call.elapsed_ms, kMaxDuration)),
  };
}

// The result is already masked: a journal that refuses the row costs a warning.
boost::asio::awaitable<void> record_audit(AnonymizerContext context, const MaskCallInfo& call, const json& masked) {
  const db::audit::NewAuditEvent row = audit_row(call, masked);
  db::SharedDbHandle::Guard guard = co_await context.db.lock();
  const auto recorded = db::audit::record(guard.statements(), context.clock, row);
  if (!recorded) {
    log::warn(kLogTarget, "audit_events insert failed (masked result already produced)",
              {{"mcp_id", call.mcp_server_id},
               {"tool", call.tool_name},
               {"trace_id", call.trace_id.to_string()},
               {"error", db::to_string(recorded.error())}});
  }
}

}  // namespace

std::string json_sha256_hex(const json& value) {
  return qel_base::sha256::hex_digest(qel_base::json::write_compact(value));
}

boost::asio::awaitable<std::expected<MaskedToolResult, AnonymizerError>> mask_tool_result(AnonymizerContext context,
                                                                                          const MaskCallInfo& call,
                                                                                          json value,
                                                                                          const json& schema) {
  if (auto checked = check_schema(call, schema); !checked) co_return std::unexpected(std::move(checked.error()));

  // The mapping as it stood before this call: the call's own new values
  // join the second pass as findings.
  std::shared_ptr<const mapping_mask::MappingMask> whole;
  if (call.whole_mapping) {
    auto mask = co_await mapping_mask::current(context.db);
    if (!mask) co_return std::unexpected(std::move(mask.error()));
    whole = std::move(*mask);
  }
  std::expected<Recorded, AnonymizerError> recorded = co_await record_pseudonyms(context, call, value, schema);
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  const std::vector<MaskFinding>& findings = recorded->findings;

  if (auto remasked =
          remask_everywhere(value, schema, second_pass_pairs(findings, call, recorded->known), call, whole.get());
      !remasked) {
    co_return std::unexpected(std::move(remasked.error()));
  }
  mapping_events::record_result_masking(context.events, context.clock, findings, call.trace_id, call.session_id);
  co_await record_audit(context, call, value);

  log::info(kLogTarget, "contour 2: tool result masked",
            {{"mcp_id", call.mcp_server_id},
             {"tool", call.tool_name},
             {"trace_id", call.trace_id.to_string()},
             {"hits", findings.size()},
             {"duration_ms", call.elapsed_ms}});
  co_return MaskedToolResult{std::move(value), std::move(recorded->findings)};
}

}  // namespace qel_exec_core::anonymizer::tool_result_masker
