#include "qel_exec_core/anonymizer/stored_secrets.hpp"

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::stored_secrets {

namespace {

using qel_keyring::KeyringError;
template <typename T>
using Result = std::expected<T, KeyringError>;

// Forwards every operation. After a change the store is read again whole:
// it also picks up what another program (the collector, the desktop) stored
// meanwhile. The mask forgets nothing, so a removed secret stays hidden.
class MaskedStore final : public qel_keyring::SecretStore {
 public:
  explicit MaskedStore(qel_keyring::SecretStoreHandle inner) : inner_(std::move(inner)) {}

  std::string debug_text() const override { return inner_->debug_text(); }
  bool same_account(std::string_view service, std::string_view first, std::string_view second) const override {
    return inner_->same_account(service, first, second);
  }
  bool same_entry(std::string_view first_service, std::string_view first_account, std::string_view second_service,
                  std::string_view second_account) const override {
    return inner_->same_entry(first_service, first_account, second_service, second_account);
  }
  Result<void> set(std::string_view service, std::string_view account, std::string_view secret) override {
    auto stored = inner_->set(service, account, secret);
    if (stored) learn(secret);
    return stored;
  }
  Result<std::string> get(std::string_view service, std::string_view account) override {
    auto secret = inner_->get(service, account);
    if (secret) adapter_log_mask::register_stored_secrets({*secret});
    return secret;
  }
  Result<void> remove(std::string_view service, std::string_view account) override {
    auto removed = inner_->remove(service, account);
    if (removed) load_into_mask(*inner_);
    return removed;
  }
  Result<bool> has(std::string_view service, std::string_view account) override { return inner_->has(service, account); }
  Result<std::string> create_if_absent(std::string_view service, std::string_view account,
                                       std::string_view secret) override {
    auto held = inner_->create_if_absent(service, account, secret);
    if (held) learn(*held);
    return held;
  }
  Result<std::vector<std::string>> all_secrets() override { return inner_->all_secrets(); }

 private:
  // The one just stored even when the store cannot be read whole.
  void learn(std::string_view secret) {
    adapter_log_mask::register_stored_secrets({std::string(secret)});
    load_into_mask(*inner_);
  }

  qel_keyring::SecretStoreHandle inner_;
};

}  // namespace

bool load_into_mask(qel_keyring::SecretStore& store) {
  auto secrets = store.all_secrets();
  if (!secrets) {
    qel_observability::warn("qel::anonymizer", "stored secrets not read into the mask",
                            {{"error", qel_keyring::error_display(secrets.error())}});
    return false;
  }
  adapter_log_mask::register_stored_secrets(*secrets);
  return true;
}

qel_keyring::SecretStoreHandle masked_store(qel_keyring::SecretStoreHandle inner) {
  load_into_mask(*inner);
  return std::make_shared<MaskedStore>(std::move(inner));
}

}  // namespace qel_exec_core::anonymizer::stored_secrets
