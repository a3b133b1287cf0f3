// The keychain payloads and the checks of the three names.
#include <string>

#include "commands/keychain.hpp"
#include "commands/payload.hpp"
#include "qel_base/records.hpp"
#include "qel_base/unicode.hpp"
#include "qel_keyring/alias.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::keychain {

constexpr auto qel_record(qel_base::records::Tag<NameTriple>) {
  using namespace qel_base::records;
  return struct_record<NameTriple>("NameTriple", required("tenant_id", &NameTriple::tenant_id),
                                   required("purpose", &NameTriple::purpose), required("account", &NameTriple::account))
      .refuse_unknown();
}

constexpr auto qel_record(qel_base::records::Tag<StoreRequest>) {
  using namespace qel_base::records;
  return struct_record<StoreRequest>("StoreRequest", required("tenant_id", &StoreRequest::tenant_id),
                                     required("purpose", &StoreRequest::purpose),
                                     required("account", &StoreRequest::account),
                                     required("secret", &StoreRequest::secret));
}

namespace {

void trim_in_place(std::string& text) { text = std::string(qel_base::unicode::trim(text)); }

}  // namespace

std::expected<NameTriple, IpcError> parse_name_triple(const std::string& type, const Value& payload) {
  auto decoded = qel_base::records::from_value<NameTriple>(payload);
  if (!decoded) return std::unexpected(invalid_record(type, "payload: ", decoded.error()));
  trim_in_place(decoded->tenant_id);
  trim_in_place(decoded->purpose);
  trim_in_place(decoded->account);
  return *std::move(decoded);
}

std::expected<StoreRequest, IpcError> parse_store_request(const std::string& type, const Value& payload) {
  auto decoded = qel_base::records::from_value<StoreRequest>(payload);
  if (!decoded) return std::unexpected(invalid_record(type, "payload: ", decoded.error()));
  trim_in_place(decoded->tenant_id);
  trim_in_place(decoded->purpose);
  trim_in_place(decoded->account);
  return *std::move(decoded);
}

std::expected<void, IpcError> check_names(const std::string& type, std::string_view tenant, std::string_view purpose,
                                          std::string_view account) {
  if (tenant.empty() || purpose.empty() || account.empty()) {
    return std::unexpected(IpcError::invalid_payload(type, "tenant_id, purpose и account не должны быть пустыми"));
  }
  if (qel_keyring::contains_separator(tenant) || qel_keyring::contains_separator(purpose)) {
    return std::unexpected(IpcError::invalid_payload(
        type,
        "арендатор и назначение (их подставляет программа, поля tenant_id и purpose) не должны содержать `::`: этим "
        "знаком имя записи делится на службу и учётную запись, и запись потом не найти. В учётной записи знак допустим"));
  }
  return {};
}

IpcError keyring_error(const std::string& type, const qel_keyring::KeyringError& error) {
  const std::string text = qel_keyring::error_display(error);
  qel_observability::warn(kIpcTarget, "keyring error", {{"kind", type}, {"error", text}});
  return IpcError::handler_failed(type, text);
}

}  // namespace qel_executor::commands::keychain
