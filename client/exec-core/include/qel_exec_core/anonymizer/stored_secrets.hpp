// The program's secret store as the mask sees it: every secret it holds is
// hidden in every answer and log line from the program's start, not only
// once some server has been handed it. Secrets stay in the mask's memory
// alone, never written anywhere.
#pragma once

#include <memory>

#include "qel_keyring/secret_store.hpp"
#include "qel_platform/clock.hpp"

namespace qel_exec_core::anonymizer::stored_secrets {

// Reads every secret of `store` into the process-wide mask; false (after a
// warning) when the store cannot be read, whose secrets are then learnt as
// they are read one by one.
bool load_into_mask(qel_keyring::SecretStore& store);

// `inner` as it was, with the mask told of its secrets at once, again after
// every change made through it, and of each secret read through it; and the
// process's mask made to follow `inner` (`AdapterLogMaskRegistry::follow_store`):
// a change any program made to it is in the mask before the mask's next
// use. A read that fails is tried again, at most once a second by `clock`
// unless the store changes, until one succeeds. Blocks where `inner` blocks.
qel_keyring::SecretStoreHandle masked_store(qel_keyring::SecretStoreHandle inner,
                                           std::shared_ptr<const qel_platform::Clock> clock);

}  // namespace qel_exec_core::anonymizer::stored_secrets
