// Hooks of the `techlog` step: where the log goes, what logcfg.xml gets
// written and undone, the consent details and the check after the write.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup::techlog {

// The directory the server writes the log into, proposed from the disks of
// the `system_metrics` answer.
struct TechlogPlace {
  std::string dir;
  double free_gb = 0;
  bool on_system_drive = false;
};

Hooked<TechlogPlace> propose_techlog_dir(const Value& prep_answers);

struct PlatformDir {
  std::string conf_dir;
  std::string version;
};

// `params.techlog_dir` (checked), else the profile's, else the proposal.
Hooked<std::string> resolve_techlog_dir(const StepContext& ctx);

Hooked<Value> system_metrics_args(const StepContext& ctx);
Hooked<Value> find_1c_paths_empty_args(const StepContext& ctx);
Hooked<Value> suggest_logcfg_args(const StepContext& ctx);
Hooked<Value> techlog_apply_args(const StepContext& ctx);
Hooked<Value> techlog_profile_patch(const StepContext& ctx);
Hooked<Value> techlog_undo_args(const StepContext& ctx, const Value& apply_answer);
Hooked<std::string> techlog_consent_details(const StepContext& ctx, const Value& apply_args);
Hooked<Value> techlog_verify_args(const StepContext& ctx);
bool techlog_verified(const StepContext& ctx, const Value& answer);

Hooked<std::string> conf_dir_for_logcfg(const Value& prep_answers);
Hooked<PlatformDir> platform_conf_dir(const Value& prep_answers);
Hooked<PlatformDir> conf_dir_from_platform_path(std::string_view path);
// The platform version a folder name spells: 8.3–8.9, three or four parts.
bool is_platform_version(std::string_view text);
std::optional<std::string> parent_dir(std::string_view path);
Hooked<std::string> proposed_logcfg_xml(const Value& prep_answers);

bool techlog_dir_confirmed(const Value& answer);
bool same_path(std::string_view first, std::string_view second);

}  // namespace qel_executor::setup::techlog
