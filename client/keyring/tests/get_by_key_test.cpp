/*
 * Checks lookup by a whole alias, where a missing, malformed or unknown alias is an ordinary
 * answer and only a failing store is an error.
 */
#include "qel_keyring/secret_store.hpp"

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace qel_keyring::testing {
namespace {

using Kind = AliasLookup::Kind;

TEST_F(StoreTest, GetByKeyFoldsAbsenceIntoItsAnswer) {
  auto s = store();
  // The account itself contains "::", so the Found case below also shows that the alias is split
  // at the first separator only.
  ASSERT_TRUE(s.set("svc", "a::b", "pw").has_value());
  struct Case {
    std::optional<std::string_view> alias;
    Kind kind;
    std::string secret;
  };
  // No alias and an empty one are the same answer. "svc::" has a separator but no account, so it
  // is malformed rather than not stored.
  const Case cases[] = {
      {std::nullopt, Kind::NoAlias, ""},  {"", Kind::NoAlias, ""},          {"abc", Kind::MalformedAlias, ""},
      {"svc::", Kind::MalformedAlias, ""}, {"svc::other", Kind::NotStored, ""}, {"svc::a::b", Kind::Found, "pw"},
  };
  for (const auto& c : cases) {
    auto found = get_by_key(s, c.alias);
    ASSERT_TRUE(found.has_value()) << c.alias.value_or("<none>");
    EXPECT_EQ(found->kind, c.kind) << c.alias.value_or("<none>");
    EXPECT_EQ(found->secret, c.secret);
  }
}

TEST_F(StoreTest, GetByKeyPassesOtherFailuresOn) {
  fs::create_directories(store_dir());
  // These bytes were never sealed, so the store exists but cannot be opened; that must not pass
  // for NotStored.
  write_text(store_path(), "garbage");
  auto s = store();
  auto found = get_by_key(s, "svc::acc");
  ASSERT_FALSE(found.has_value());
  EXPECT_TRUE(found.error().is<KeyringError::StoreUnreadable>());
  // Without an alias the broken store is not even read.
  EXPECT_EQ(get_by_key(s, std::nullopt)->kind, Kind::NoAlias);
  EXPECT_EQ(get_by_key(s, "abc")->kind, Kind::MalformedAlias);
}

}  // namespace
}  // namespace qel_keyring::testing
