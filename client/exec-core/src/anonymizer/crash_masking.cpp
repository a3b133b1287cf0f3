#include "qel_exec_core/anonymizer/crash_masking.hpp"

#include <future>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/profile.hpp"

namespace qel_exec_core::anonymizer::crash_masking {

boost::asio::awaitable<bool> follow_stored_mapping(db::SharedDbHandle& database,
                                                   mapping_text_mask::MappingTextCache& mapping) {
  auto mask = co_await mapping_text_mask::current(database, mapping);
  if (!mask) co_return false;
  adapter_log_mask::registry().follow_mapping(*mask);
  co_return true;
}

boost::asio::awaitable<void> read_stored_mapping(db::SharedDbHandle& database,
                                                 mapping_text_mask::MappingTextCache& mapping) {
  db::DbResult<std::vector<db::mapping::StoredValue>> values = std::vector<db::mapping::StoredValue>();
  {
    auto guard = co_await database.lock();
    values = db::mapping::stored_values(guard.connection());
  }
  if (!values) {
    db::log_pairs_dropped(std::unexpected(std::move(values.error())));
    co_await follow_stored_mapping(database, mapping);
    co_return;
  }
  auto judged = std::async(std::launch::async, [&values] { return db::mapping::of_no_value(*values); });
  co_await follow_stored_mapping(database, mapping);
  const std::vector<std::int64_t> ids = judged.get();
  if (ids.empty()) co_return;
  {
    auto guard = co_await database.lock();
    db::log_pairs_dropped(db::mapping::drop_pairs(guard.connection(), ids));
  }
  // The mask read meanwhile holds them, and a removed row stays in a kept mask.
  mapping_text_mask::MappingTextCache whole;
  if (co_await follow_stored_mapping(database, whole)) mapping.keep(whole.kept());
}

boost::asio::awaitable<qel_observability::sentry_client::KnownValues> load_known_values(
    qel_keyring::SecretStore& secrets, db::SharedDbHandle& database, mapping_text_mask::MappingTextCache& mapping) {
  const bool stored = stored_secrets::load_into_mask(secrets);
  bool profile = false;
  {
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
