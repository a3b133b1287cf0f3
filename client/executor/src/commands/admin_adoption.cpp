/*
 * Gives the infobase administrator an account of its own when the profile has it follow the
 * cluster's. The work runs in three steps: plan_of reads the profile under the database lock,
 * copy_secret works on the secret store without that lock, and write_back takes the lock again,
 * compares and saves. The Plan carries copies between the steps, so nothing points into the
 * database while it is unlocked. Once an account is written, a later run normally finds an
 * explicit administrator and does nothing.
 */
#include "commands/admin_adoption.hpp"

#include <array>
#include <expected>
#include <optional>
#include <string>

#include "commands/handler.hpp"
#include "commands/tenant.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::admin_adoption {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace profile = qel_exec_core::db::profile;

// The members compared before and after the copy; write_back changes only the last two.
constexpr std::array<std::string_view, 4> kAdminKeys = {"cluster_admin_user", "cluster_password_alias", "infobase_admin_user",
                                                        "infobase_password_alias"};

std::optional<std::string> text_member(const Value& extra, std::string_view key) {
  const auto it = extra.find(key);
  if (it == extra.end() || !it->is_string()) return std::nullopt;
  std::string out(qel_base::unicode::trim(it->get_ref<const std::string&>()));
  // A blank string counts as absent, just like a missing or non-string member, so callers have one
  // "not set" case.
  if (out.empty()) return std::nullopt;
  return out;
}

bool admin_follows_cluster(const Value& extra, std::string_view tenant_id, const std::optional<std::string>& cluster_alias) {
  const auto alias = text_member(extra, "infobase_password_alias");
  // With no alias, the administrator follows the cluster only if no user is named either; a user
  // alone is already an explicit account, and that is also what the UserOnly outcome leaves
  // behind.
  if (!alias) return !text_member(extra, "infobase_admin_user");
  if (cluster_alias && *alias == *cluster_alias) return true;
  const auto split = qel_keyring::split_key(*alias);
  // An alias can differ from the cluster's current one and still name a record of the tenant's
  // cluster-password service; that counts as following too. One that can't be split counts as
  // explicit.
  return split && split->first == qel_keyring::service_name(tenant_id, "cluster-password");
}

// The four administrator members as read, to see whether another writer
// changed them while the secret was copied.
Value admin_members(const Value& extra) {
  Value out = Value::object();
  for (const auto key : kAdminKeys) {
    // Values are taken raw and absent keys are left out, so even a change from missing to null, or
    // in blanks only, shows up in the comparison.
    if (const auto it = extra.find(key); it != extra.end()) out[std::string(key)] = *it;
  }
  return out;
}

struct Plan {
  std::string tenant_id;
  std::string login;
  std::optional<std::string> source_alias;
  Value read_members;
};

using Failure = std::string;

// Three results: an error when the profile can't be read or its tenant id is unfit, no plan when
// there is nothing to adopt, or the plan itself.
std::expected<std::optional<Plan>, Failure> plan_of(sqlite3* connection) {
  const auto row = profile::load_profile(connection);
  if (!row) return std::unexpected(qel_exec_core::db::to_string(row.error()));
  if (!*row) return std::nullopt;
  const Value extra = (*row)->extra.is_object() ? (*row)->extra : Value::object();
  const auto cluster_user = text_member(extra, "cluster_admin_user");
  if (!cluster_user) return std::nullopt;
  const auto cluster_alias = text_member(extra, "cluster_password_alias");
  const std::string& tenant_id = (*row)->tenant_id;
  if (!admin_follows_cluster(extra, tenant_id, cluster_alias)) return std::nullopt;
  // The tenant names the secret services; one that could split an alias
  // wrongly changes nothing.
  if (!tenant::is_valid_tenant_id(tenant_id)) return std::unexpected(Failure("tenant_id may hold only letters, digits, `-`, `_` and `.`"));
  // The infobase's own alias wins over the cluster's. With cluster user "adm", alias "K" and no
  // infobase members, the plan is login "adm" with source "K"; a named infobase user would keep
  // its name.
  auto source = text_member(extra, "infobase_password_alias");
  if (!source) source = cluster_alias;
  return Plan{tenant_id, text_member(extra, "infobase_admin_user").value_or(*cluster_user), std::move(source), admin_members(extra)};
}

