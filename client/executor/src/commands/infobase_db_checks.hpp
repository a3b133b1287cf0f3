// The checks of an infobase's DBMS connection as the window sends it, and
// the comparison of two connection points.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "commands/account_change.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_core/infobase_db_settings.hpp"

namespace qel_executor::commands::infobase_db {

using account_change::Checked;
using account_change::Refusal;
using qel_exec_core::InfobaseDbChange;
using Kind = std::optional<qel_exec_core::db::DbmsKind>;  // none: unknown

// The members of the request other than `infobase_id`; a discarded value is
// a missing member.
struct Request {
  Value infobase_id;
  Value db_name;
  Value dbms = Value(Value::value_t::discarded);
  Value db_server = Value(Value::value_t::discarded);
  Value db_user_alias = Value(Value::value_t::discarded);
  Value db_password_alias = Value(Value::value_t::discarded);
  Value db_trust_server_certificate = Value(Value::value_t::discarded);
  Value db_port = Value(Value::value_t::discarded);
  Value odbc_driver = Value(Value::value_t::discarded);
  Value db_auth_mode = Value(Value::value_t::discarded);
  Value db_manual = Value(Value::value_t::discarded);
};

// The payload as an object or an array in declared order, each member of
// its JSON type; every fault is the one fixed refusal.
Checked<Request> read_request(const Value& payload);

// At most `max` characters, none of them a control character or ; = { }.
bool valid_connection_text(std::string_view text, std::size_t max);

Checked<InfobaseDbChange> validate_connection(const Request& request);
Checked<std::string> validate_odbc_driver(std::string_view text, Kind kind);
Checked<std::string> validate_auth_mode(std::string_view text, Kind kind);

// The same server (non-empty, trimmed, full Unicode lower case), the same
// DBMS kind and the same port.
bool same_db_endpoint(const Value& old_side, const Value& new_side);

// A copy of the entry with the change's dbms, server and port applied.
Value apply_endpoint(const Value& entry, const InfobaseDbChange& change);

}  // namespace qel_executor::commands::infobase_db
