#include "commands/api_key_commands.hpp"

#include <string>

#include "qel_executor/commands/api_key.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::api_key {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;

constexpr std::string_view kAccount = "primary";

std::string key_service() { return qel_keyring::service_name("default", "api-key"); }

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct GetBody {
  qel_keyring::SecretStoreHandle secrets;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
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
    const auto& text = key->get_ref<const std::string&>();
    if (auto broken = check_access_key_shape(text)) co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, *broken));
    const std::string service = key_service();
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
  if (const auto* unavailable = error.as<qel_keyring::KeyringError::SecretServiceUnavailable>()) {
    log::warn(kIpcTarget, "keyring backend unavailable", {{"kind", type}, {"error", unavailable->source}});
    return IpcError::handler_failed(type, unavailable->source);
  }
  return keychain::keyring_error(type, error);
}

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  return {
      {"qel/api_key.set", make_handler(SetBody{context.secrets, stamp})},
      {"qel/api_key.get", make_handler(GetBody{context.secrets, stamp})},
  };
}

}  // namespace qel_executor::commands::api_key
