// Whether the profile still names a secret-store entry.
#include <gtest/gtest.h>

#include "commands/keychain.hpp"
#include "qel_keyring/machine.hpp"

namespace qel_executor::commands::keychain {
namespace {

using qel_exec_core::db::profile::ProfileRow;

// Each row puts an alias text in one place of the profile and says whether it counts as naming the
// entry. Nothing is written to the store, so the verdicts come from the row's content.
TEST(ProfileReference, AliasPlaces) {
  const qel_keyring::MachineKeyringStore store("/nonexistent/secrets.dat");
  const std::string service = "com.qel.t1.base-ib1-db";
  struct Case {
    std::string name;
    nlohmann::json extra;
    std::string api_key_alias;
    bool refers;
  };
  // An alias is the service, "::" and the account, here "com.qel.t1.base-ib1-db::sa". Without the
  // separator the text names no entry.
  const std::string alias = service + "::sa";
  const auto json = [](const std::string& text) { return nlohmann::json::parse(text); };
  // Members count when their name ends in `_alias`, the bare suffix included, at the top level or
  // in an element of the `infobases` array. The stray 5 in the first case is passed over and the
  // search goes on. An object under `y_alias` or in place of the array is not searched, and "SA"
  // does not match "sa".
  const std::vector<Case> cases = {
      {"infobase_member", json(R"({"infobases": [5, {"id": "ib1", "db_password_alias": "com.qel.t1.base-ib1-db::sa"}]})"), "", true},
      {"top_level_member", json(R"({"db_password_alias": "com.qel.t1.base-ib1-db::sa"})"), "", true},
      {"access_key_column", json("{}"), alias, true},
      {"bare_suffix_member", json(R"({"_alias": "com.qel.t1.base-ib1-db::sa"})"), "", true},
      {"member_not_an_alias", json(R"({"db_password": "com.qel.t1.base-ib1-db::sa"})"), "", false},
      {"values_not_texts", json(R"({"x_alias": 5, "y_alias": {"a": "com.qel.t1.base-ib1-db::sa"}})"), "", false},
      {"account_in_other_case", json(R"({"db_password_alias": "com.qel.t1.base-ib1-db::SA"})"), "", false},
      {"no_separator", json(R"({"db_password_alias": "com.qel.t1.base-ib1-db"})"), "", false},
      {"infobases_as_object", json(R"({"infobases": {"x": {"db_password_alias": "com.qel.t1.base-ib1-db::sa"}}})"), "", false},
      {"other_purpose", json(R"({"db_password_alias": "com.qel.t1.base-ib1-ib::sa"})"), "", false},
      {"extra_not_an_object", json(R"(["com.qel.t1.base-ib1-db::sa"])"), "", false},
  };
  for (const auto& c : cases) {
    ProfileRow row;
    row.tenant_id = "t1";
    row.extra = c.extra;
    row.api_key_alias = c.api_key_alias;
    EXPECT_EQ(profile_refers_to_entry(row, store, service, "sa"), c.refers) << c.name;
  }
}

}  // namespace
}  // namespace qel_executor::commands::keychain
