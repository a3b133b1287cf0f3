// What the setup engine says to the user: the consent request, the
// refusal for a missing administrator, the text of a failed tool call, the
// verdict of a verify answer, the target line and the timeline moment.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_executor/setup/records.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_executor::setup {

using AdminLogin = qel_exec_launcher::local_mcp_launcher::launcher::OneCallLogin;

struct ToolFailure {
  std::string message;
  std::optional<std::string> code;
};

enum class Phase { Apply, Undo, Verify };

struct ConsentRequest {
  std::string summary;
  std::string title;
  std::string_view step_id;
  std::string_view server;
  std::string_view apply_tool;
  std::optional<std::string> techlog_dir;  // the `techlog` step only
};

// `db_name`: the target's database name, when the engine resolved one.
std::expected<ConsentRequest, SetupRefusal> consent_request(const StepContext& ctx, const Value& apply_args,
                                                            std::optional<std::string_view> db_name = std::nullopt);

// None when the step needs no administrator.
std::expected<std::optional<AdminLogin>, SetupRefusal> admin_credentials(const SetupStep& step,
                                                                         const std::optional<AdminLogin>& admin);

SetupRefusal failure_text(const ToolFailure& failure, Phase phase);

namespace verdict {
struct Verified {
  bool windows = false;
};
struct WindowsAccessOnly {};
struct NotVerified {
  std::optional<std::string> reason;
};
struct Failed {
  SetupRefusal refusal;
};
}  // namespace verdict
using VerifyVerdict = std::variant<verdict::Verified, verdict::WindowsAccessOnly, verdict::NotVerified, verdict::Failed>;

VerifyVerdict read_verify_answer(const StepContext& ctx, const std::expected<Value, ToolFailure>& result);

// The database name put in for "<имя базы>", and the infobase's line first.
std::string target_text(std::string_view text, std::string_view target, const Value& settings,
                        std::optional<std::string_view> db_name = std::nullopt);

SetupRefusal append_detail(SetupRefusal refusal, std::optional<std::string_view> detail);

enum class MomentKind { AppliedWithConsent, UndoneByButton, EmergencyOff, DoneByHand, UnknownConfirmed };

qel_metrics_store::Moment moment_text(MomentKind kind, const SetupStep& step, std::string_view target,
                                      std::optional<std::string_view> detail, const Value& settings,
                                      std::int64_t now);

}  // namespace qel_executor::setup
