#include "qel_exec_core/anonymizer/stored_secrets.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::stored_secrets {

namespace {

using qel_keyring::KeyringError;
template <typename T>
using Result = std::expected<T, KeyringError>;

// A store that warns of its own failed reads has said what went wrong:
// the mask's line about the same failure goes to debug, so that the program
// writes one warning for it.
qel_observability::Level failure_level(const qel_keyring::SecretStore& store) {
  return store.logs_read_failures() ? qel_observability::Level::Debug : qel_observability::Level::Warn;
}

// Forwards every operation. After a change the store is read again whole:
// it also picks up what another program (the collector, the desktop) stored
// meanwhile. The mask forgets nothing, so a removed secret stays hidden.
class MaskedStore final : public qel_keyring::SecretStore {
 public:
  explicit MaskedStore(qel_keyring::SecretStoreHandle inner) : inner_(std::move(inner)) {}

  std::string debug_text() const override { return inner_->debug_text(); }
  std::string change_stamp() override { return inner_->change_stamp(); }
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
  bool logs_read_failures() const override { return inner_->logs_read_failures(); }

 private:
  // The one just stored even when the store cannot be read whole.
  void learn(std::string_view secret) {
    adapter_log_mask::register_stored_secrets({std::string(secret)});
    load_into_mask(*inner_);
  }

  qel_keyring::SecretStoreHandle inner_;
};

// The mask follows the store whichever program writes it (the seeding
// tool, the collector, another window): before each use of the mask the
// store's stamp is compared, a stat of two files, and only a changed store
// is read and decrypted again. The secrets last read are handed to the mask
// on every use, which costs a look-up once they are in it, so that a use on
// one thread that meets the stamp another thread is reading for still finds
// them in the mask before it answers.
//
// A read that fails leaves the mask behind the store: the stamp stays
// unread, and the store is read again at a use that finds it changed
// since, or at the first use a second after the last try, until a read
// succeeds. One warning tells of a streak of failures (the store's own,
// where it logs them); a warning for every line would be a line for every
// line.
class StoreWatch {
 public:
  StoreWatch(qel_keyring::SecretStoreHandle store, std::shared_ptr<const qel_platform::Clock> clock)
      : store_(std::move(store)), clock_(std::move(clock)) {}

  void catch_up() {
    std::shared_ptr<const std::vector<std::string>> secrets = read_if_changed();
    if (secrets) adapter_log_mask::register_stored_secrets(*secrets);
  }

 private:
  static constexpr std::chrono::seconds kRetryEvery{1};

  bool due(const std::string& stamp) const {
    if (!failing_) return stamp != read_stamp_;
    return stamp != tried_stamp_ || clock_->steady_now() - tried_at_ >= kRetryEvery;
  }

  // Recursive: the store logs while it is read, and a log line may be
  // masked; that inner use finds the store being read and takes nothing.
  std::shared_ptr<const std::vector<std::string>> read_if_changed() {
    std::lock_guard held(lock_);
    if (reading_) return nullptr;
    // The stamp is taken before the store is read: a change made meanwhile
    // is read again at the next use.
    std::string stamp = store_->change_stamp();
    if (stamp.empty() || !due(stamp)) return secrets_;
    reading_ = true;
    auto read = store_->all_secrets();
    reading_ = false;
    if (read) {
      secrets_ = std::make_shared<const std::vector<std::string>>(std::move(*read));
      read_stamp_ = std::move(stamp);
      failing_ = false;
      return secrets_;
    }
    if (!failing_) {
      qel_observability::log(failure_level(*store_), "qel::anonymizer",
                             "secret store not read into the mask; read again until it is",
                             {{"error", qel_keyring::error_display(read.error())}});
    }
    failing_ = true;
    tried_stamp_ = std::move(stamp);
    tried_at_ = clock_->steady_now();
    return secrets_;
  }

  qel_keyring::SecretStoreHandle store_;
  std::shared_ptr<const qel_platform::Clock> clock_;
  std::recursive_mutex lock_;
  bool reading_ = false;
  std::string read_stamp_;  // of the last read that succeeded
  bool failing_ = false;
  std::string tried_stamp_;  // of the last read that failed, and when
  std::chrono::steady_clock::time_point tried_at_;
  std::shared_ptr<const std::vector<std::string>> secrets_;
};

}  // namespace

bool load_into_mask(qel_keyring::SecretStore& store) {
  auto secrets = store.all_secrets();
  if (!secrets) {
    qel_observability::log(failure_level(store), "qel::anonymizer", "stored secrets not read into the mask",
                           {{"error", qel_keyring::error_display(secrets.error())}});
    return false;
  }
  adapter_log_mask::register_stored_secrets(*secrets);
  return true;
}

qel_keyring::SecretStoreHandle masked_store(qel_keyring::SecretStoreHandle inner,
                                           std::shared_ptr<const qel_platform::Clock> clock) {
  auto watch = std::make_shared<StoreWatch>(inner, std::move(clock));
  watch->catch_up();
  adapter_log_mask::registry().follow_store([watch] { watch->catch_up(); });
  return std::make_shared<MaskedStore>(std::move(inner));
}

}  // namespace qel_exec_core::anonymizer::stored_secrets
