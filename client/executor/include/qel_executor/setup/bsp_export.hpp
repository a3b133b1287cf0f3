// Hooks of the `bsp_export` step: the key-operation export of an infobase
// into its own folder under the export root on the 1C server.
#pragma once

#include <string_view>

#include "qel_executor/setup/catalogue.hpp"

namespace qel_executor::setup::bsp_export {

inline constexpr std::string_view kExportRoot = "C:\\qel_bsp_export";

Hooked<Value> infobase_info_args(const StepContext& ctx);
Hooked<Value> bsp_export_base_args(const StepContext& ctx);
Hooked<Value> bsp_export_apply_args(const StepContext& ctx);
Hooked<std::string> bsp_export_dir(const StepContext& ctx);
// The folder of an infobase name; also what the checklist lists.
Hooked<std::string> export_dir_of_name(std::string_view name);
Hooked<std::string> bsp_export_consent_details(const StepContext& ctx, const Value& apply_args);
bool bsp_export_verified(const StepContext& ctx, const Value& answer);
Hooked<Value> bsp_export_undo_args(const StepContext& ctx, const Value& apply_answer);
Hooked<void> insert_arg(Value& arguments, std::string_view key, Value value);

}  // namespace qel_executor::setup::bsp_export
