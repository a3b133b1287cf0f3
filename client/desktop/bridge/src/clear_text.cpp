#include "qel_desktop/bridge/clear_text.hpp"

#include <unordered_set>

#include "qel_base/sha256.hpp"
#include "qel_desktop/bridge/replies.hpp"
#include "qel_exec_core/anonymizer/clear_values.hpp"

namespace qel_desktop::bridge::clear_text {

namespace {

using qel_exec_core::anonymizer::clear_values::find_distinct;

// Digests keep the budget's memory fixed whatever the values' length; a
// hash the service could collide would let it count many values as one.
std::string digest_of(const std::string& value) {
  const qel_base::sha256::Digest digest = qel_base::sha256::digest(value);
  return std::string(digest.begin(), digest.end());
}

}  // namespace

std::vector<std::string> sent_values(const qel_exec_proto::Envelope& envelope) {
  std::vector<std::string> digests;
  if (envelope.type != "tool_call" || !envelope.payload.is_object()) return digests;
  std::unordered_set<std::string> seen;
  for (const std::string_view member : {"args", "meta"}) {
    const auto it = envelope.payload.find(member);
    if (it == envelope.payload.end() || digests.size() > kPerCall) continue;
    for (const std::string& value : find_distinct(*it, kPerCall)) {
      if (seen.insert(value).second) digests.push_back(digest_of(value));
    }
  }
  return digests;
}

std::optional<std::string_view> refusal(SessionTables& tables, const ToolCallRequest& request) {
  if (request.clear_values.size() > kPerCall) return replies::kClearTextCallText;
  if (!tables.take_clear_values(request.session_id, request.clear_values)) return replies::kClearTextConversationText;
  return std::nullopt;
}

}  // namespace qel_desktop::bridge::clear_text
