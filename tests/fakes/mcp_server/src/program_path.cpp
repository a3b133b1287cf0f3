#include "qel_fakes/mcp_server.hpp"

namespace qel_fakes::mcp_server {

std::filesystem::path program_path() { return QEL_FAKE_MCP_SERVER_PROGRAM; }

std::pair<std::string, std::string> script_env(const nlohmann::json& script) {
  return {"QEL_FAKE_MCP_SCRIPT_JSON", script.dump()};
}

}  // namespace qel_fakes::mcp_server
