/*
 * Turns the JSON payload of a connection change into a typed InfobaseDbChange and compares two
 * connection points. read_request has to run first: it settles the JSON type of each member, and
 * validate_connection relies on that when it reads db_name as a string or a port as an unsigned
 * number. A missing member puts nothing into the change, null asks for clearing where a setting
 * can be cleared, and a blank optional text counts as missing. The functions share no state and
 * return refusals as values, stopping at the first fault found.
 */
#include "commands/infobase_db_checks.hpp"

#include "qel_base/records.hpp"
#include "qel_base/unicode.hpp"

namespace qel_executor::commands::infobase_db {

// Only the two required members lack a discarded default in Request. An omitted optional member
// therefore stays discarded and can be told from an explicit null, which the clearing logic
// depends on.
constexpr auto qel_record(qel_base::records::Tag<Request>) {
  using namespace qel_base::records;
  return struct_record<Request>(
             "Request", required("infobase_id", &Request::infobase_id), required("db_name", &Request::db_name),
             optional("dbms", &Request::dbms), optional("db_server", &Request::db_server),
             optional("db_user_alias", &Request::db_user_alias), optional("db_password_alias", &Request::db_password_alias),
             optional("db_trust_server_certificate", &Request::db_trust_server_certificate), optional("db_port", &Request::db_port),
             optional("odbc_driver", &Request::odbc_driver), optional("db_auth_mode", &Request::db_auth_mode),
             optional("db_manual", &Request::db_manual))
      .refuse_unknown();
}

namespace {

// Both limits count Unicode scalars and not bytes: 128 Cyrillic letters take 256 bytes in UTF-8
// and still fit.
constexpr std::size_t kMaxName = 128;
constexpr std::size_t kMaxServer = 255;

// Discarded is the default set in Request. It is not null to the JSON library, so a missing member
// and a null one never mix.
bool missing(const Value& v) { return v.is_discarded(); }
bool text_or_null(const Value& v) { return missing(v) || v.is_null() || v.is_string(); }
bool flag_or_null(const Value& v) { return missing(v) || v.is_null() || v.is_boolean(); }
// Zero passes here and is refused later by the range check. Signed values are accepted if not
// negative, because a JSON value built in code may hold 5432 as a signed integer. Fractions and
// negative numbers fail.
bool port_or_null(const Value& v) { return missing(v) || v.is_null() || v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0); }

// The value must already be known to be a string, since get_ref throws on another type.
std::string trimmed(const Value& v) { return std::string(qel_base::unicode::trim(v.get_ref<const std::string&>())); }
// A non-blank text, trimmed.
std::optional<std::string> text_of(const Value& v) {
  if (!v.is_string()) return std::nullopt;
  auto out = trimmed(v);
  if (out.empty()) return std::nullopt;
  return out;
}

// No text also gives none, so a caller who wants to refuse an unrecognised name has to check that
// a text was given.
Kind kind_of(const std::optional<std::string>& text) { return text ? qel_exec_core::db::dbms_kind_from_text(*text) : std::nullopt; }

// Covers the control ranges 0x00-0x1f and 0x7f-0x9f, and the characters with a meaning in an ODBC
// connection string: a semicolon ends an attribute, an equals sign parts key from value, braces
// quote a value. "srv;Port=1" would otherwise read as two attributes.
bool forbidden(char32_t c) { return c <= 0x1f || (c >= 0x7f && c <= 0x9f) || c == ';' || c == '=' || c == '{' || c == '}'; }

Refusal refusal(std::string code, std::string detail) { return {std::move(code), std::move(detail)}; }

enum class PairState { Keep, Clear, Set };
// Null means Clear, a non-blank text Set, and a missing or blank member Keep.
PairState state_of(const Value& v) {
  if (v.is_null()) return PairState::Clear;
  return text_of(v) ? PairState::Set : PairState::Keep;
}

}  // namespace

