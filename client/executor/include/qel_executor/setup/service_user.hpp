// Hooks of the `service_user` step, the Windows-server check and the
// platform generation the server's tools need, and the tests of whether a
// profile logs in as the service user.
#pragma once

#include <string_view>

#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup::service_user {

inline constexpr std::string_view kServiceUserName = "1С Кел (служебный)";

Hooked<void> require_windows_server(const Value& settings);
// "8.3" or "8.5", from the profile, else from the server's platform path.
Hooked<std::string> platform_generation(const Value& settings, const Value& prep_answers);

Hooked<Value> find_1c_paths_args(const StepContext& ctx);
Hooked<Value> service_user_args(const StepContext& ctx);
Hooked<Value> service_user_undo_args(const StepContext& ctx, const Value& apply_answer);
Hooked<Value> service_user_profile_patch(const StepContext& ctx);
// Whether the user exists already, from `service_user_status`.
Hooked<std::string> service_user_consent_details(const StepContext& ctx, const Value& apply_args);
bool service_user_verified(const StepContext& ctx, const Value& answer);

bool uses_service_user(const Value& settings);
bool uses_service_user_with_password(const Value& settings);
bool verify_verdict(const Value& settings, const Value& answer);
Hooked<std::string> precheck_note(const Value& prep_answers);

}  // namespace qel_executor::setup::service_user
