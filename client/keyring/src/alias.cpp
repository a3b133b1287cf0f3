#include "qel_keyring/alias.hpp"

namespace qel_keyring {

std::string service_name(std::string_view tenant, std::string_view purpose) {
  std::string out = "com.qel.";
  out.append(tenant).append(".").append(purpose);
  return out;
}

std::string key_of(std::string_view service, std::string_view account) {
  std::string out(service);
  out.append(kSeparator).append(account);
  return out;
}

std::optional<std::pair<std::string, std::string>> split_key(std::string_view alias) {
  const auto at = alias.find(kSeparator);
  if (at == std::string_view::npos) return std::nullopt;
  const auto service = alias.substr(0, at);
  const auto account = alias.substr(at + kSeparator.size());
  if (service.empty() || account.empty()) return std::nullopt;
  return std::pair{std::string(service), std::string(account)};
}

bool contains_separator(std::string_view text) { return text.find(kSeparator) != std::string_view::npos; }

std::string base_component(std::string_view infobase_name, bool admin) {
  std::string out = "base-";
  out.append(infobase_name).append(admin ? "-ib" : "-db");
  return out;
}

bool is_base_alias(std::string_view alias, std::string_view tenant, std::string_view infobase_name,
                   std::string_view account, bool admin) {
  if (tenant.empty() || infobase_name.empty() || contains_separator(tenant) || contains_separator(infobase_name)) {
    return false;
  }
  const auto parts = split_key(alias);
  if (!parts) return false;
  return parts->first == service_name(tenant, base_component(infobase_name, admin)) && parts->second == account;
}

}  // namespace qel_keyring
