#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"

#include <algorithm>
#include <memory>
#include <qel_base/unicode.hpp>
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

// Each secret alone and with each login, for the "login:secret" forms.
std::vector<anonymizer::RemaskPair> with_logins(std::vector<anonymizer::RemaskPair> secrets,
                                                const std::vector<std::string>& logins) {
  const std::size_t count = secrets.size();
  for (const std::string& login : logins) {
    for (std::size_t i = 0; i < count; ++i) {
      anonymizer::RemaskPair pair = secrets[i];
      pair.login = login;
      secrets.push_back(std::move(pair));
    }
  }
  return secrets;
}

// Secrets have no minimum length: a short one is hidden where it stands whole.
std::shared_ptr<const Remasker> call_remasker(const std::optional<nlohmann::json>& secrets,
                                              const std::vector<std::string>& logins) {
  std::vector<anonymizer::RemaskPair> pairs;
  if (secrets) collect_texts(*secrets, pairs);
  auto built = anonymizer::remasker::build(with_logins(std::move(pairs), logins), {}, anonymizer::remasker::kWholeWordBelow);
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

void collect_logins(const nlohmann::json& value, std::string_view key, std::vector<std::string>& logins) {
  if (value.is_string()) {
    const bool login_key = key == "user" || key.ends_with("_user");
    const std::string_view login = qel_base::unicode::trim(value.get_ref<const std::string&>());
    if (login_key && !login.empty() && std::ranges::find(logins, login) == logins.end()) logins.emplace_back(login);
  } else if (value.is_object()) {
    for (const auto& [name, item] : value.items()) collect_logins(item, name, logins);
  } else if (value.is_array()) {
    for (const auto& item : value) collect_logins(item, key, logins);
  }
}

}  // namespace

std::vector<std::string> handed_logins(const nlohmann::json& config) {
  std::vector<std::string> logins;
  collect_logins(config, {}, logins);
  return logins;
}

TextMask secret_mask(const std::optional<nlohmann::json>& secrets, const std::vector<std::string>& logins) {
  return [call = call_remasker(secrets, logins)](std::string_view text) {
    const std::string own = anonymizer::apply_masks::mask_known_and_secrets(call.get(), text);
    return hide_known_secrets(anonymizer::adapter_log_mask::current().get(), own);
  };
}

}  // namespace qel_exec_launcher::autodetect::mcp
