#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/db/audit.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::tool_result_masker {

namespace {

namespace log = qel_observability;
using nlohmann::json;

constexpr std::string_view kLogTarget = "qel::anonymizer";
constexpr std::int64_t kMaxDuration = std::numeric_limits<std::int64_t>::max();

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

// The registry's known values with the pseudonyms the store holds for them
// (recorded now when they have none), under the database lock.
std::expected<std::vector<RemaskPair>, AnonymizerError> known_pairs(const AnonymizerContext& context,
                                                                    apply_masks::MappingDb db) {
  std::vector<RemaskPair> pairs;
  if (context.known_values == nullptr) return pairs;
  for (const adapter_log_mask::KnownValue& known : context.known_values->known_values()) {
    auto row = apply_masks::assign_pseudonym(db, known.value, known.category, FindingSource::Schema);
    if (!row) return std::unexpected(std::move(row.error()));
    pairs.push_back({std::move(row->pseudonym), known.value});
  }
  return pairs;
}

struct Recorded {
  std::vector<MaskFinding> findings;
  std::vector<RemaskPair> known;
};

// The walk and the known values record their pseudonyms in one transaction:
// one commit for the result instead of one per distinct value. A failure
// rolls back what the walk recorded, its result being discarded anyway.
// Every stored pair, for a call that asks for the whole mapping. A mapping
// above the snapshot's limits fails the call: its result is never sent with
// stored real values unmasked.
std::expected<std::vector<RemaskPair>, AnonymizerError> mapping_pairs(sqlite3* connection) {
  auto snapshot = db::wiki_sync::mapping_snapshot(connection);
  if (!snapshot) return std::unexpected(AnonymizerError::db(std::move(snapshot.error())));
  if (!*snapshot) return std::unexpected(AnonymizerError::remask("pseudonym mapping too large to remask"));
  return std::move(**snapshot);
}

std::expected<Recorded, AnonymizerError> record_pseudonyms(const AnonymizerContext& context, const MaskCallInfo& call,
                                                           json& value, const json& schema,
                                                           const db::SharedDbHandle::Guard& guard) {
  auto transaction = db::Transaction::begin(guard.connection(), db::Transaction::Mode::Immediate);
  if (!transaction) return std::unexpected(AnonymizerError::db(std::move(transaction.error())));
  apply_masks::PseudonymMemo memo;
  std::vector<std::string> restored;
  for (const RemaskPair& pair : call.unmasked_pairs) restored.push_back(pair.real_value);
  const apply_masks::SentInClear in_clear = apply_masks::sent_in_clear(call.arguments, call.input_schema, restored);
  // The call's own values go first: no free-text rule takes a part of one
  // (a user folder out of an escaped path) before the second pass finds it whole.
  apply_masks::WholeValues whole_values(call.unmasked_pairs);
  const apply_masks::MappingDb db{guard.connection(), context.clock,  &memo, &guard.statements(),
                                  &in_clear,          &whole_values};
  auto findings = apply_masks::apply(value, schema, db);
  if (!findings) return std::unexpected(std::move(findings.error()));
  // What went back as sent is no finding.
  std::erase_if(*findings, [](const MaskFinding& f) { return f.replacement == f.real_value; });
  auto known = known_pairs(context, db);
  if (!known) return std::unexpected(std::move(known.error()));
  if (call.whole_mapping) {
    auto stored = mapping_pairs(guard.connection());
    if (!stored) return std::unexpected(std::move(stored.error()));
    known->insert(known->end(), std::make_move_iterator(stored->begin()), std::make_move_iterator(stored->end()));
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(AnonymizerError::db(std::move(committed.error())));
  }
  return Recorded{std::move(*findings), std::move(*known)};
}

// The second pass over the walked value.
std::expected<void, AnonymizerError> remask_everywhere(json& value, const json& schema, const SecondPassPairs& known) {
  const std::optional<Remasker> remasker = remasker::build(known.pairs, known.fresh, remasker::kWholeWordBelow);
  if (remasker && remasker->is_failed()) {
    return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  }
  const Remasker* by = remasker ? &*remasker : nullptr;
  return remasker::rewrite_by_schema(
      value, schema, [by](std::string_view text) { return apply_masks::mask_known_and_secrets(by, text); });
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

  std::expected<Recorded, AnonymizerError> recorded;
  {
    db::SharedDbHandle::Guard guard = co_await context.db.lock();
    recorded = record_pseudonyms(context, call, value, schema, guard);
  }
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  const std::vector<MaskFinding>& findings = recorded->findings;

  if (auto remasked = remask_everywhere(value, schema, second_pass_pairs(findings, call, recorded->known));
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
