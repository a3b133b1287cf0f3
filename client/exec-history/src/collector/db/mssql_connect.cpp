/*
 * Checks the connection settings, turns them into a FreeTDS configuration and opens the session
 * behind an MssqlPoller. connect() first makes sure a runtime exists, then client_config validates
 * and fills in defaults, and open_freetds gets the result. freetds_section renders the same
 * ClientConfig as text for the client's configuration file.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "qel_exec_history/collector/db/mssql.hpp"

namespace qel_exec_history::collector::db::mssql {

namespace {

// A host goes into the client's configuration file; only the characters of
// names and address literals may get there.
bool plain_host(std::string_view host) {
  // Line breaks, blanks and equals signs are refused, so a host cannot add lines of its own to the
  // section. Colons and brackets are let through for IPv6 literals.
  return !host.empty() && std::ranges::all_of(host, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_' || c == ':' || c == '[' || c == ']';
  });
}

bool printable_path(std::string_view path) {
  // The cast keeps bytes of 0x80 and above, as in UTF-8 paths, from looking negative and being
  // refused as control characters.
  return !path.empty() && std::ranges::none_of(path, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// The system's roots, or the bundle the environment names.
std::string system_ca_file() {
  const char* bundle = std::getenv("SSL_CERT_FILE");
  if (bundle != nullptr && printable_path(bundle)) return bundle;
  return "system";
}

}  // namespace

DbResult<ClientConfig> client_config(const DbConnectSettings& settings) {
  if (settings.user && !settings.password) return std::unexpected(DbError::connect("sql login given without a password"));
  ClientConfig config;
  // A single dot is SQL Server's shorthand for the local machine; it is replaced because FreeTDS
  // needs a name to resolve.
  config.host = settings.host == "." ? std::string("localhost") : settings.host;
  if (!plain_host(config.host)) return std::unexpected(DbError::connect("host name has characters that are not allowed"));
  config.port = settings.port;
  config.database = settings.database;
  config.user = settings.user;
  config.password = settings.password;
  // Without a user the login is left to integrated authentication.
  config.integrated_auth = !settings.user;
  // An empty ca_file makes freetds_section leave out both certificate lines.
  config.ca_file = settings.trust_server_certificate ? std::string() : system_ca_file();
  config.timeout = settings.timeout;
  return config;
}

std::string freetds_section(std::string_view name, const ClientConfig& config) {
  std::string text = fmt::format(
      "[{}]\n"
      "\thost = {}\n"
      "\tport = {}\n"
      "\ttds version = 7.4\n"
      "\tencryption = require\n"
      "\tclient charset = UTF-8\n",
      name, config.host, config.port);
  // Without a CA file FreeTDS encrypts but accepts any certificate.
  if (!config.ca_file.empty()) {
    text += fmt::format("\tca file = {}\n\tcheck certificate hostname = yes\n", config.ca_file);
  }
  return text;
}

DbResult<std::unique_ptr<DbPoller>> MssqlConnector::connect() {
  // Created on the first connect and kept in the settings, so later connects share it.
  if (!settings_.runtime) {
    auto runtime = DbRuntime::create();
    if (!runtime) return std::unexpected(DbError::runtime(runtime.error()));
    settings_.runtime = std::move(*runtime);
  }
  auto config = client_config(settings_);
  if (!config) return std::unexpected(config.error());
  auto session = open_freetds(*config);
  if (!session) return std::unexpected(session.error());
  return std::make_unique<MssqlPoller>(std::move(*session), settings_.timeout, settings_.runtime);
}

}  // namespace qel_exec_history::collector::db::mssql
