// The texts a server wrote, before the host hands them on or logs them.
#include <string>
#include <vector>

#include "mcp_host/host_parts.hpp"
#include "qel_base/json.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::mcp_host::detail {

namespace {

using nlohmann::json;

void mask_strings(json& value, const TextMask& mask) {
  if (value.is_string()) {
    value = mask(value.get_ref<const std::string&>());
    return;
  }
  if (value.is_structured()) {
    for (json& item : value) mask_strings(item, mask);
  }
}

void mask_members_but(json& object, std::string_view skipped, const TextMask& mask) {
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (member.key() != skipped) mask_strings(member.value(), mask);
  }
}

// Which content items are the text of the structured content, as a server
// writes it for clients that read only text; told before either is masked.
std::vector<bool> restatements(const json& content, const json& structured) {
  std::vector<bool> out;
  out.reserve(content.size());
  for (const json& item : content) {
    const auto text = item.is_object() ? item.find("text") : item.end();
    bool same = false;
    if (text != item.end() && text->is_string()) {
      const std::string& written = text->get_ref<const std::string&>();
      // Only a text that opens as an object does can be one.
      const std::size_t first = written.find_first_not_of(" \t\r\n");
      if (first != std::string::npos && written[first] == '{') {
        const auto parsed = qel_base::json::parse(written);
        same = parsed && *parsed == structured;
      }
    }
    out.push_back(same);
  }
  return out;
}

// Every text of a result masked. The text that restates the structured
// content is written again from the masked content rather than masked
// itself: searching a text of megabytes for a secret's forms costs several
// times the walk of the value it restates.
void mask_result(json& result, const TextMask& mask) {
  const auto structured = result.is_object() ? result.find("structuredContent") : result.end();
  const auto content = result.is_object() ? result.find("content") : result.end();
  if (structured == result.end() || content == result.end() || !content->is_array()) {
    mask_strings(result, mask);
    return;
  }
  const std::vector<bool> restating = restatements(*content, *structured);
  mask_members_but(result, "content", mask);
  for (std::size_t i = 0; i < restating.size(); ++i) {
    json& item = (*content)[i];
    if (!restating[i]) {
      mask_strings(item, mask);
      continue;
    }
    mask_members_but(item, "text", mask);
    item["text"] = qel_base::json::write_compact(*structured);
  }
}

// The mask gives a URL's login a user's pseudonym in the text of that URL
// (the password rule); every other text of the same answer then names the
// login by that pseudonym too, so that no field quotes it raw beside it,
// and so does every later answer (`register_hidden_logins`).
TextMask with_answer_logins(const TextMask& mask, const json& answer) {
  const std::vector<anonymizer::RemaskPair> logins = anonymizer::apply_masks::url_login_pairs(answer);
  if (logins.empty()) return mask;
  // Hidden here, a login is hidden in every later answer and line too.
  anonymizer::adapter_log_mask::registry().register_hidden_logins(logins);
  auto built = anonymizer::remasker::build(logins, {}, anonymizer::remasker::kWholeWordBelow);
  if (!built) return mask;
  return [mask, remasker = std::make_shared<const anonymizer::Remasker>(std::move(*built))](std::string_view text) {
    const anonymizer::Remasker* known = remasker.get();
    return anonymizer::apply_masks::mask_known(std::span(&known, 1), mask(text));
  };
}

}  // namespace

std::string own_text(const TextMask& mask, std::string_view text) { return mask ? mask(text) : std::string(text); }

std::string log_text(const TextMask& mask, std::string_view text) {
  return anonymizer::adapter_log_mask::mask_line(own_text(mask, text));
}

// The whole answer, a success as much as a failure: servers quote what they
// were handed in any of its texts, the structured ones too, and what a
// success holds is stored, logged and answered as readily. The tool
// catalogue is the one success read as written: its schemas are the
// program's masking rules and argument checks, and a member name in them
// may well read as a cut of a secret ("cluster_id" of "pw-cluster").
std::expected<json, McpError> masked_reply(std::string_view method, std::expected<json, McpError> reply,
                                           const TextMask& mask) {
  if (!mask) return reply;
  if (reply) {
    if (method != "tools/list") mask_result(*reply, with_answer_logins(mask, *reply));
    return reply;
  }
  const McpError::JsonRpcError* rpc = reply.error().json_rpc_error();
  if (rpc == nullptr) return reply;
  std::optional<json> data = rpc->data;
  const TextMask answer_mask = with_answer_logins(mask, json::array({rpc->message, data ? *data : json()}));
  if (data) mask_strings(*data, answer_mask);
  return std::unexpected(McpError::json_rpc(rpc->code, answer_mask(rpc->message), std::move(data)));
}

}  // namespace qel_exec_core::mcp_host::detail