// The secret copied under the tenant's default administrator service; the
// new alias, or none when there was no secret to copy.
std::expected<std::optional<std::string>, Failure> copy_secret(qel_keyring::SecretStore& secrets, const Plan& plan) {
  auto lookup = qel_keyring::get_by_key(secrets, plan.source_alias ? std::optional<std::string_view>(*plan.source_alias) : std::nullopt);
  if (!lookup) return std::unexpected(qel_keyring::error_display(lookup.error()));
  // A secret that isn't found is no failure: the login is still made explicit, only without an
  // alias.
  if (lookup->kind != qel_keyring::AliasLookup::Kind::Found) return std::nullopt;
  const std::string service = qel_keyring::service_name(plan.tenant_id, "infobase-password");
  // Stored before the profile names it, so a failed write ends the step with the old alias still
  // in place.
  if (auto stored = secrets.set(service, plan.login, lookup->secret); !stored) return std::unexpected(qel_keyring::error_display(stored.error()));
  return qel_keyring::key_of(service, plan.login);
}

std::expected<AdminAdoption, Failure> write_back(sqlite3* connection, const qel_platform::Clock& clock, const Plan& plan,
                                                 const std::optional<std::string>& alias) {
  // Read afresh, because the profile may have changed while the lock was free. Saving these fields
  // rather than the earlier ones keeps other writers' changes to unrelated members.
  const auto row = profile::load_profile(connection);
  if (!row) return std::unexpected(qel_exec_core::db::to_string(row.error()));
  profile::ProfileFields fields = *row ? (*row)->fields() : profile::ProfileFields{};
  if (!fields.extra.is_object()) fields.extra = Value::object();
  // A vanished profile, another tenant or a difference in any of the four members stops the write:
  // the plan was made for values that no longer hold.
  if (!*row || fields.tenant_id != plan.tenant_id || admin_members(fields.extra) != plan.read_members) {
    return std::unexpected(Failure("the profile changed while the secret was copied"));
  }
  fields.extra["infobase_admin_user"] = plan.login;
  // Without a copied secret the old alias has to go; left in place, it could still name the
  // cluster's record and make the administrator look like a follower at the next start.
  if (alias) fields.extra["infobase_password_alias"] = *alias;
  else fields.extra.erase("infobase_password_alias");
  if (auto written = profile::upsert_profile(connection, clock, fields); !written) {
    return std::unexpected(qel_exec_core::db::to_string(written.error()));
  }
  return alias ? AdminAdoption::Copied : AdminAdoption::UserOnly;
}

std::string_view adoption_name(AdminAdoption adoption) {
  switch (adoption) {
    case AdminAdoption::Copied: return "Copied";
    case AdminAdoption::UserOnly: return "UserOnly";
    case AdminAdoption::Nothing: break;
  }
  return "Nothing";
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::expected<AdminAdoption, Failure>> adopt(qel_exec_core::db::SharedDbHandle& db, qel_keyring::SecretStore& secrets,
                                                             const qel_platform::Clock& clock) {
  // Declared outside the block so that it outlives the lock, which is released at the closing
  // brace before the secret store is touched.
  std::expected<std::optional<Plan>, Failure> plan;
  {
    auto locking = db.lock();
    auto lock = co_await std::move(locking);
    plan = plan_of(lock.connection());
  }
  if (!plan) co_return std::unexpected(plan.error());
  if (!*plan) co_return AdminAdoption::Nothing;
  // A plain call, not an awaited one: it occupies the thread running this coroutine until the
  // store answers, but no database user waits for it.
  const auto alias = copy_secret(secrets, **plan);
  if (!alias) co_return std::unexpected(alias.error());
  auto locking = db.lock();
  auto lock = co_await std::move(locking);
  co_return write_back(lock.connection(), clock, **plan, *alias);
}

}  // namespace

// The handles are taken by value so that the coroutine frame owns them across suspensions; adopt
// works on references to these same objects.
asio::awaitable<void> adopt_cluster_admin(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db, qel_keyring::SecretStoreHandle secrets,
                                          std::shared_ptr<const qel_platform::Clock> clock) {
  const auto started = clock->steady_now();
  const auto outcome = co_await adopt(*db, *secrets, *clock);
  const std::uint64_t duration_ms = whole_ms(clock->steady_now() - started);
  if (!outcome) {
    // The error ends here as a warning, since the caller receives no result. Nothing to adopt is
    // left out of the log.
    log::warn(kIpcTarget, "перенос «как у кластера» не удался; профиль не тронут", {{"error", outcome.error()}, {"duration_ms", duration_ms}});
  } else if (*outcome != AdminAdoption::Nothing) {
    log::info(kIpcTarget, "администратор базы «как у кластера» перенесён в явную учётку по умолчанию",
              {{"adoption", adoption_name(*outcome)}, {"duration_ms", duration_ms}});
  }
}

#pragma GCC diagnostic pop

}  // namespace qel_executor::commands::admin_adoption
