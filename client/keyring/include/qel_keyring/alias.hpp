// Secret aliases: "<service>::<account>", split at the first "::".
// Pure text functions; none of them touches a store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qel_keyring {

inline constexpr std::string_view kSeparator = "::";

// "com.qel." + tenant + "." + purpose.
std::string service_name(std::string_view tenant, std::string_view purpose);

// service + "::" + account, unchecked.
std::string key_of(std::string_view service, std::string_view account);

// (service, account) split at the first "::"; nothing when there is no
// separator or either side is empty. The account keeps any further "::".
std::optional<std::pair<std::string, std::string>> split_key(std::string_view alias);

bool contains_separator(std::string_view text);

// The purpose of an infobase's own credential: "base-<name>-ib" for its
// administrator, "base-<name>-db" for its DBMS login.
std::string base_component(std::string_view infobase_name, bool admin);

// Whether the alias is exactly the infobase's own credential for that
// account. A tenant or name containing "::" never qualifies.
bool is_base_alias(std::string_view alias, std::string_view tenant, std::string_view infobase_name,
                   std::string_view account, bool admin);

}  // namespace qel_keyring
