/*
 * Holds the steps that account commands share: read_account checks the requested pair,
 * infobase_entry_in finds the entry to edit, result_payload words the answer, and
 * remove_if_unreferenced drops a secret. The removal looks at the stored profile, so a record
 * still named there is kept; a caller that replaces an alias has to save the profile first.
 */
#include "commands/account_change.hpp"

#include "qel_base/unicode.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"

namespace qel_executor::commands::account_change {
namespace {

constexpr std::size_t kMaxUser = 128;

bool has_control(std::string_view text) {
  // U+0000–U+001F and U+007F as bytes; U+0080–U+009F are C2 80–C2 9F in UTF-8.
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Where char is signed, the bytes of Cyrillic letters are negative and would pass the `< 0x20`
    // test as control characters without this cast.
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    // In valid UTF-8 the second byte is at least 0x80, so the upper bound is enough: C2 85 is
    // caught, while C2 A0, the no-break space, passes.
    if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9f) return true;
  }
  return false;
}

}  // namespace

Checked<AccountChange> read_account(const Value& user, const Value& alias, std::string_view code, std::string_view pairing) {
  if (user.is_null() && alias.is_null()) return AccountChange{};
  if (user.is_null() || alias.is_null()) return std::unexpected(Refusal{std::string(code), std::string(pairing)});
  const std::string name(qel_base::unicode::trim(user.get_ref<const std::string&>()));
  // The limit counts scalars, not bytes: 128 Cyrillic letters take 256 bytes and still pass.
  if (name.empty() || qel_base::unicode::count_scalars(name) > kMaxUser || has_control(name)) {
    return std::unexpected(Refusal{std::string(code), "имя пользователя пустое, длиннее 128 знаков или содержит управляющие знаки"});
  }
  return AccountChange{Account{name, std::string(qel_base::unicode::trim(alias.get_ref<const std::string&>()))}};
}

Value result_payload(const std::optional<Refusal>& refusal) {
  if (!refusal) return Value{{"updated", true}, {"code", nullptr}, {"detail", nullptr}};
  return Value{{"updated", false}, {"code", refusal->code}, {"detail", refusal->detail}};
}

boost::asio::awaitable<Removal> remove_if_unreferenced(const std::shared_ptr<qel_exec_core::db::SharedDbHandle>& db,
                                                       qel_keyring::SecretStore& secrets, std::string service,
                                                       std::string account) {
  auto locking = db->lock();
  auto lock = co_await std::move(locking);
  // The lock stays held through the removal, so nobody else using this handle can write a new
  // reference between the check and the delete.
  if (!keychain::entry_unreferenced(lock.connection(), secrets, service, account)) co_return Removal::Kept;
  const auto removed = secrets.remove(service, account);
  if (removed) co_return Removal::Removed;
  co_return removed.error().is<qel_keyring::KeyringError::NotFound>() ? Removal::AlreadyGone : Removal::Failed;
}

Value* infobase_entry_in(Value& extra, std::string_view id) {
  if (!extra.is_object()) return nullptr;
  const Value* found = qel_exec_core::profile_mcp::find_infobase(extra, id);
  if (found == nullptr) return nullptr;
  for (auto& entry : extra["infobases"]) {
    // Matching by address turns the const result of the lookup into a mutable pointer without a
    // cast. It aims into `extra` and must not be kept once the array changes.
    if (&entry == found) return &entry;
  }
  return nullptr;
}

}  // namespace qel_executor::commands::account_change
