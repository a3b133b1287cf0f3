// Whether a host text names this machine, and the DBMS kind of a free text.
#include "qel_exec_core/local_host.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "qel_exec_core/db/dbms_kind.hpp"

namespace qel_exec_core {
namespace {

using local_host::IpAddress;
using local_host::LocalHost;

// make_address throws on a malformed text, so a typo in a table fails loudly.
IpAddress ip(const char* text) { return boost::asio::ip::make_address(text); }

// A machine with one LAN address, one IPv6 address and 0.0.0.0 reported by
// no interface.
LocalHost machine(std::optional<std::string> name) {
  // The last entry is an IPv4 address in its IPv6-mapped form. It is stored as IPv6, and the table
  // uses it to show that the two families are not matched with each other.
  return LocalHost{.addresses = {ip("10.1.2.3"), ip("fe80::1"), ip("::ffff:10.9.9.9")}, .host_name = std::move(name)};
}

struct AddressCase {
  const char* text;
  bool local;
};

class LocalAddress : public ::testing::TestWithParam<AddressCase> {};

// The machine is called by its short name here, which is why "srv1c.corp.local" counts as local:
// its first label agrees.
TEST_P(LocalAddress, WithHostNameSrv1c) {
  EXPECT_EQ(local_host::is_local_address(machine("srv1c"), GetParam().text), GetParam().local) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Cases, LocalAddress,
                         ::testing::Values(AddressCase{"::1", true}, AddressCase{"[::1]", true},
                                           AddressCase{"[[::1]]", true}, AddressCase{"127.0.0.1", true},
                                           AddressCase{"127.5.6.7", true}, AddressCase{"0.0.0.0", false},
                                           AddressCase{"10.1.2.3", true}, AddressCase{"10.1.2.4", false},
                                           AddressCase{"fe80::1", true}, AddressCase{"[fe80::1]", true},
                                           // A zone index or a port makes the text a name.
                                           AddressCase{"fe80::1%eth0", false}, AddressCase{"10.1.2.3:1541", false},
                                           // Not loopback by these rules; local only when an interface has it.
                                           AddressCase{"::ffff:127.0.0.1", false}, AddressCase{"::ffff:10.9.9.9", true},
                                           // An IPv4 text matches only IPv4 entries.
                                           AddressCase{"10.9.9.9", false}, AddressCase{"localhost", true},
                                           AddressCase{"LOCALHOST", false}, AddressCase{"[localhost]", false},
                                           AddressCase{"srv1c", true}, AddressCase{"srv1c.corp.local", true},
                                           AddressCase{"srv1c:1541", false}, AddressCase{"", false}));

TEST(LocalAddress, ZeroAddressIsLocalWhenAnInterfaceReportsIt) {
  const LocalHost host{.addresses = {ip("0.0.0.0")}, .host_name = std::nullopt};
  EXPECT_TRUE(local_host::is_local_address(host, "0.0.0.0"));
}

// An unknown host name takes name matching away but leaves the addresses and the word "localhost"
// working.
TEST(LocalAddress, WithoutHostNameOnlyAddressesAndLocalhost) {
  const LocalHost host = machine(std::nullopt);
  EXPECT_TRUE(local_host::is_local_address(host, "10.1.2.3"));
  EXPECT_TRUE(local_host::is_local_address(host, "localhost"));
  EXPECT_FALSE(local_host::is_local_address(host, "srv1c"));
  // A missing host name must not be taken for an empty one, or an empty text would match it.
  EXPECT_FALSE(local_host::is_local_name(host, ""));
}

struct NameCase {
  const char* host_name;
  const char* name;
  bool local;
};

class LocalName : public ::testing::TestWithParam<NameCase> {};

// Goes straight to the name comparison, without the address rules and the "localhost" word.
TEST_P(LocalName, ComparesNamesOrFirstLabels) {
  const NameCase& c = GetParam();
  EXPECT_EQ(local_host::is_local_name(machine(c.host_name), c.name), c.local) << c.host_name << " / " << c.name;
}

// First labels decide when one side is a short name: "srv1c" and "srv1c.corp.local" match in both
// directions. Two full names must agree as a whole, so "srv1c.corp.local" and "srv1c.other.local"
// differ. A label must match entirely, which rules out "srv1c2", and case counts.
INSTANTIATE_TEST_SUITE_P(Cases, LocalName,
                         ::testing::Values(NameCase{"srv1c", "srv1c", true},
                                           NameCase{"srv1c", "srv1c.corp.local", true},
                                           NameCase{"srv1c", "srv1c2", false}, NameCase{"srv1c", "SRV1C", false},
                                           NameCase{"srv1c.corp.local", "srv1c", true},
                                           NameCase{"srv1c.corp.local", "srv1c.other.local", false},
                                           NameCase{"srv1c.corp.local", "srv1c.corp.local", true},
                                           NameCase{"srv1c.corp.local", "srv1c2", false}));

// Runs against the real machine, so it checks properties instead of fixed values, and it needs a
// machine that has a host name.
TEST(Detect, DescribesThisMachine) {
  const LocalHost host = local_host::detect();
  // Every machine has a loopback interface.
  EXPECT_FALSE(host.addresses.empty());
  // An assertion rather than an expectation, because the lines below dereference the name.
  ASSERT_TRUE(host.host_name.has_value());
  EXPECT_FALSE(host.host_name->empty());
  // The detected name is the first label alone, without a domain.
  EXPECT_EQ(host.host_name->find('.'), std::string::npos);
  // Ties the two halves together: what detect reports must be recognized by the matching rules.
  EXPECT_TRUE(local_host::is_local_address(host, *host.host_name));
}

// An empty kind means that the text does not decide, which is an answer and not an error.
struct DbmsCase {
  const char* text;
  std::optional<db::DbmsKind> kind;
};

class DbmsKindFromText : public ::testing::TestWithParam<DbmsCase> {};

TEST_P(DbmsKindFromText, FirstMatchingTestDecides) {
  EXPECT_EQ(db::dbms_kind_from_text(GetParam().text), GetParam().kind) << GetParam().text;
}

// Case and surrounding blanks or tabs do not matter. "pg" counts just as the whole text, so
// "pgsql" stays undecided, and so does "MS SQL" with its inner blank, unlike "MSSQL". The order of
// the tests shows in "PostgreSQL on Microsoft Azure": the Postgres test comes first and wins.
INSTANTIATE_TEST_SUITE_P(Cases, DbmsKindFromText,
                         ::testing::Values(DbmsCase{"  PostgreSQL 16 ", db::DbmsKind::Postgres},
                                           DbmsCase{"pg", db::DbmsKind::Postgres},
                                           DbmsCase{" PG\t", db::DbmsKind::Postgres}, DbmsCase{"pgsql", std::nullopt},
                                           DbmsCase{"MS SQL", std::nullopt}, DbmsCase{"MSSQL", db::DbmsKind::Mssql},
                                           DbmsCase{"Microsoft SQL Server 2019", db::DbmsKind::Mssql},
                                           DbmsCase{"sql server", db::DbmsKind::Mssql},
                                           DbmsCase{"PostgreSQL on Microsoft Azure", db::DbmsKind::Postgres},
                                           DbmsCase{"", std::nullopt}, DbmsCase{"oracle", std::nullopt}));

// Fixes the exact spelling, which differs from product names such as "PostgreSQL" and "MSSQL" used
// in settings.
TEST(DbmsKind, DebugNames) {
  EXPECT_EQ(db::debug_name(db::DbmsKind::Postgres), "Postgres");
  EXPECT_EQ(db::debug_name(db::DbmsKind::Mssql), "Mssql");
}

}  // namespace
}  // namespace qel_exec_core
