#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"

#include <memory>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_launcher::autodetect::mcp {

namespace {

namespace anonymizer = qel_exec_core::anonymizer;
using anonymizer::Remasker;

void collect_texts(const nlohmann::json& value, std::vector<anonymizer::RemaskPair>& pairs) {
  if (value.is_string()) {
    anonymizer::adapter_log_mask::add_pair(pairs, anonymizer::MaskCategory::Secret, value.get_ref<const std::string&>());
  }
  if (value.is_structured()) {
    for (const auto& item : value) collect_texts(item, pairs);
  }
}

// A password of one letter is still a password: every length is hidden.
std::shared_ptr<const Remasker> call_remasker(const std::optional<nlohmann::json>& secrets) {
  std::vector<anonymizer::RemaskPair> pairs;
  if (secrets) collect_texts(*secrets, pairs);
  auto built = anonymizer::remasker::build(pairs, {}, 1);
  if (!built) return nullptr;
  return std::make_shared<const Remasker>(std::move(*built));
}

// Only the secrets of the program-wide mask: its hosts and users are the
// user's own words here.
std::string hide_known_secrets(const Remasker* known, std::string_view text) {
  if (known == nullptr) return std::string(text);
  if (known->is_failed()) return std::string(anonymizer::kHideText);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Remasker::Replacement& r : known->select(text)) {
    if (r.replacement == nullptr || *r.replacement != anonymizer::kSecretReplacement) continue;
    out.append(text, copied, r.start - copied);
    out += anonymizer::kSecretReplacement;
    copied = r.end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace

TextMask secret_mask(const std::optional<nlohmann::json>& secrets) {
  return [call = call_remasker(secrets)](std::string_view text) {
    const std::string own = anonymizer::apply_masks::mask_known_and_secrets(call.get(), text);
    return hide_known_secrets(anonymizer::adapter_log_mask::current().get(), own);
  };
}

}  // namespace qel_exec_launcher::autodetect::mcp
