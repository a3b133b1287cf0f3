// The setup engine over scripted peers: a tool caller that answers each
// tool from a script and records every call, a gate that answers from a
// queue, the harness's client database and a metrics store in a temporary
// folder.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "commands/harness.hpp"
#include "commands/setup_change/command.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::testing {

namespace setup_change = commands::setup_change;

class ScriptedCaller final : public setup_change::SetupToolCaller {
 public:
  boost::asio::awaitable<setup_change::CallResult> call_step_tool(setup_change::StepCall call) override {
    calls.push_back(call);
    if (on_call) co_await on_call(call);
    auto& script = answers[call.tool];
    if (script.empty()) co_return Value{{"tool", call.tool}};
    auto answer = script.front();
    if (script.size() > 1) script.pop_front();
    co_return answer;
  }
  boost::asio::awaitable<void> evict_step_server(std::string mcp_id) override {
    evicted.push_back(std::move(mcp_id));
    co_return;
  }
  // The later answers of a tool; the last one stays.
  void answer(const std::string& tool, setup_change::CallResult result) { answers[tool].push_back(std::move(result)); }
  std::vector<std::string> tools() const {
    std::vector<std::string> out;
    for (const auto& call : calls) out.push_back(call.tool);
    return out;
  }
  const setup_change::StepCall* last(const std::string& tool) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->tool == tool) return &*it;
    }
    return nullptr;
  }

  std::map<std::string, std::deque<setup_change::CallResult>> answers;
  std::vector<setup_change::StepCall> calls;
  std::vector<std::string> evicted;
  std::function<boost::asio::awaitable<void>(const setup_change::StepCall&)> on_call;
};

class ScriptedGate final : public confirmation::ConfirmationGate {
 public:
  boost::asio::awaitable<confirmation::GateResult> confirm(confirmation::ConfirmationRequest request) override {
    requests.push_back(std::move(request));
    if (outcomes.empty()) co_return confirmation::Confirmed{"2026-03-05T14:07:09Z"};
    auto outcome = outcomes.front();
    outcomes.pop_front();
    co_return outcome;
  }
  std::deque<confirmation::GateResult> outcomes;
  std::vector<confirmation::ConfirmationRequest> requests;
};

inline constexpr const char* kPlatformPath = "C:\\Program Files\\1cv8\\8.3.24.1467\\bin\\ragent.exe";
inline constexpr const char* kConfDir = "C:\\Program Files\\1cv8\\8.3.24.1467\\bin\\conf";
inline constexpr const char* kLogDir = "D:\\1c_logs";
inline constexpr const char* kLogcfg = "<config xmlns=\"http://v8.1c.ru/v8/tech-log\"><log location=\"D:\\1c_logs\"/></config>";

class SetupEngine : public ::testing::Test {
 protected:
  SetupEngine();

  // A Windows server whose log goes to kLogDir; one infobase b1.
  Value techlog_profile() const;
  // find_1c_paths as the server answers it; `content`: logcfg.xml's text.
  Value paths_answer(Value content = nullptr) const;
  void script_techlog(Value current_content = nullptr);

  // For the infobase `target`; none: b1, or the whole server for the log.
  setup_change::ChangeAnswer run(setup_change::Kind kind, const std::string& step, Value params = Value::object(),
                                 std::optional<setup::AdminLogin> admin = std::nullopt,
                                 std::optional<std::string> target = std::nullopt);
  std::vector<std::string> open_rows();  // "id step target state undo_args"
  std::optional<std::string> meta(const std::string& key);
  std::vector<std::string> moment_titles();

  Harness h;
  qel_platform::testing::TempDir dir{"qel-setup-engine-"};
  std::shared_ptr<ScriptedCaller> caller = std::make_shared<ScriptedCaller>();
  std::shared_ptr<ScriptedGate> gate = std::make_shared<ScriptedGate>();
  std::shared_ptr<setup_change::SetupChangeContext> ctx;
};

}  // namespace qel_executor::testing
