// The window's commands of the onboarding wizard: qel/autodetect.run,
// .status, .result, .cancel and .reset.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_launcher/autodetect/service.hpp"
#include "qel_exec_proto/ipc.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_launcher::autodetect::commands {

struct CommandDeps {
  AutodetectService service;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
};

// The run's input from a run payload, or the refusal of its first missing
// required member ("payload.tenant_id (non-empty string) is required").
std::expected<RunInput, std::string> run_input_from_payload(const nlohmann::json& payload);

// The values typed for a run, as the log masker of the servers learns them.
nlohmann::json typed_values(const RunInput& input);

// The five handlers by message type.
std::vector<std::pair<std::string, std::shared_ptr<const qel_exec_proto::IpcHandler>>> command_handlers(
    CommandDeps deps);

}  // namespace qel_exec_launcher::autodetect::commands
