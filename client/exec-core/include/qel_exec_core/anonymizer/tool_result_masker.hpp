// Contour 2: a tool result is masked by its tool's output schema, echoed real
// values of the call's own arguments are put back under their pseudonyms, and
// the call leaves a masking event and an audit row. Whatever fails here,
// nothing of the result may leave the machine.
#pragma once

#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_base/uuid.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/echo_shield.hpp"
#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_core::anonymizer {

// What the executor's masking paths share: the client database behind its
// lock, the masking events ring, the clock that stamps rows and events, and
// the registry whose known profile values and secrets every tool result is
// also masked by (the process-wide one unless told otherwise; null for none).
struct AnonymizerContext {
  db::SharedDbHandle& db;
  mapping_events::MaskingEventRing& events;
  const qel_platform::Clock& clock;
  const adapter_log_mask::AdapterLogMaskRegistry* known_values = &adapter_log_mask::registry();
};

namespace tool_result_masker {

// What the bridge tells the masker about the call; only read.
struct MaskCallInfo {
  std::string mcp_server_id;  // empty when unknown
  std::string tool_name;
  nlohmann::json arguments;                // as the tool received them, real values restored
  // The tool's input schema (null when its arguments are not checked): what
  // it declares of the arguments is what the caller sent in the clear.
  nlohmann::json input_schema;
  std::vector<RemaskPair> unmasked_pairs;  // read back from the call's `qel_unmasked_args`
  qel_base::Uuid trace_id;
  std::optional<qel_base::Uuid> session_id;
  std::uint64_t elapsed_ms = 0;
  // The server keeps where the bridge restored values into the text it
  // stores and masks those spans itself in what it hands back (the
  // knowledge base): the second pass then takes neither the call's restored
  // values nor the registry's, whose echoes in text the service wrote in the
  // clear would tell the service which of its words are real values.
  bool server_masks_restored = false;
  // Every value of the mapping, remasked in every text of the result as the
  // second pass remasks its own (never for a server that masks what was
  // restored itself, whose texts the service wrote); null for none.
  std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping;
  // What the service wrote in the clear in the call: the second pass leaves
  // a repeat of it as written (null for none).
  std::shared_ptr<const echo_shield::EchoShield> echoes;
};

struct MaskedToolResult {
  nlohmann::json value;
  std::vector<MaskFinding> findings;  // in the order the replacements were made
};

// Masks `value` by `schema` in two passes. The first is the schema walk; the
// second rewrites every string and every key the schema does not declare:
// the values the walk masked, the call's unmasked pairs and the registry's
// known values become their pseudonyms wherever they occur (in any case and
// escaped form), and the registry's secrets and the regex pack's are hidden
// (with `server_masks_restored`, the walk's values and the secrets only).
// The walk holds no lock: the rows it needs are written
// afterwards in short batches, each under the database lock for a moment,
// as is the audit insert. A failure drops the value.
boost::asio::awaitable<std::expected<MaskedToolResult, AnonymizerError>> mask_tool_result(AnonymizerContext context,
                                                                                          const MaskCallInfo& call,
                                                                                          nlohmann::json value,
                                                                                          const nlohmann::json& schema);

// The registry's known values (the profile's, and the logins a server's
// answer hid, a failure's too) written as pairs of the mapping, as every
// result's masking writes them: a failure's words then carry pseudonyms the
// mapping holds, which a call sending them back has restored.
boost::asio::awaitable<std::expected<void, AnonymizerError>> record_known_values(AnonymizerContext context);

// SHA-256 of the value's compact JSON text (members in key order), as 64
// lower-case hex digits.
std::string json_sha256_hex(const nlohmann::json& value);

}  // namespace tool_result_masker
}  // namespace qel_exec_core::anonymizer
