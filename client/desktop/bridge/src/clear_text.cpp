#include "qel_desktop/bridge/clear_text.hpp"

#include <unordered_set>

#include "qel_base/sha256.hpp"
#include "qel_base/unicode.hpp"
#include "qel_desktop/bridge/clear_chars.hpp"
#include "qel_desktop/bridge/replies.hpp"
#include "qel_exec_core/anonymizer/clear_values.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"

namespace qel_desktop::bridge::clear_text {

namespace {

namespace clear_words = qel_exec_core::anonymizer::clear_words;
using qel_exec_core::anonymizer::clear_values::find_distinct;

// Digests keep the budget's memory fixed whatever the values' length; a
// hash the service could collide would let it count many values as one.
std::string digest_of(const std::string& value) {
  const qel_base::sha256::Digest digest = qel_base::sha256::digest(value);
  return std::string(digest.begin(), digest.end());
}

// The knowledge base keeps the spans the bridge restored into a page, and
// the preview masks those of its call by position: neither remasks a value
// wherever it occurs.
bool keeps_positions(std::string_view mcp_id, std::string_view tool_name) {
  return mcp_id == qel_exec_wiki::wiki_mcp::kServerId &&
         (tool_name == "wiki.write" || tool_name == "wiki.deep_anonymize_preview");
}

std::string_view text_member(const Json& payload, std::string_view key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? std::string_view(it->get_ref<const std::string&>()) : "";
}

std::vector<std::string> sent_values(const Json& payload) {
  std::vector<std::string> digests;
  std::unordered_set<std::string> seen;
  for (const std::string_view member : {"args", "meta"}) {
    const auto it = payload.find(member);
    if (it == payload.end() || digests.size() > kPerCall) continue;
    for (const std::string& value : find_distinct(*it, kPerCall)) {
      if (seen.insert(value).second) digests.push_back(digest_of(value));
    }
  }
  return digests;
}

// Only `args` holds what the reverse unmasking restores; a call with no
// pseudonym's shape there can carry no restored value, and needs no words.
clear_words::SentWords sent_words(const Json& payload) {
  clear_words::SentWords words;
  if (keeps_positions(text_member(payload, "mcp_id"), text_member(payload, "tool_name"))) return words;
  const auto args = payload.find("args");
  if (args == payload.end() || !clear_words::may_restore(*args)) return words;
  clear_words::collect(*args, true, words);
  if (const auto meta = payload.find("meta"); meta != payload.end()) clear_words::collect(*meta, false, words);
  return words;
}

// The digests of the call's words, less those of the tool's schema; none
// when there are more than a call may carry.
std::optional<std::vector<std::string>> word_digests(const ToolCallRequest& request, const Json& input_schema) {
  std::unordered_set<std::string> restored;
  for (const RemaskPair& pair : request.unmasked) restored.insert(pair.pseudonym);
  std::optional<clear_words::Words> words = clear_words::outside_restored(request.clear.words, restored);
  if (!words) return std::nullopt;
  for (const std::string& word : clear_words::schema_words(input_schema)) words->erase(word);
  if (words->size() > kWordsPerCall) return std::nullopt;
  std::vector<std::string> digests;
  for (const std::string& word : *words) digests.push_back(digest_of(word));
  return digests;
}

bool is_free_member(std::string_view name, const Json& value) {
  if (name == "tool_call_id" || name == "mcp_id" || name == "tool_name" || name == "args" || name == "meta") return true;
  if (name == "timeout_ms") return value.is_null() || value.is_number_integer();
  if (name == "session_id") {
    return value.is_null() || (value.is_string() && qel_base::Uuid::parse(value.get_ref<const std::string&>()));
  }
  return false;
}

std::size_t other_chars(const Json& payload) {
  std::size_t chars = 0;
  for (auto it = payload.begin(); it != payload.end() && chars <= kCharsPerCall; ++it) {
    if (is_free_member(it.key(), *it)) continue;
    chars += qel_base::unicode::count_scalars(it.key()) + clear_chars::count_value(*it, kCharsPerCall);
  }
  return chars;
}

}  // namespace

SentClear sent_clear(const qel_exec_proto::Envelope& envelope) {
  if (envelope.type != "tool_call" || !envelope.payload.is_object()) return {};
  return SentClear{.values = sent_values(envelope.payload),
                   .words = sent_words(envelope.payload),
                   .other_chars = other_chars(envelope.payload)};
}

bool counts_chars(const ToolCallRequest& request) { return !keeps_positions(request.mcp_id, request.tool_name); }

std::optional<std::string_view> refusal(SessionTables& tables, const ToolCallRequest& request,
                                        const Json& input_schema) {
  if (request.clear.values.size() > kPerCall) return replies::kClearTextCallText;
  const bool counted = counts_chars(request);
  std::vector<std::string> words;
  // The words count only beside a restored value.
  if (counted && !request.unmasked.empty()) {
    auto digests = word_digests(request, input_schema);
    if (!digests) return replies::kClearWordsCallText;
    words = *std::move(digests);
  }
  const std::size_t chars =
      counted ? clear_chars::count(request, input_schema, kCharsPerCall) + request.clear.other_chars : 0;
  if (chars > kCharsPerCall) return replies::kClearCharsCallText;
  switch (tables.take_clear(request.session_id, request.clear.values, words, chars)) {
    case ClearTaken::Taken: return std::nullopt;
    case ClearTaken::ValuesOver: return replies::kClearTextConversationText;
    case ClearTaken::WordsOver: return replies::kClearWordsConversationText;
    case ClearTaken::CharsOver: return replies::kClearCharsConversationText;
  }
  return std::nullopt;
}

}  // namespace qel_desktop::bridge::clear_text
