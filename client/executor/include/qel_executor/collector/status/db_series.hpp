// Whether the collector's DB series can run with the profile as it stands:
// the verdict the collector status shows, without connecting anywhere.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "qel_keyring/secret_store.hpp"

namespace qel_executor::collector::status {

struct DbSeries {
  bool on = false;
  std::optional<std::string> reason;
  std::optional<std::string> hint;
};

// `profile` is the profile's `extra` (null without a profile row), none
// when the client database could not be read.
using DbSeriesCheck = std::function<DbSeries(const std::optional<nlohmann::json>& profile,
                                             const qel_keyring::SecretStoreHandle& secrets)>;

}  // namespace qel_executor::collector::status
