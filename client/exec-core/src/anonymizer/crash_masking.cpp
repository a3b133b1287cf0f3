/*
 * Feeds the process-wide log mask with what the secret store and the mapping hold, and reports
 * whether the known values could be loaded. Both mapping functions hand a mask to the same
 * registry; read_stored_mapping also writes back what its full read found out about the rows.
 */
#include "qel_exec_core/anonymizer/crash_masking.hpp"

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::crash_masking {

boost::asio::awaitable<bool> follow_stored_mapping(db::SharedDbHandle& database,
                                                   mapping_text_mask::MappingTextCache& mapping) {
  auto mask = co_await mapping_text_mask::current(database, mapping);
  if (!mask) co_return false;
  // Reached only with a mask in hand: on a failed read the registry is left with the one it had.
  adapter_log_mask::registry().follow_mapping(*mask);
  co_return true;
}

boost::asio::awaitable<void> read_stored_mapping(db::SharedDbHandle& database,
                                                 mapping_text_mask::MappingTextCache& mapping) {
  auto read = co_await mapping_text_mask::read_whole(database, mapping);
  if (!read) {
    // The answer is not needed here, as a failure changes nothing in the registry.
    co_await follow_stored_mapping(database, mapping);
    co_return;
  }
  adapter_log_mask::registry().follow_mapping(read->mask);
  // With nothing to write back, the database is not locked again.
  if (read->of_no_value.empty() && read->judged.empty()) co_return;
  auto guard = co_await database.lock();
  // A failed write is only logged: the new mask is already in use, and the pairs are still dropped
  // below.
  if (auto kept = db::mapping::store_login_places_only(guard.connection(), read->judged); !kept) {
    qel_observability::warn("qel::anonymizer", "login verdicts not stored", {{"error", kept.error().text()}});
  }
  if (!read->of_no_value.empty()) db::log_pairs_dropped(db::mapping::drop_pairs(guard.connection(), read->of_no_value));
}

boost::asio::awaitable<qel_observability::sentry_client::KnownValues> load_known_values(
    qel_keyring::SecretStore& secrets, db::SharedDbHandle& database, mapping_text_mask::MappingTextCache& mapping) {
  // Each step runs whatever the one before gave, so a failure in one still lets the others add
  // their values. The results are joined only at the end.
  const bool stored = stored_secrets::load_into_mask(secrets);
  bool profile = false;
  {
    // The inner scope gives the lock up before the same database is passed to
    // follow_stored_mapping.
    auto lock = co_await database.lock();
    profile = db::profile::load_profile(lock.connection()).has_value();
  }
  // The mapping holds the values first met in answers (a login, a host no
  // profile names), which a crash's paths may hold as well.
  const bool followed = co_await follow_stored_mapping(database, mapping);
  using qel_observability::sentry_client::KnownValues;
  co_return stored && profile && followed ? KnownValues::Loaded : KnownValues::Unavailable;
}

}  // namespace qel_exec_core::anonymizer::crash_masking
