#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/db/audit.hpp"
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

// Real values of the call's own arguments that the result echoes outside the
// places its schema masks; the pseudonyms this masking made stay untouched.
std::expected<void, AnonymizerError> remask_echoes(json& value, const json& schema, const MaskCallInfo& call,
                                                   const std::vector<MaskFinding>& findings) {
  std::vector<std::string> fresh;
  fresh.reserve(findings.size());
  for (const MaskFinding& finding : findings) fresh.push_back(finding.replacement);
  const std::optional<Remasker> remasker = remasker::build(call.unmasked_pairs, fresh, 3);
  if (!remasker) return {};
  if (remasker->is_failed()) return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  return remasker::remask_by_schema(value, schema, *remasker);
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
  const auto recorded = db::audit::record(guard.connection(), context.clock, row);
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

  std::expected<std::vector<MaskFinding>, AnonymizerError> findings;
  {
    db::SharedDbHandle::Guard guard = co_await context.db.lock();
    findings = apply_masks::apply(value, schema, {guard.connection(), context.clock});
  }
  if (!findings) co_return std::unexpected(std::move(findings.error()));

  if (auto remasked = remask_echoes(value, schema, call, *findings); !remasked) {
    co_return std::unexpected(std::move(remasked.error()));
  }
  mapping_events::record_result_masking(context.events, context.clock, *findings, call.trace_id, call.session_id);
  co_await record_audit(context, call, value);

  log::info(kLogTarget, "contour 2: tool result masked",
            {{"mcp_id", call.mcp_server_id},
             {"tool", call.tool_name},
             {"trace_id", call.trace_id.to_string()},
             {"hits", findings->size()},
             {"duration_ms", call.elapsed_ms}});
  co_return MaskedToolResult{std::move(value), std::move(*findings)};
}

}  // namespace qel_exec_core::anonymizer::tool_result_masker
