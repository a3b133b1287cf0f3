// What a report built from a crash file is masked with: the values the
// answers mask, brought into the logs' mask before it is sent, so that a
// path of a crash names a host or a login as the answers do.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_keyring/secret_store.hpp"
#include "qel_observability/sentry_client.hpp"

namespace qel_exec_core::anonymizer::crash_masking {

// The mapping as stored (read through `mapping`, the one read the session's
// bridge shares) followed by the logs' mask: a value an earlier run's
// answers paired is logged under its pseudonym before this run's first
// tool call. Whether it was read.
boost::asio::awaitable<bool> follow_stored_mapping(db::SharedDbHandle& database,
                                                   mapping_text_mask::MappingTextCache& mapping);

// `follow_stored_mapping` at a program's start, in one read of the mapping:
// the stored pairs of no value are judged as they are read, left out of the
// mask and then dropped.
boost::asio::awaitable<void> read_stored_mapping(db::SharedDbHandle& database,
                                                 mapping_text_mask::MappingTextCache& mapping);

// Every stored secret, the profile's values under the pseudonyms the
// mapping keeps and every pair of the mapping (read through `mapping`,
// which the logs follow from then on) into the logs' mask; Loaded when all
// three were read, else Unavailable, what was read staying in the mask.
boost::asio::awaitable<qel_observability::sentry_client::KnownValues> load_known_values(
    qel_keyring::SecretStore& secrets, db::SharedDbHandle& database, mapping_text_mask::MappingTextCache& mapping);

}  // namespace qel_exec_core::anonymizer::crash_masking
