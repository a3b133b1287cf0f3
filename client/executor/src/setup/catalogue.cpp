/*
 * Builds the table of setup steps and turns a step into the JSON form for its window. setup_steps
 * runs make_step once over the step texts; make_step joins the wording with the SQL from
 * commands_of and, for three ids, with a StepActions record of tool names and callbacks. Steps
 * without such a record are manual instructions, which is why the rest of the setup code tests
 * step.actions before it changes anything. The callbacks share a StepContext, whose preparation
 * answers are read by tool name through member and prep_answer.
 */
#include "qel_executor/setup/catalogue.hpp"

#include <algorithm>

#include "qel_executor/setup/bsp_export.hpp"
#include "qel_executor/setup/service_user.hpp"
#include "qel_executor/setup/techlog.hpp"
#include "setup/texts.hpp"

namespace qel_executor::setup {
namespace {

constexpr std::string_view kQsCheck =
    "SELECT actual_state_desc, readonly_reason, current_storage_size_mb, max_storage_size_mb FROM [<имя базы>].sys."
    "database_query_store_options;";
constexpr std::string_view kQsReadOnly = "ALTER DATABASE [<имя базы>] SET QUERY_STORE (OPERATION_MODE = READ_ONLY);";
constexpr std::string_view kQsReadWrite =
    "ALTER DATABASE [<имя базы>] SET QUERY_STORE (OPERATION_MODE = READ_WRITE);";

// The three brace groups are apply, undo and check, in that order. The placeholders in angle
// brackets stay in the text here, and step_window_form passes them on unchanged. An id with no
// branch, such as techlog, gets three empty lists.
StepCommands commands_of(std::string_view id) {
  if (id == "query_store") {
    return {{"ALTER DATABASE [<имя базы>] SET QUERY_STORE = ON;"}, {"ALTER DATABASE [<имя базы>] SET QUERY_STORE = OFF;"},
            {kQsCheck}};
  }
  if (id == "query_store_read_write") return {{kQsReadWrite}, {kQsReadOnly}, {kQsCheck}};
  if (id == "query_store_storage_full") {
    // Room is made before READ_WRITE, because a store that is still over its limit falls back to
    // read-only. The undo restores the mode and the limit, but data removed by CLEAR does not come
    // back.
    return {{"ALTER DATABASE [<имя базы>] SET QUERY_STORE (MAX_STORAGE_SIZE_MB = <новый предел, МБ>);",
             "ALTER DATABASE [<имя базы>] SET QUERY_STORE CLEAR;", kQsReadWrite},
            {kQsReadOnly, "ALTER DATABASE [<имя базы>] SET QUERY_STORE (MAX_STORAGE_SIZE_MB = <прежний предел, МБ>);"},
            {kQsCheck}};
  }
  if (id == "query_store_access") {
    // Database users and VIEW DATABASE STATE belong to one database, so USE has to come before
    // CREATE USER and GRANT; without it they would land in whichever database the session is in.
    // The check list is empty for this step.
    return {{"SELECT name FROM sys.databases;", "USE [<имя базы>];",
             "CREATE USER [<учётная запись программы>] FOR LOGIN [<учётная запись программы>];",
             "GRANT VIEW DATABASE STATE TO [<учётная запись программы>];"},
            {"USE [<имя базы>];", "REVOKE VIEW DATABASE STATE FROM [<учётная запись программы>];",
             "DROP USER [<учётная запись программы>];"},
            {}};
  }
  return {};
}

StepActions techlog_actions() {
  using namespace techlog;
  // Preparation answers are found later by tool name alone, without the server, so the tool names
  // within one step's prep_calls have to differ.
  return StepActions{
      .server = "1d-er",
      .apply_tool = "apply_logcfg",
      .undo_tool = "revert_logcfg",
      .prep_calls = {{"1d-er", "system_metrics", &system_metrics_args, false},
                     {"1d-er", "find_1c_paths", &find_1c_paths_empty_args, false},
                     {"1c-techlog", "suggest_logcfg", &suggest_logcfg_args, false}},
      .apply_args = &techlog_apply_args,
      .consent_details = &techlog_consent_details,
      .profile_patch = &techlog_profile_patch,
      .verify_tool = "find_1c_paths",
      .verify_args = &techlog_verify_args,
      .verify_check = &techlog_verified,
      .undo_args = &techlog_undo_args,
  };
}

StepActions service_user_actions() {
  using namespace service_user;
  // find_1c_paths stands before service_user_status because service_user_args may need the
  // platform path from its answer when the profile names no version. The same function builds the
  // arguments for the status call, the write and the check, so all three address the same infobase
  // and version.
  return StepActions{
      .server = "1d-er",
      .apply_tool = "create_service_user",
      .undo_tool = "delete_service_user",
      .prep_calls = {{"1d-er", "find_1c_paths", &find_1c_paths_args, false},
                     {"1d-er", "service_user_status", &service_user_args, false}},
      .apply_args = &service_user_args,
      .consent_details = &service_user_consent_details,
      .profile_patch = &service_user_profile_patch,
      .verify_tool = "test.connect_infobase",
      .verify_args = &service_user_args,
      .verify_check = &service_user_verified,
      .not_set_text = "На этой базе служебный пользователь не настроен — нажмите «Настроить».",
      .undo_args = &service_user_undo_args,
  };
}

StepActions bsp_export_actions() {
  using namespace bsp_export;
  // The status tool is called with the same arguments in preparation and in verification, so the
  // two readings can be compared. This step also sets verify_with_admin, unlike the other two
  // action steps.
  return StepActions{
      .server = "1d-er",
      .apply_tool = "configure_bsp_export",
      .undo_tool = "disable_bsp_export",
      .prep_calls = {{"1d-er", "find_1c_paths", &service_user::find_1c_paths_args, false},
                     {"1c-rac", "infobase_info", &infobase_info_args, true},
                     {"1d-er", "bsp_export_status", &bsp_export_base_args, false}},
      .apply_args = &bsp_export_apply_args,
      .consent_details = &bsp_export_consent_details,
      .output_folder = &bsp_export_dir,
      .no_output_text =
          "Проверка не прошла — пока файлов нет: первый появляется через несколько секунд после настройки, дальше раз "
          "в час. Если файлов нет и дальше — вероятно, в базе заблокированы регламентные задания или работа с внешними "
          "ресурсами.",
      .verify_tool = "bsp_export_status",
      .verify_args = &bsp_export_base_args,
      .verify_check = &bsp_export_verified,
      .undo_args = &bsp_export_undo_args,
      .verify_with_admin = true,
  };
}

// Folds the related query-store steps into one card: query_store_access and
// query_store_storage_full both give query_store, while techlog stays techlog.
std::string_view card_of(std::string_view id) { return id.starts_with("query_store") ? "query_store" : id; }

SetupStep make_step(const StepTexts& texts) {
  SetupStep step{
      .id = texts.id,
      .card = card_of(texts.id),
      .title = texts.title,
      .what_changes = texts.what_changes,
      .why = texts.why,
      .cost = texts.cost,
      .how_to_undo = texts.how_to_undo,
      .how_to_verify = texts.how_to_verify,
      .rights = texts.rights,
      .commands = commands_of(texts.id),
  };
  // The query-store steps run under an administrator the user types once.
  step.needs_admin_password = step.card == "query_store" || step.id == "service_user" || step.id == "bsp_export";
  if (step.id == "techlog") step.actions = techlog_actions();
  if (step.id == "service_user") {
    step.actions = service_user_actions();
    // The last string has to equal the settings key that service_user_profile_patch reads.
    // bind_step_secret_alias writes the alias under this key, and with a different name the patch
    // would be refused for lack of an alias.
    step.secret = StepSecretSpec{"onec-service-password", "service", "onec_service_password_alias"};
  }
  if (step.id == "bsp_export") {
    step.actions = bsp_export_actions();
    step.export_code = 1;
  }
  // Derived from actions, so it has to stay after the assignments above: 1 for a step the program
  // can carry out, 2 for an instruction only.
  step.kind_code = step.actions ? 1 : 2;
  return step;
}

Value texts_array(const std::vector<std::string_view>& texts) {
  Value out = Value::array();
  for (auto text : texts) out.push_back(std::string(text));
  return out;
}

}  // namespace

const std::vector<SetupStep>& setup_steps() {
  // A function-local static is initialised once, even when threads race for the first call, so the
  // returned reference stays valid and its contents do not change afterwards.
  static const std::vector<SetupStep> steps = [] {
    std::vector<SetupStep> out;
    for (const auto& texts : step_texts()) out.push_back(make_step(texts));
    return out;
  }();
  return steps;
}

// Hands out a copy, so a caller can keep or alter the step without touching the shared table. An
// unknown id gives nullopt.
std::optional<SetupStep> find_setup_step(std::string_view id) {
  const auto& steps = setup_steps();
  const auto found = std::ranges::find(steps, id, &SetupStep::id);
  if (found == steps.end()) return std::nullopt;
  return *found;
}

Value step_window_form(const SetupStep& step) {
  // Stays null for an instruction-only step, so the key is present in the form either way.
  Value action = nullptr;
  if (step.actions) {
    action = Value{{"mcp_id", std::string(step.actions->server)},
                   {"apply_tool", std::string(step.actions->apply_tool)},
                   {"undo_tool", std::string(step.actions->undo_tool)},
                   {"verify_tool", std::string(step.actions->verify_tool)}};
  }
  return Value{{"id", std::string(step.id)},
               {"item", std::string(step.card)},
               {"title", std::string(step.title)},
               {"what_changes", texts_array(step.what_changes)},
               {"why", std::string(step.why)},
               {"cost", std::string(step.cost)},
               {"rights", {{"description", std::string(step.rights)}, {"asks_password", step.needs_admin_password}}},
               {"how_to_undo", std::string(step.how_to_undo)},
               {"how_to_verify", std::string(step.how_to_verify)},
               {"commands",
                {{"apply", texts_array(step.commands.apply)},
                 {"undo", texts_array(step.commands.undo)},
                 {"verify", texts_array(step.commands.check)}}},
               {"action", action}};
}

// A non-object or a missing key yields a shared null instead of an exception, which lets callers
// chain lookups: member(member(a, "x"), "y") is null when x is absent. The result refers into the
// answer, so the answer must outlive it; do not pass a temporary and keep the reference.
const Value& member(const Value& answer, std::string_view key) {
  static const Value kNull = nullptr;
  if (!answer.is_object()) return kNull;
  const auto found = answer.find(key);
  return found == answer.end() ? kNull : *found;
}

const Value& prep_answer(const StepContext& ctx, std::string_view tool) { return member(ctx.prep_answers, tool); }

}  // namespace qel_executor::setup
