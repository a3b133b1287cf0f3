// Which DBMS server serves an infobase, on which endpoint, and with whose
// credentials. An infobase on another endpoint than the profile's common one
// never receives the common password.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "qel_exec_core/db/dbms_kind.hpp"

namespace qel_exec_launcher::local_mcp_launcher::launch_spec {

using Json = nlohmann::json;
using qel_exec_core::db::DbmsKind;

// The effective database endpoint of one infobase.
struct DbEndpoint {
  std::string server;
  std::optional<std::string> dbms;  // as the profile writes it
  std::optional<std::uint64_t> port;
  friend bool operator==(const DbEndpoint&, const DbEndpoint&) = default;
};

enum class DbEndpointError { NoServer, PortNotInteger };

struct OwnCredentialsVerdict {
  struct Accepted {
    bool own = false;  // the infobase has its own user and password alias
    friend bool operator==(const Accepted&, const Accepted&) = default;
  };
  struct Refused {
    std::string reason;
    friend bool operator==(const Refused&, const Refused&) = default;
  };
  // Only one of the own user and password alias is given.
  struct Incomplete {
    std::string server;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };
  std::variant<Accepted, Refused, Incomplete> value;
  friend bool operator==(const OwnCredentialsVerdict&, const OwnCredentialsVerdict&) = default;
};

struct InfobaseDbOutcome {
  struct NoOwnDb {};
  struct NoServer {};
  struct PortNotInteger {};
  struct Refused {
    std::string reason;
  };
  struct IncompleteOwnCredentials {
    std::string server;
  };
  // A copy of the profile settings adjusted for the infobase.
  struct Settings {
    Json settings;
  };
  std::variant<NoOwnDb, NoServer, PortNotInteger, Refused, IncompleteOwnCredentials, Settings> value;
};

// Absent texts are equal only to each other; known kinds by kind; unknown
// kinds by their texts ignoring ASCII case.
bool same_dbms_kind(std::optional<std::string_view> a, std::optional<std::string_view> b);

std::expected<DbEndpoint, DbEndpointError> common_db_endpoint(const Json& settings, const Json& entry);

// The catalogue's default `port` of a server.
std::optional<std::uint64_t> catalog_default_port(std::string_view mcp_id);

// "1c-db-pg" for a PostgreSQL infobase, "1c-db-mssql" for any other.
std::string db_mcp_id(const Json& settings, const Json& entry);

// Why the infobase's endpoint is not the common one (Russian), if it is not.
std::optional<std::string> db_endpoint_difference(std::string_view mcp_id, const Json& settings,
                                                  const DbEndpoint& endpoint);

OwnCredentialsVerdict check_own_db_credentials(std::string_view mcp_id, const Json& entry, std::string_view server,
                                               std::optional<std::string> reason);

// The settings a DBMS server gets for the infobase, or why it gets none.
InfobaseDbOutcome infobase_db_settings(std::string_view mcp_id, const Json& settings, const Json& entry);

bool infobase_has_own_db(const Json& settings, const Json& entry);

// The reason the DBMS server of the infobase's own kind would refuse it.
std::optional<std::string> infobase_db_refusal(const Json& settings, const Json& entry);

// The profile's DB keys onto the DBMS server's settings keys.
void copy_db_settings(const Json& settings, Json& server_settings);

bool uses_windows_auth(std::optional<DbmsKind> kind, const Json& settings);

// The alias of the DB password a DBMS server is started with: the session
// infobase's own, else the common one.
std::optional<std::string> infobase_password_alias(std::optional<std::string_view> session_infobase,
                                                   std::string_view mcp_id, const Json& settings);

// The first entry whose trimmed `id` equals `id` ignoring ASCII case.
const Json* infobase_entry(const Json& settings, std::string_view id);

}  // namespace qel_exec_launcher::local_mcp_launcher::launch_spec