Checked<Request> read_request(const Value& payload) {
  auto decoded = qel_base::records::from_value<Request>(payload);
  // The test for a decoded value comes first, because the later operands dereference it. The two
  // required members may not be null, unlike the optional ones.
  const bool fits = decoded && decoded->infobase_id.is_string() && decoded->db_name.is_string() && text_or_null(decoded->dbms) &&
                    text_or_null(decoded->db_server) && text_or_null(decoded->db_user_alias) && text_or_null(decoded->db_password_alias) &&
                    flag_or_null(decoded->db_trust_server_certificate) && port_or_null(decoded->db_port) &&
                    text_or_null(decoded->odbc_driver) && text_or_null(decoded->db_auth_mode) && flag_or_null(decoded->db_manual);
  if (!fits) return std::unexpected(refusal("invalid_request", "запрос не того вида: нужны строки infobase_id и db_name"));
  return *std::move(decoded);
}

bool valid_connection_text(std::string_view text, std::size_t max) {
  // Validity is checked before counting and converting, so both work on well-formed text. An empty
  // text passes; callers that need one filled test for that themselves.
  if (!qel_base::unicode::is_valid_utf8(text) || qel_base::unicode::count_scalars(text) > max) return false;
  std::u16string wide = qel_base::unicode::utf8_to_utf16(text);
  // Looking at single UTF-16 units is enough: each forbidden character fits in one unit, and
  // surrogate halves lie far above the control ranges.
  for (const char16_t c : wide) {
    if (forbidden(c)) return false;
  }
  return true;
}

Checked<std::string> validate_odbc_driver(std::string_view text, Kind kind) {
  // An unknown kind compares unequal to Postgres and is let through, so a driver can be set in a
  // request that names no DBMS.
  if (kind == qel_exec_core::db::DbmsKind::Postgres) {
    return std::unexpected(refusal("invalid_odbc_driver", "драйвер ODBC задаётся только для MS SQL Server"));
  }
  std::string driver(qel_base::unicode::trim(text));
  if (driver.empty() || !valid_connection_text(driver, kMaxServer)) {
    return std::unexpected(refusal("invalid_odbc_driver", "имя драйвера ODBC длиннее 255 знаков или содержит запрещённые знаки: ; { } ="));
  }
  return driver;
}

Checked<std::string> validate_auth_mode(std::string_view text, Kind kind) {
  const std::string mode(qel_base::unicode::trim(text));
  // The comparison is exact after trimming: " sql " is accepted as "sql", while "Windows" is
  // refused.
  if (mode != "windows" && mode != "sql") {
    return std::unexpected(refusal("invalid_db_auth_mode", "способ входа в СУБД: sql (логин и пароль) или windows (учётная запись Windows)"));
  }
  if (mode == "windows" && kind == qel_exec_core::db::DbmsKind::Postgres) {
    return std::unexpected(refusal("invalid_db_auth_mode", "вход по учётной записи Windows есть только у MS SQL Server"));
  }
  return mode;
}

