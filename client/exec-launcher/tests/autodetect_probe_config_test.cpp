// The qel_config blocks of the probes, from the wizard's values.
#include <gtest/gtest.h>

#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"

namespace qel_exec_launcher::autodetect::mcp {
namespace {

// Sets just the tenant and the address. The cluster admin, OS and database credentials keep their
// defaults, so a test adds the one part whose keys it wants to see in the config.
RunInput typed(std::string address) {
  RunInput input;
  input.tenant_id = "acme";
  input.cluster_address = std::move(address);
  return input;
}

TEST(AutodetectProbeConfig, ClusterAddressSplitsIntoHostAndPort) {
  struct Case {
    const char* address;
    const char* host;
    int port;
  };
  // The port falls back to 1545 when it is missing, empty after the colon or out of range:
  // "srv01:99999" keeps the host srv01, but 99999 is above 65535, so the port becomes 1545. An
  // empty address is no error and gives an empty host.
  const Case cases[] = {
      {"srv01", "srv01", 1545}, {"srv01:1641", "srv01", 1641}, {"srv01:", "srv01", 1545},
      {"srv01:99999", "srv01", 1545}, {"", "", 1545},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    const Json config = rac_probe_config(typed(c.address), std::nullopt, {});
    // With no rac path and no admin these four keys are the whole object. Comparing all of it also
    // catches an optional key that should have been left out.
    EXPECT_EQ(config, (Json{{"mcp_id", "1c-rac"}, {"version", "0.1.0"}, {"cluster_host", c.host}, {"cluster_port", c.port}}));
  }
}

TEST(AutodetectProbeConfig, ClusterOptionalSettings) {
  RunInput input = typed("srv01:1541");
  input.cluster_admin = Credential{"admin", "secret"};
  const Json config = infobase_admin_config("/opt/1cv8/x86_64/8.3.25.1257/rac", input, "ib-admin");
  EXPECT_EQ(config, (Json{{"mcp_id", "1c-rac"},
                          {"version", "0.1.0"},
                          {"cluster_host", "srv01"},
                          {"cluster_port", 1541},
                          {"rac_path", "/opt/1cv8/x86_64/8.3.25.1257/rac"},
                          {"cluster_admin_user", "admin"},
                          {"infobase_admin_user", "ib-admin"}}));
  // Searching the whole dump finds the password under whatever key it might land.
  EXPECT_FALSE(config.dump().contains("secret")) << "secrets never go into qel_config";
  // An empty administrator name drops the key instead of sending an empty string.
  EXPECT_FALSE(infobase_admin_config(std::nullopt, typed("srv01"), "").contains("infobase_admin_user"));
}

TEST(AutodetectProbeConfig, OperatingSystemProbe) {
  RunInput input = typed("srv01:1541");
  // One host serves both channels whatever server_os says, and the cluster port 1541 is dropped
  // from it.
  EXPECT_EQ(os_probe_config(input, "linux"),
            (Json{{"mcp_id", "1d-er"}, {"version", "0.2.0"}, {"server_os", "linux"}, {"ssh_host", "srv01"}, {"winrm_host", "srv01"}}));
  // The two logins reach the config together with the known-hosts path; the key and the password
  // stay out of it.
  input.os = OsCredentials{"KEY", "usr1cv8", "Administrator", "pw"};
  EXPECT_EQ(os_probe_config(input, "windows"), (Json{{"mcp_id", "1d-er"},
                                                     {"version", "0.2.0"},
                                                     {"server_os", "windows"},
                                                     {"ssh_host", "srv01"},
                                                     {"winrm_host", "srv01"},
                                                     {"ssh_user", "usr1cv8"},
                                                     {"ssh_known_hosts_path", "~/.config/qel/known_hosts/1d-er"},
                                                     {"winrm_user", "Administrator"}}));
}

TEST(AutodetectProbeConfig, DatabaseProbeFromTheChosenInfobase) {
  struct Case {
    const char* name;
    Json infobase;
    bool trust;
    Json expected_tail;
  };
  // A missing db_server means localhost, while one that is present but empty is kept as the empty
  // string. Something that is not an object is read like an object without keys.
  const Case cases[] = {
      {"no db_server", Json{{"id", "a"}}, false, {{"host", "localhost"}, {"database", "v8db"}}},
      {"empty db_server stays empty", Json{{"db_server", ""}, {"db_name", "buh"}}, false, {{"host", ""}, {"database", "buh"}}},
      {"not an object", Json::array(), false, {{"host", "localhost"}, {"database", "v8db"}}},
      {"trust asked for", Json{{"db_server", "db01"}}, true,
       {{"host", "db01"}, {"database", "v8db"}, {"trust_server_certificate", true}}},
  };
  RunInput input = typed("srv01");
  // Unlike the infobase administrator, an empty database login is still sent, as "user": "".
  input.db = Credential{"", "pw"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json expected{{"mcp_id", "1c-db-pg"}, {"version", "0.1.0"}, {"user", ""}};
    expected.update(c.expected_tail);
    EXPECT_EQ(db_probe_config("1c-db-pg", input, c.infobase, c.trust), expected);
  }
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect::mcp
