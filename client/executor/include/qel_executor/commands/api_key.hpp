// The form of the assistant service's access key: "<prefix>.<secret>".
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel_executor::commands::api_key {

// Nothing when the text has the access key's form, else the text of the
// first rule it breaks.
std::optional<std::string> check_access_key_shape(std::string_view key);

}  // namespace qel_executor::commands::api_key
