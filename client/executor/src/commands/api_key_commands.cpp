/*
 * Stores the access key in the secret store and tells whether one is there; neither answer carries
 * the key back. Both handlers address the same record through key_service and kAccount, and both
 * pass store errors to keyring_error, which picks the text the person sees. A new key goes through
 * the shape check before it reaches the store.
 */
#include "commands/api_key_commands.hpp"

#include <string>

#include <fmt/format.h>

#include "qel_executor/commands/api_key.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/host.hpp"
#include "qel_platform/machine_scope.hpp"

namespace qel_executor::commands::api_key {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;

constexpr std::string_view kAccount = "primary";

// Set and get must agree on this name: if one changed alone, get would look for a different record
// than the one set writes.
std::string key_service() { return qel_keyring::service_name("default", "api-key"); }

std::string outside_group_text(std::string_view account) {
  // The arguments are numbered because the group and the account each appear twice, in the
  // explanation and in the command to run.
  return fmt::format(
      "Ключ не сохранён: учётная запись {1} не входит в группу {0}, а хранилище секретов программы на этом компьютере "
      "открыто только участникам этой группы. Попроси администратора выполнить команду «usermod -aG {0} {1}», "
      "затем выйди из системы, войди снова и введи ключ ещё раз.",
      qel_platform::machine_scope::kGroup, account);
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct GetBody {
  qel_keyring::SecretStoreHandle secrets;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // Asks only for presence, so the secret is not read for this answer. A store error is reported
    // as a failure, not as a missing key.
    const auto present = secrets->has(key_service(), kAccount);
    if (!present) co_return IpcOutcome::failure(keyring_error(request.type, present.error()));
    log::debug(kIpcTarget, "api_key.get", {{"trace_id", request.trace_id.to_string()}, {"present", *present}});
    co_return stamp.result(request, Value{{"present", *present}});
  }
};

struct SetBody {
  qel_keyring::SecretStoreHandle secrets;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const Value* key = member(request.payload, "api_key");
    if (key == nullptr || !key->is_string()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "payload.api_key (string) is required"));
    }
    // A reference into the request's payload, valid because the coroutine frame holds the request
    // until the end.
    const auto& text = key->get_ref<const std::string&>();
    // Refused before the store is touched, so a mistyped key doesn't replace one saved earlier.
    if (auto broken = check_access_key_shape(text)) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, *broken));
    const std::string service = key_service();
    // Only the length of the key is logged, not its text.
    log::info(kIpcTarget, "api_key.set",
              {{"trace_id", request.trace_id.to_string()}, {"service", service}, {"len", static_cast<std::uint64_t>(text.size())}});
    if (auto stored = secrets->set(service, kAccount, text); !stored) {
      co_return IpcOutcome::failure(keyring_error(request.type, stored.error()));
    }
    co_return stamp.result(request, Value{{"stored", true}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

IpcError keyring_error(const std::string& type, const qel_keyring::KeyringError& error) {
  // The store's own text would send the person to the files; the way in is
  // the group, and only an administrator can open it.
  if (const auto* backend = error.as<qel_keyring::KeyringError::Backend>(); backend && backend->outside_group) {
    // The store's own text goes to the log, while the person gets the instructions about the
    // group.
    log::warn(kIpcTarget, "access key refused: account outside the secrets group",
              {{"kind", type}, {"error", qel_keyring::error_display(error)}});
    return IpcError::coded(type, outside_group_text(qel_platform::account_name()), "QEL_E_PERMISSION_DENIED");
  }
  if (const auto* unavailable = error.as<qel_keyring::KeyringError::SecretServiceUnavailable>()) {
    log::warn(kIpcTarget, "keyring backend unavailable", {{"kind", type}, {"error", unavailable->source}});
    // Here the source text is passed on as it is, since it is the only description of why the
    // service can't be reached.
    return IpcError::handler_failed(type, unavailable->source);
  }
  // The qualifier matters: an unqualified call would come back to this function and recurse
  // without end.
  return keychain::keyring_error(type, error);
}

// Both bodies share the context's secret store, so a key set through one is seen by the other.
HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {
      {"qel/api_key.set", make_handler(SetBody{context.secrets, stamp})},
      {"qel/api_key.get", make_handler(GetBody{context.secrets, stamp})},
  };
}

}  // namespace qel_executor::commands::api_key
