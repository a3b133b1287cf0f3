// The engine's tool calls (logged with the request's trace), the verify
// call that turns an answer into a verdict, and the consent of the user.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "commands/setup_change/store.hpp"

namespace qel_executor::commands::setup_change::calls {

asio::awaitable<CallResult> call_tool(SetupChangeContext& ctx, const SetupStep& step, StepCall call,
                                      const store::SetupTarget& target);

struct Verdict {
  ::qel_executor::setup::VerifyVerdict verdict;
  std::optional<Value> answer;  // the verify tool's answer, when it gave one
};
// `answers`: the preparatory answers; the hooks see only the platform path.
asio::awaitable<Verdict> verify_call(SetupChangeContext& ctx, const SetupStep& step, const store::SetupTarget& target,
                                     const Value& answers);

struct ConsentAsk {
  std::string summary;
  std::string title;
  std::string tool;
  std::optional<std::string> techlog_dir;
  std::optional<std::string> techlog_dir_error;
  bool undo = false;  // an undo offers no directory: any other answer declines
  HeldLock* held = nullptr;  // let go while the user is asked
};
struct ChosenDir {
  std::string path;
};
using ConsentResult = std::variant<LocalConsent, ChosenDir, SetupRefusal>;

// The consent wait is the gate's own bounded one; no lock is held meanwhile:
// the setup lock is let go and taken again once the user answered.
asio::awaitable<ConsentResult> ask_consent(SetupChangeContext& ctx, const SetupStep& step, ConsentAsk ask,
                                           const store::SetupTarget& target);

}  // namespace qel_executor::commands::setup_change::calls
