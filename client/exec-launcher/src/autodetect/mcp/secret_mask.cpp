#include "qel_exec_launcher/autodetect/mcp/secret_mask.hpp"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <qel_base/unicode.hpp>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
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

// The secrets handed to one server and those the program-wide registry
// holds (read from the store, handed to recent calls), in one remasker: one
// search per text, over secrets only. It is built again when the registry's
// secrets change, which they seldom do; its other values (hosts, users) are
// the user's own words here.
class CallSecrets {
 public:
  explicit CallSecrets(std::vector<anonymizer::RemaskPair> handed) : handed_(std::move(handed)) {}

  std::shared_ptr<const Remasker> current() const {
    const anonymizer::adapter_log_mask::AdapterLogMaskRegistry& registry = anonymizer::adapter_log_mask::registry();
    const std::uint64_t generation = registry.generation();
    std::lock_guard lock(mutex_);
    if (built_ && generation == generation_) return *built_;
    // Most registrations bring no secret: those leave the remasker as it is.
    std::vector<anonymizer::RemaskPair> known = registry.secret_pairs();
    generation_ = generation;
    if (!built_ || known != known_) {
      known_ = std::move(known);
      built_ = build(known_);
    }
    return *built_;
  }

 private:
  // Secrets have no minimum length: a short one is hidden where it stands whole.
  std::shared_ptr<const Remasker> build(const std::vector<anonymizer::RemaskPair>& known) const {
    std::vector<anonymizer::RemaskPair> pairs = handed_;
    pairs.insert(pairs.end(), known.begin(), known.end());
    auto built = anonymizer::remasker::build(pairs, {}, anonymizer::remasker::kWholeWordBelow);
    if (!built) return nullptr;
    return std::make_shared<const Remasker>(std::move(*built));
  }

  const std::vector<anonymizer::RemaskPair> handed_;
  mutable std::mutex mutex_;
  mutable std::uint64_t generation_ = 0;
  mutable std::vector<anonymizer::RemaskPair> known_;
  mutable std::optional<std::shared_ptr<const Remasker>> built_;
};

std::vector<anonymizer::RemaskPair> handed_pairs(const std::optional<nlohmann::json>& secrets,
                                                 const std::vector<std::string>& logins) {
  std::vector<anonymizer::RemaskPair> pairs;
  if (secrets) collect_texts(*secrets, pairs);
  return with_logins(std::move(pairs), logins);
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
  return [call = std::make_shared<const CallSecrets>(handed_pairs(secrets, logins))](std::string_view text) {
    return anonymizer::apply_masks::mask_known_and_secrets(call->current().get(), text);
  };
}

}  // namespace qel_exec_launcher::autodetect::mcp