Checked<InfobaseDbChange> validate_connection(const Request& request) {
  InfobaseDbChange change;
  change.db_name = trimmed(request.db_name);
  if (change.db_name.empty() || !valid_connection_text(change.db_name, kMaxName)) {
    return std::unexpected(refusal("invalid_db_name", "имя базы данных пустое, длиннее 128 знаков или содержит запрещённые знаки: ; { } ="));
  }
  change.dbms = text_of(request.dbms);
  const Kind kind = kind_of(change.dbms);
  // Kind is none both for an omitted DBMS and for an unrecognised one; only the latter is a fault.
  if (change.dbms && !kind) return std::unexpected(refusal("invalid_dbms", "вид СУБД не распознан: ожидается SQL Server или PostgreSQL"));
  change.db_server = text_of(request.db_server);
  if (change.db_server && !valid_connection_text(*change.db_server, kMaxServer)) {
    return std::unexpected(refusal("invalid_db_server", "сервер СУБД длиннее 255 знаков или содержит запрещённые знаки: ; { } ="));
  }
  const PairState user = state_of(request.db_user_alias);
  // The two members must agree in state. A user name with a missing alias is Set against Keep and
  // is refused, and so is null for only one of them.
  if (user != state_of(request.db_password_alias)) {
    return std::unexpected(refusal("invalid_db_credentials", "свои учётные данные базы задаются вместе: пользователь и псевдоним пароля"));
  }
  if (user == PairState::Clear) change.drop_own_pair = true;
  if (user == PairState::Set) {
    change.db_user_alias = trimmed(request.db_user_alias);
    change.db_password_alias = trimmed(request.db_password_alias);
    // Only the user gets the text check. The alias is matched against the infobase's own record
    // later, in resolve_own_credentials.
    if (!valid_connection_text(*change.db_user_alias, kMaxName)) {
      return std::unexpected(refusal("invalid_db_credentials", "пользователь СУБД длиннее 128 знаков или содержит запрещённые знаки: ; { } ="));
    }
  }
  // Null clears the port, a number sets it, and a missing member leaves the default alternative of
  // the variant.
  if (request.db_port.is_null()) change.db_port = qel_exec_core::ClearSetting{};
  if (request.db_port.is_number()) {
    // read_request has ruled out negative and fractional numbers, so this conversion keeps the
    // value. The range is tested before narrowing: 70000 cast to 16 bits would become 4464.
    const auto port = request.db_port.get<std::uint64_t>();
    if (port < 1 || port > 65535) return std::unexpected(refusal("invalid_db_port", "порт СУБД — целое число от 1 до 65535"));
    change.db_port = static_cast<std::uint16_t>(port);
  }
  if (request.odbc_driver.is_null()) change.odbc_driver = qel_exec_core::ClearSetting{};
  // Blank text falls through as if missing. The untrimmed text is passed on because the validator
  // trims it.
  if (text_of(request.odbc_driver)) {
    auto driver = validate_odbc_driver(request.odbc_driver.get_ref<const std::string&>(), kind);
    if (!driver) return std::unexpected(driver.error());
    change.odbc_driver = *driver;
  }
  if (request.db_auth_mode.is_null()) change.db_auth_mode = qel_exec_core::ClearSetting{};
  if (text_of(request.db_auth_mode)) {
    auto mode = validate_auth_mode(request.db_auth_mode.get_ref<const std::string&>(), kind);
    if (!mode) return std::unexpected(mode.error());
    change.db_auth_mode = *mode;
  }
  // For the two flags null has the same effect as a missing member; they have no clearing form.
  if (request.db_trust_server_certificate.is_boolean()) change.db_trust_server_certificate = request.db_trust_server_certificate.get<bool>();
  if (request.db_manual.is_boolean()) change.db_manual = request.db_manual.get<bool>();
  return change;
}

bool same_db_endpoint(const Value& old_side, const Value& new_side) {
  // Gives an empty string for a side that is no object and for a missing or non-string member, so
  // the caller needs no type checks.
  const auto lowered = [](const Value& side, std::string_view key) {
    if (!side.is_object()) return std::string();
    const auto it = side.find(key);
    if (it == side.end() || !it->is_string()) return std::string();
    return qel_base::unicode::to_lower(qel_base::unicode::trim(it->get_ref<const std::string&>()));
  };
  const auto port = [](const Value& side) -> std::optional<std::uint64_t> {
    if (!side.is_object()) return std::nullopt;
    const auto it = side.find("db_port");
    if (it == side.end() || !it->is_number_integer() || (!it->is_number_unsigned() && it->get<std::int64_t>() < 0)) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  // Two unknown servers are no evidence of the same point.
  const std::string server = lowered(old_side, "db_server");
  if (server.empty() || server != lowered(new_side, "db_server")) return false;
  const auto old_dbms = lowered(old_side, "dbms");
  const auto new_dbms = lowered(new_side, "dbms");
  // Kinds are compared instead of spellings, so two names of one DBMS count as equal. An absent
  // port equals only another absent one: none against 1433 makes two different points.
  const Kind old_kind = old_dbms.empty() ? Kind{} : qel_exec_core::db::dbms_kind_from_text(old_dbms);
  const Kind new_kind = new_dbms.empty() ? Kind{} : qel_exec_core::db::dbms_kind_from_text(new_dbms);
  return old_kind == new_kind && port(old_side) == port(new_side);
}

Value apply_endpoint(const Value& entry, const InfobaseDbChange& change) {
  // Works on a copy, so the caller still has the old entry to compare with. Members the change
  // does not set keep their old values, and an entry that is no object starts as an empty one.
  Value out = entry.is_object() ? entry : Value::object();
  if (change.dbms) out["dbms"] = *change.dbms;
  if (change.db_server) out["db_server"] = *change.db_server;
  if (std::holds_alternative<qel_exec_core::ClearSetting>(change.db_port)) out.erase("db_port");
  if (const auto* port = std::get_if<std::uint16_t>(&change.db_port)) out["db_port"] = *port;
  return out;
}

}  // namespace qel_executor::commands::infobase_db
