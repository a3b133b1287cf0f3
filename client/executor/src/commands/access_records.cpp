#include "qel_executor/commands/access_records.hpp"

#include <array>

namespace qel_executor::commands::access_records {

constexpr auto qel_record(qel_base::records::Tag<ConnectionDraft>) {
  using namespace qel_base::records;
  using C = ConnectionDraft;
  return struct_record<C>("ConnectionDraft", optional("dbms", &C::dbms), optional("db_server", &C::db_server),
                          optional("db_port", &C::db_port), optional("db_name", &C::db_name),
                          optional("odbc_driver", &C::odbc_driver), optional("db_auth_mode", &C::db_auth_mode),
                          optional("db_trust_server_certificate", &C::db_trust_server_certificate))
      .refuse_unknown();
}

constexpr auto qel_record(qel_base::records::Tag<Cluster>) {
  using namespace qel_base::records;
  return struct_record<Cluster>("Cluster", optional("login", &Cluster::login), optional("password", &Cluster::password))
      .refuse_unknown();
}

constexpr auto qel_record(qel_base::records::Tag<InfobaseAdmin>) {
  using namespace qel_base::records;
  using I = InfobaseAdmin;
  return struct_record<I>("InfobaseAdmin", required("infobase_id", &I::infobase_id), optional("login", &I::login),
                          optional("password", &I::password))
      .refuse_unknown();
}

constexpr auto qel_record(qel_base::records::Tag<InfobaseDb>) {
  using namespace qel_base::records;
  using I = InfobaseDb;
  return struct_record<I>("InfobaseDb", required("infobase_id", &I::infobase_id), optional("login", &I::login),
                          optional("password", &I::password), optional("connection", &I::connection))
      .refuse_unknown();
}

constexpr auto qel_record(qel_base::records::Tag<PasswordCheckRequest>) {
  using namespace qel_base::records;
  return struct_record<PasswordCheckRequest>("CheckRequest", required("password", &PasswordCheckRequest::password))
      .refuse_unknown();
}

constexpr auto qel_record(qel_base::records::Tag<SetInfobaseDbRequest>) {
  using namespace qel_base::records;
  using R = SetInfobaseDbRequest;
  return struct_record<R>("Request", required("infobase_id", &R::infobase_id), required("db_name", &R::db_name),
                          optional("dbms", &R::dbms), optional("db_server", &R::db_server),
                          optional("db_user_alias", &R::db_user_alias), optional("db_password_alias", &R::db_password_alias),
                          optional("db_trust_server_certificate", &R::db_trust_server_certificate),
                          optional("db_port", &R::db_port), optional("odbc_driver", &R::odbc_driver),
                          optional("db_auth_mode", &R::db_auth_mode), optional("db_manual", &R::db_manual))
      .refuse_unknown();
}

namespace {

using qel_base::json::Value;
using Error = qel_base::records::Error;
constexpr std::array<std::string_view, 3> kTargets = {"cluster", "infobase_admin", "infobase_db"};

Error error(std::string message) { return Error{.category = qel_base::json::ErrorCategory::Data, .message = std::move(message)}; }

template <class Kind>
std::expected<CheckRequest, Error> decode_kind(const Value& fields) {
  auto decoded = qel_base::records::from_value<Kind>(fields);
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return CheckRequest(std::move(*decoded));
}

std::expected<CheckRequest, Error> decode_tagged(const Value& tag, const Value& fields) {
  if (!tag.is_string()) {
    qel_base::records::ValueSource source(tag);
    return std::unexpected(source.invalid_type("variant identifier"));
  }
  const auto& name = tag.get_ref<const std::string&>();
  if (name == kTargets[0]) return decode_kind<Cluster>(fields);
  if (name == kTargets[1]) return decode_kind<InfobaseAdmin>(fields);
  if (name == kTargets[2]) return decode_kind<InfobaseDb>(fields);
  return std::unexpected(error(qel_base::records::unknown_variant_text(name, kTargets)));
}

}  // namespace

std::expected<CheckRequest, Error> decode_check_request(const Value& payload) {
  if (payload.is_array()) {
    if (payload.empty()) return std::unexpected(error(qel_base::records::invalid_length_text(0, "internally tagged enum CheckRequest")));
    return decode_tagged(payload.front(), Value(payload.begin() + 1, payload.end()));
  }
  if (!payload.is_object()) {
    qel_base::records::ValueSource source(payload);
    return std::unexpected(source.invalid_type("internally tagged enum CheckRequest"));
  }
  const auto tag = payload.find("target");
  if (tag == payload.end()) return std::unexpected(error(qel_base::records::missing_field_text("target")));
  Value fields = payload;
  fields.erase("target");
  return decode_tagged(*tag, fields);
}

std::expected<PasswordCheckRequest, Error> decode_password_check(const Value& payload) {
  return qel_base::records::from_value<PasswordCheckRequest>(payload);
}

std::expected<SetInfobaseDbRequest, Error> decode_set_infobase_db(const Value& payload) {
  return qel_base::records::from_value<SetInfobaseDbRequest>(payload);
}

}  // namespace qel_executor::commands::access_records
