// The payloads of the credential checks and of the infobase DBMS settings:
// qel/access.check, qel/db.check_password and qel/profile.set_infobase_db.
// Every record refuses members it does not list.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_executor::commands::access_records {

// DBMS connection settings as the window holds them while they are edited.
struct ConnectionDraft {
  std::optional<std::string> dbms;
  std::optional<std::string> db_server;
  qel_base::json::Value db_port;  // null: not given; the command reads a number or a text
  std::optional<std::string> db_name;
  std::optional<std::string> odbc_driver;
  std::optional<std::string> db_auth_mode;
  std::optional<bool> db_trust_server_certificate;
  friend bool operator==(const ConnectionDraft&, const ConnectionDraft&) = default;
};

struct Cluster {
  std::optional<std::string> login;
  std::optional<std::string> password;
  friend bool operator==(const Cluster&, const Cluster&) = default;
};

struct InfobaseAdmin {
  std::string infobase_id;
  std::optional<std::string> login;
  std::optional<std::string> password;
  friend bool operator==(const InfobaseAdmin&, const InfobaseAdmin&) = default;
};

struct InfobaseDb {
  std::string infobase_id;
  std::optional<std::string> login;
  std::optional<std::string> password;
  std::optional<ConnectionDraft> connection;
  friend bool operator==(const InfobaseDb&, const InfobaseDb&) = default;
};

// qel/access.check: the kind named by the member `target`, which may stand
// anywhere among the members.
using CheckRequest = std::variant<Cluster, InfobaseAdmin, InfobaseDb>;

// qel/db.check_password.
struct PasswordCheckRequest {
  std::string password;
};

// qel/profile.set_infobase_db: passwords never travel here, only aliases.
struct SetInfobaseDbRequest {
  std::string infobase_id;
  std::string db_name;
  std::optional<std::string> dbms;
  std::optional<std::string> db_server;
  std::optional<std::string> db_user_alias;
  std::optional<std::string> db_password_alias;
  std::optional<bool> db_trust_server_certificate;
  std::optional<std::uint16_t> db_port;
  std::optional<std::string> odbc_driver;
  std::optional<std::string> db_auth_mode;
  std::optional<bool> db_manual;
};

// The decoders' messages; the commands show them only where their answer
// says so, and never with the refused value.
std::expected<CheckRequest, qel_base::records::Error> decode_check_request(const qel_base::json::Value& payload);
std::expected<PasswordCheckRequest, qel_base::records::Error> decode_password_check(const qel_base::json::Value& payload);
std::expected<SetInfobaseDbRequest, qel_base::records::Error> decode_set_infobase_db(const qel_base::json::Value& payload);

// The fixed refusals of the three commands.
inline constexpr std::string_view kAccessCheckRefusal = "запрос не того вида: поля и их типы — в схеме qel/access.check";
inline constexpr std::string_view kSetInfobaseDbRefusal = "запрос не того вида: нужны строки infobase_id и db_name";

}  // namespace qel_executor::commands::access_records
