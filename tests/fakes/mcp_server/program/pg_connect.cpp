/*
 * Signs in to PostgreSQL once through libpq, with settings taken from the "_meta" of the
 * initialize request, and turns the outcome into a reply object. The settings are flattened to
 * strings, handed over as parallel key and value arrays, and the result becomes either a
 * "structured" or an "error" member. Whatever the reply needs is copied out before the connection
 * is closed.
 */
#include "pg_connect.hpp"

#include <libpq-fe.h>

#include <array>
#include <string>

namespace qel_fake_mcp {

using nlohmann::json;

namespace {

// A port given as the number 5432 becomes "5432"; a missing key or another type gives an empty
// string, which libpq treats as not set.
std::string text_at(const json& object, const char* key) {
  if (!object.is_object() || !object.contains(key)) return {};
  const json& value = object[key];
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  return {};
}

json refused(const char* code, const std::string& message, const char* human) {
  return json{{"error", {{"code", -32000}, {"message", message}, {"data", {{"qel_code", code}, {"human_message", human}}}}}};
}

}  // namespace

json pg_connect(const json& initialize_params) {
  const json meta = initialize_params.is_object() ? initialize_params.value("_meta", json::object()) : json::object();
  const json config = meta.value("qel_config", json::object());
  const json secrets = meta.value("qel_secrets", json::object());
  const std::array<std::string, 6> values = {text_at(config, "host"), text_at(config, "port"), text_at(config, "database"),
                                             text_at(config, "user"), text_at(secrets, "password"), "5"};
  // Pairs with the values by position, so both orders must change together. The seventh entry,
  // null in both arrays, ends the list for libpq.
  const std::array<const char*, 7> keys = {"host", "port", "dbname", "user", "password", "connect_timeout", nullptr};
  std::array<const char*, 7> given{};
  for (std::size_t i = 0; i < values.size(); ++i) given[i] = values[i].c_str();
  PGconn* connection = PQconnectdbParams(keys.data(), given.data(), 0);
  const bool open = PQstatus(connection) == CONNECTION_OK;
  // Copied into a string because libpq's text belongs to the connection and dies with PQfinish.
  std::string message = PQerrorMessage(connection);
  const int version = open ? PQserverVersion(connection) : 0;
  PQfinish(connection);
  if (open) return json{{"structured", {{"connected", true}, {"auth", "password"}, {"dbms", "PostgreSQL"}, {"server_version", version}}}};
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  if (message.find("password authentication failed") != std::string::npos) {
    return refused("QEL_E_AUTH_FAILED", message, "PostgreSQL не принял имя или пароль");
  }
  return refused("QEL_E_NETWORK_REFUSED", message, "PostgreSQL не отвечает");
}

}  // namespace qel_fake_mcp
