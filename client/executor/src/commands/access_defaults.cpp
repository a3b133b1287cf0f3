#include "commands/access_defaults.hpp"

#include <expected>
#include <optional>
#include <string>

#include "commands/handler.hpp"
#include "commands/tenant.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::access_defaults {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace profile = qel_exec_core::db::profile;

struct AdminKeys {
  std::optional<std::string> cluster_user;
  std::optional<std::string> cluster_alias;
  std::optional<std::string> infobase_user;
  std::optional<std::string> infobase_alias;
};

std::optional<std::string> trimmed(const Value& extra, std::string_view key) {
  auto text = qel_exec_core::json_text_field(extra, key);
  if (!text) return std::nullopt;
  std::string out(qel_base::unicode::trim(*text));
  if (out.empty()) return std::nullopt;
  return out;
}

AdminKeys keys_of(const Value& extra) {
  return {trimmed(extra, "cluster_admin_user"), trimmed(extra, "cluster_password_alias"),
          trimmed(extra, "infobase_admin_user"), trimmed(extra, "infobase_password_alias")};
}

bool same_as_cluster(const AdminKeys& keys, std::string_view tenant_id) {
  if (!keys.infobase_alias) return !keys.infobase_user;
  if (keys.cluster_alias && *keys.infobase_alias == *keys.cluster_alias) return true;
  const auto split = qel_keyring::split_key(*keys.infobase_alias);
  return split && split->first == qel_keyring::service_name(tenant_id, "cluster-password");
}

using Step = std::expected<Adoption, std::string>;

// The new `extra`, with the secret copied when there is one; the error text
// of the first failure otherwise.
Step adopt(Value& extra, const std::string& tenant_id, qel_keyring::SecretStore& secrets) {
  const AdminKeys keys = keys_of(extra);
  if (!keys.cluster_user || !same_as_cluster(keys, tenant_id)) return Adoption::Nothing;
  // The tenant names the secret services; one that could split an alias
  // wrongly changes nothing.
  if (!tenant::is_valid_tenant_id(tenant_id)) {
    return std::unexpected(std::string("tenant_id may hold only letters, digits, `-`, `_` and `.`"));
  }
  const std::string login = keys.infobase_user.value_or(*keys.cluster_user);
  const auto& source = keys.infobase_alias ? keys.infobase_alias : keys.cluster_alias;
  auto lookup = qel_keyring::get_by_key(secrets, source ? std::optional<std::string_view>(*source) : std::nullopt);
  if (!lookup) return std::unexpected(qel_keyring::error_display(lookup.error()));
  if (lookup->kind != qel_keyring::AliasLookup::Kind::Found) {
    extra["infobase_admin_user"] = login;
    extra.erase("infobase_password_alias");
    return Adoption::UserOnly;
  }
  const std::string service = qel_keyring::service_name(tenant_id, "infobase-password");
  if (auto stored = secrets.set(service, login, lookup->secret); !stored) {
    return std::unexpected(qel_keyring::error_display(stored.error()));
  }
  extra["infobase_admin_user"] = login;
  extra["infobase_password_alias"] = qel_keyring::key_of(service, login);
  return Adoption::Copied;
}

// Read, adopt and write back under one hold of the lock.
Step adopt_profile(sqlite3* connection, const qel_platform::Clock& clock, qel_keyring::SecretStore& secrets) {
  auto row = profile::load_profile(connection);
  if (!row) return std::unexpected(qel_exec_core::db::to_string(row.error()));
  if (!*row) return Adoption::Nothing;
  profile::ProfileFields fields = (*row)->fields();
  if (!fields.extra.is_object()) fields.extra = Value::object();
  auto adoption = adopt(fields.extra, fields.tenant_id, secrets);
  if (!adoption || *adoption == Adoption::Nothing) return adoption;
  if (auto written = profile::upsert_profile(connection, clock, fields); !written) {
    return std::unexpected(qel_exec_core::db::to_string(written.error()));
  }
  return adoption;
}

std::string_view adoption_name(Adoption adoption) {
  switch (adoption) {
    case Adoption::Copied: return "Copied";
    case Adoption::UserOnly: return "UserOnly";
    case Adoption::Nothing: break;
  }
  return "Nothing";
}

}  // namespace

asio::awaitable<void> adopt_cluster_admin(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db,
                                          qel_keyring::SecretStoreHandle secrets,
                                          std::shared_ptr<const qel_platform::Clock> clock) {
  const auto started = clock->steady_now();
  Step outcome = Adoption::Nothing;
  {
    auto locking = db->lock();
    auto lock = co_await std::move(locking);
    outcome = adopt_profile(lock.connection(), *clock, *secrets);
  }
  const std::uint64_t duration_ms = whole_ms(clock->steady_now() - started);
  if (!outcome) {
    log::warn(kIpcTarget, "перенос «как у кластера» не удался; профиль не тронут",
              {{"error", outcome.error()}, {"duration_ms", duration_ms}});
  } else if (*outcome != Adoption::Nothing) {
    log::info(kIpcTarget, "администратор базы «как у кластера» перенесён в явную учётку по умолчанию",
              {{"adoption", adoption_name(*outcome)}, {"duration_ms", duration_ms}});
  }
}

}  // namespace qel_executor::commands::access_defaults
