// Texts of the profile and of servers' answers as the commands read them:
// a member's string trimmed of Unicode white space.
#pragma once

#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"

namespace qel_executor::commands {

// Empty for a member that is missing, blank or no text, and for an object
// that is none.
inline std::string trimmed_text(const qel_base::json::Value& object, std::string_view key) {
  return std::string(qel_exec_launcher::local_mcp_launcher::launch_spec::usable_text_field(object, key).value_or(""));
}

}  // namespace qel_executor::commands
