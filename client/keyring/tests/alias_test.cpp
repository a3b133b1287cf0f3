/*
 * Checks how credential aliases of the form service::account are built, split and matched to an
 * infobase. The cases centre on names that contain the separator themselves, where building and
 * splitting no longer mirror each other.
 */
#include "qel_keyring/alias.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace qel_keyring {
namespace {

TEST(SplitKey, SplitsAtTheFirstSeparatorAndRefusesEmptySides) {
  struct Case {
    std::string alias;
    std::optional<std::pair<std::string, std::string>> parts;
  };
  // The leftmost "::" decides: "a:::b" splits after "a" and leaves ":b". An empty side on either
  // end gives nothing, as does a single colon.
  const Case cases[] = {
      {"svc::acc", std::pair{"svc", "acc"}},
      {"svc::a::b", std::pair{"svc", "a::b"}},
      {"a:::b", std::pair{"a", ":b"}},
      {"svcacc", std::nullopt},
      {"::acc", std::nullopt},
      {"svc::", std::nullopt},
      {"::", std::nullopt},
      {"", std::nullopt},
      {"svc:acc", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(split_key(c.alias), c.parts) << c.alias;
}

TEST(AliasText, BuildsNamesAndKeys) {
  EXPECT_EQ(service_name("default", "api-key"), "com.qel.default.api-key");
  EXPECT_EQ(base_component("Buh", true), "base-Buh-ib");
  EXPECT_EQ(base_component("Buh", false), "base-Buh-db");
  EXPECT_EQ(key_of("svc", "acc"), "svc::acc");
  // A service with its own "::" is split at that one.
  EXPECT_EQ(split_key(key_of("a::b", "acc")), (std::pair<std::string, std::string>{"a", "b::acc"}));
  // The helpers nest: the base component becomes the last part of the service name, and the
  // account follows the separator.
  EXPECT_EQ(key_of(service_name("t1", base_component("Buh", true)), "admin"), "com.qel.t1.base-Buh-ib::admin");
  // A lone colon is no separator, however often it occurs; a pair counts even at the very end.
  EXPECT_FALSE(contains_separator(":"));
  EXPECT_FALSE(contains_separator("a:b:c"));
  EXPECT_TRUE(contains_separator("a::"));
}

// The comparison is exact in every part, letter case included, and an empty tenant or name never
// matches. The admin flag selects the "-ib" ending over "-db".
TEST(IsBaseAlias, MatchesOnlyTheInfobasesOwnCredential) {
  struct Case {
    std::string alias, tenant, name, account;
    bool admin;
    bool expected;
  };
  // A "::" inside the tenant or name is refused even where the alias text looks right, because the
  // split would fall inside the service. In the account it is harmless: "admin::x" lies wholly
  // after the first separator.
  const std::string alias = "com.qel.t1.base-Buh-db::admin";
  const Case cases[] = {
      {alias, "t1", "Buh", "admin", false, true},
      {alias, "t1", "Buh", "admin", true, false},
      {alias, "t1", "Buh", "Admin", false, false},
      {alias, "", "Buh", "admin", false, false},
      {alias, "t1", "", "admin", false, false},
      {"com.qel.t1.base-B::uh-db::admin", "t1", "B::uh", "admin", false, false},
      {"com.qel.t::1.base-Buh-db::admin", "t::1", "Buh", "admin", false, false},
      {"com.qel.t1.base-Buh-ib::admin", "t1", "Buh", "admin", true, true},
      {"com.qel.t1.base-buh-db::admin", "t1", "Buh", "admin", false, false},
      {"com.qel.t1.base-Buh-db", "t1", "Buh", "admin", false, false},
      {"com.qel.t1.base-Buh-db::admin::x", "t1", "Buh", "admin::x", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_base_alias(c.alias, c.tenant, c.name, c.account, c.admin), c.expected)
        << c.alias << " tenant=" << c.tenant << " name=" << c.name << " account=" << c.account << " admin=" << c.admin;
  }
}

}  // namespace
}  // namespace qel_keyring
