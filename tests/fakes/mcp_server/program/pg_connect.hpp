// A real sign-in to PostgreSQL with the settings and the password the
// server was initialised with, for the DBMS checks' tests.
#pragma once

#include <nlohmann/json.hpp>

namespace qel_fake_mcp {

// The reply of a connection test: connected, or the JSON-RPC error of the
// refused login or of a server that does not answer.
nlohmann::json pg_connect(const nlohmann::json& initialize_params);

}  // namespace qel_fake_mcp
