#include "qel_exec_launcher/local_mcp_launcher/infobase_admin.hpp"

#include <chrono>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/profile_mcp/infobase.hpp"
#include "qel_exec_launcher/local_mcp_launcher/db_endpoints.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::local_mcp_launcher::infobase_admin {

namespace {

constexpr std::string_view meta_key = "qel_infobase_admin";
constexpr std::string_view rac_id = "1c-rac";

std::int64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// The password of the infobase's own administrator.
std::expected<std::string, LaunchError> read_password(qel_keyring::SecretStore& store, std::string_view alias) {
  const auto not_found = [] {
    return LaunchError{LaunchError::NotConfigured{
        std::string(rac_id),
        "У этой базы задан свой администратор, но пароль не найден — задайте его заново на экране «Что нужно…»."}};
  };
  const auto key = qel_keyring::split_key(alias);
  if (!key) return std::unexpected(not_found());
  auto secret = store.get(key->first, key->second);
  if (secret) return std::move(*secret);
  if (secret.error().is<qel_keyring::KeyringError::NotFound>()) return std::unexpected(not_found());
  return std::unexpected(LaunchError{LaunchError::SecretUnavailable{
      std::string(rac_id),
      "Не удалось прочитать пароль своего администратора базы из хранилища. Проверьте доступность хранилища в "
      "настройках клиента."}});
}

// The administrator's entry named by the call's `infobase_id`, as far as
// the scope lets the call have it.
std::optional<qel_exec_core::profile_mcp::InfobaseAdmin> own_admin(const Json& arguments, const Json& settings,
                                                                   const AdminScope& scope) {
  if (scope.from_service && !scope.bound_infobase) return std::nullopt;
  if (!arguments.is_object()) return std::nullopt;
  const auto id = arguments.find("infobase_id");
  if (id == arguments.end() || !id->is_string()) return std::nullopt;
  const Json* entry = launch_spec::infobase_entry(settings, qel_base::unicode::trim(id->get_ref<const std::string&>()));
  if (entry == nullptr) return std::nullopt;
  if (scope.bound_infobase && launch_spec::infobase_entry(settings, *scope.bound_infobase) != entry) return std::nullopt;
  return qel_exec_core::profile_mcp::infobase_admin(*entry);
}

}  // namespace

std::expected<std::optional<Json>, LaunchError> infobase_admin_for_call(
    qel_keyring::SecretStore& store, const Json& arguments, const Json& settings, std::optional<Json> meta,
    const AdminScope& scope) {
  Json m = meta && meta->is_object() ? std::move(*meta) : Json::object();
  m.erase(std::string(meta_key));
  if (const auto admin = own_admin(arguments, settings, scope)) {
    const auto start = std::chrono::steady_clock::now();
    auto password = read_password(store, admin->password_alias);
    if (!password) {
      qel_observability::warn(
          "qel::mcp", "infobase administrator unavailable for tool call",
          {{"duration_ms", elapsed_ms(start)}, {"error", launch_spec::to_string(password.error())}});
      return std::unexpected(std::move(password.error()));
    }
    qel_observability::debug("qel::mcp", "infobase administrator loaded for tool call",
                             {{"duration_ms", elapsed_ms(start)}});
    // The server may echo what it receives; its output is masked before it is logged.
    qel_exec_core::anonymizer::adapter_log_mask::register_stored_secrets({*password});
    m[meta_key] = {{"user", admin->user}, {"password", std::move(*password)}};
  }
  if (m.empty()) return std::nullopt;
  return m;
}

std::optional<std::string> admin_password(const std::optional<Json>& meta) {
  if (!meta || !meta->is_object()) return std::nullopt;
  const auto admin = meta->find(meta_key);
  if (admin == meta->end() || !admin->is_object()) return std::nullopt;
  const auto password = admin->find("password");
  if (password == admin->end() || !password->is_string()) return std::nullopt;
  return password->get<std::string>();
}

}  // namespace qel_exec_launcher::local_mcp_launcher::infobase_admin
