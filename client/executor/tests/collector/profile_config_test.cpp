/*
 * Checks how a JSON profile turns into database and cluster polling settings, admin logins and
 * metric labels, and what is logged when a part cannot be used. An in-memory secret store takes
 * the keychain's place and is filled before the call, because passwords are looked up while the
 * profile is read. A database result holds either a full config or the reason it is off, whereas a
 * cluster or login result is just empty and its reason goes to the log. Tests that look at the log
 * therefore open their capture before the call.
 */
#include <map>

#include <gtest/gtest.h>

#include "qel_executor/collector/profile/profile.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/process.hpp"

namespace {

using namespace qel_executor::collector::profile;
using nlohmann::json;
using qel_observability::Level;
using qel_observability::testing::ScopedCapture;
using Kind = DbDisabledReason::Kind;

// Secrets by "service::account"; `broken` makes every read fail.
class MapSecrets final : public qel_keyring::SecretStore {
 public:
  // Tests write here directly, using the same "service::account" text that a profile's password
  // alias holds.
  std::map<std::string, std::string> secrets;
  bool broken = false;

  std::string debug_text() const override { return "MapSecrets"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view a, std::string_view b, std::string_view c, std::string_view d) const override {
    return a == c && b == d;
  }
  // Reports success without storing anything, so a later get does not see the value.
  std::expected<void, qel_keyring::KeyringError> set(std::string_view, std::string_view, std::string_view) override {
    return {};
  }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view service, std::string_view account) override {
    using E = qel_keyring::KeyringError;
    // Checked before the lookup, so a broken store gives a backend error even for an account it
    // holds. The tests need this error kept apart from NotFound, because the two lead to different
    // disabled reasons.
    if (broken) return std::unexpected(E{E::Backend{"disk on fire"}});
    const auto it = secrets.find(std::string(service) + "::" + std::string(account));
    if (it == secrets.end()) return std::unexpected(E{E::NotFound{std::string(service), std::string(account)}});
    return it->second;
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view, std::string_view) override { return false; }
};

// Passed into db_config and expected back unchanged in each config.
constexpr std::chrono::seconds kTimeout{5};

struct DbCase {
  const char* name;
  json profile;
  std::expected<DbPollConfig, DbDisabledReason> want;
};

// The timeout and the final false are filled in here, so all expected configs share them and a
// case spells out only what differs.
DbPollConfig config(std::string host, std::string db, std::optional<std::string> user,
                    std::optional<std::string> password, std::uint16_t port, DbmsKind kind) {
  return {std::move(host), std::move(db), std::move(user), std::move(password), kTimeout, port, kind, false};
}

// Returning std::unexpected rather than a full expected lets the result both fill a table entry
// and be compared directly with what db_config returns.
std::unexpected<DbDisabledReason> off(Kind kind, std::string account = {}) {
  return std::unexpected(DbDisabledReason{kind, std::move(account)});
}

TEST(ProfileDbConfig, ReadsTheConnectionOrSaysWhyNot) {
  MapSecrets secrets;
  secrets.secrets["svc::reader"] = "s3cret";
  const json pg = {{"dbms_kind", "PostgreSQL"}, {"db_host", "db1"}, {"db_name", "base"}};
  const json ms = {{"dbms_kind", "MS SQL Server"}, {"db_host", "sql1"}, {"db_name", "base"}};
  // Takes the base by value, so pg and ms stay unchanged between cases. A key in extra replaces
  // the one in base, which is how the empty host overrides "db1".
  const auto with = [](json base, json extra) {
    base.update(extra);
    return base;
  };
  // The rows also fix the order of the checks: kind, then address, then user. "kind not text" has
  // no address either but reports NoKind, and "no name" has no user but reports NoAddress. A port
  // is taken only if it is a JSON number that fits 16 bits, so 0 is kept, while "6000", 65536 and
  // -1 fall back to the default of the kind, 5432 or 1433. A user without a password alias is
  // still a valid config with no password.
  const std::vector<DbCase> cases = {
      {"no row", nullptr, off(Kind::NoKind)},
      {"unknown kind", {{"dbms_kind", "oracle"}}, off(Kind::NoKind)},
      {"kind not text", {{"dbms_kind", 1}}, off(Kind::NoKind)},
      {"no name", {{"dbms_kind", "pg"}, {"db_host", "h"}}, off(Kind::NoAddress)},
      {"empty host", with(pg, {{"db_host", ""}}), off(Kind::NoAddress)},
      {"windows auth, default port", with(ms, {{"db_auth_mode", "windows"}}),
       config("sql1", "base", std::nullopt, std::nullopt, 1433, DbmsKind::Mssql)},
      {"Windows with a capital is a SQL login", with(ms, {{"db_auth_mode", "Windows"}}), off(Kind::NoUser)},
      {"postgres ignores windows auth", with(pg, {{"db_auth_mode", "windows"}}), off(Kind::NoUser)},
      {"user without password", with(pg, {{"db_user_alias", "reader"}}),
       config("db1", "base", "reader", std::nullopt, 5432, DbmsKind::Postgres)},
      {"password from the keychain", with(pg, {{"db_user_alias", "reader"}, {"db_password_alias", "svc::reader"}}),
       config("db1", "base", "reader", "s3cret", 5432, DbmsKind::Postgres)},
      {"alias without separator", with(pg, {{"db_user_alias", "reader"}, {"db_password_alias", "svc-reader"}}),
       off(Kind::BadPasswordAlias, "reader")},
      {"secret missing", with(pg, {{"db_user_alias", "reader"}, {"db_password_alias", "svc::other"}}),
       off(Kind::PasswordMissing, "reader")},
      {"port 0", with(pg, {{"db_user_alias", "u"}, {"db_port", 0}}),
       config("db1", "base", "u", std::nullopt, 0, DbmsKind::Postgres)},
      {"port as text", with(pg, {{"db_user_alias", "u"}, {"db_port", "6000"}}),
       config("db1", "base", "u", std::nullopt, 5432, DbmsKind::Postgres)},
      {"port out of range", with(ms, {{"db_user_alias", "u"}, {"db_port", 65536}}),
       config("sql1", "base", "u", std::nullopt, 1433, DbmsKind::Mssql)},
      {"negative port", with(ms, {{"db_user_alias", "u"}, {"db_port", -1}}),
       config("sql1", "base", "u", std::nullopt, 1433, DbmsKind::Mssql)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db_config(c.profile, secrets, kTimeout), c.want) << c.name;
  }
  // No profile at all means it could not be read, which is a different reason from the JSON null
  // in the table, where the read worked but found no row.
  EXPECT_EQ(db_config(std::nullopt, secrets, kTimeout), off(Kind::ProfileUnread));
}

TEST(ProfileDbConfig, KeychainFailureDisablesTheSeriesAndIsLoggedWithoutSecrets) {
  MapSecrets secrets;
  secrets.broken = true;
  ScopedCapture capture;
  const json profile = {{"dbms_kind", "postgres"}, {"db_host", "h"}, {"db_name", "d"},
                        {"db_user_alias", "reader"}, {"db_password_alias", "svc::reader"}};
  // The reason carries the user name, not the password alias, since the text shown to the user
  // names the account.
  EXPECT_EQ(db_config(profile, secrets, kTimeout), off(Kind::SecretStoreUnreadable, "reader"));
  const auto event = capture->find(Level::Warn, "qel::collector", "keychain read failed; db series disabled");
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->field("error"));
}

TEST(ProfileDbConfig, InfoEventsNameTheFamily) {
  MapSecrets secrets;
  ScopedCapture capture;
  (void)db_config(json{{"dbms_kind", "mssql"}}, secrets, kTimeout);
  (void)db_config(json(nullptr), secrets, kTimeout);
  // The kind is settled before the address is checked, so this event can already name the family.
  // The null profile below fails one step earlier and has no family to give.
  const auto address = capture->find(Level::Info, "qel::collector", "db_host or db_name missing in profile; db series disabled");
  ASSERT_TRUE(address);
  EXPECT_EQ(address->field_text("family"), "mssql");
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector", "no known dbms_kind in profile; db series disabled"));
}

TEST(ProfileDbConfig, ReasonTexts) {
  // This reason concerns no account, so the account is left empty and the text does not mention
  // one.
  EXPECT_EQ(db_series_reason({Kind::NoKind, {}}), "Показатели СУБД не собираются: в профиле среды не указан вид СУБД.");
  EXPECT_EQ(db_series_reason({Kind::BadPasswordAlias, "reader"}),
            "Показатели СУБД не собираются: ссылка на пароль учётной записи «reader» записана неверно.");
  EXPECT_EQ(db_series_reason({Kind::SecretStoreUnreadable, "r"}),
            "Показатели СУБД не собираются: хранилище ключей не читается, пароль учётной записи «r» взять неоткуда.");
}

TEST(ProfileClusterConfig, SplitsTheAddressAndReadsTheLogins) {
  MapSecrets secrets;
  secrets.secrets["rac::admin"] = "pw";
  struct Case {
    std::string address;
    std::string host;
    std::uint16_t port;
  };
  // The address is split at its last colon, so "a:b:1600" gives host "a:b" and port 1600. When the
  // part after the colon is empty or not a number, the host is still cut there and the port falls
  // back to 1545. A leading plus sign is accepted.
  const std::vector<Case> cases = {
      {"srv", "srv", 1545}, {"srv:1641", "srv", 1641}, {"srv:", "srv", 1545},
      {"srv:abc", "srv", 1545}, {"a:b:1600", "a:b", 1600}, {"srv:+1600", "srv", 1600},
  };
  for (const auto& c : cases) {
    const auto got = cluster_config(json{{"cluster_address", c.address}}, secrets);
    ASSERT_TRUE(got) << c.address;
    EXPECT_EQ(got->host, c.host) << c.address;
    EXPECT_EQ(got->port, c.port) << c.address;
    // Without rac_path the program is a bare name with the platform's executable suffix and no
    // folder.
    EXPECT_EQ(got->rac_path, "rac" + std::string(qel_platform::process::executable_suffix()));
  }
  const auto full = cluster_config(json{{"cluster_address", "srv"},
                                        {"rac_path", "/opt/1cv8/x86_64/8.3.24/rac"},
                                        {"cluster_admin_user", "admin"},
                                        {"cluster_password_alias", "rac::admin"},
                                        {"agent_admin_user", "agent"}},
                                   secrets);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->rac_path, "/opt/1cv8/x86_64/8.3.24/rac");
  EXPECT_EQ(full->cluster_login, (AdminLogin{"admin", "pw"}));
  // The agent user has no password alias, and a user name alone does not make a login.
  EXPECT_FALSE(full->agent_login);
}

TEST(ProfileClusterConfig, MissingAddressOrLoginSecret) {
  MapSecrets secrets;
  ScopedCapture capture;
  EXPECT_FALSE(cluster_config(json(nullptr), secrets));
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector", "no cluster_address in profile; cluster series disabled"));
  // The two logins fail for different reasons: the cluster alias is well formed but the store is
  // empty, while the agent alias lacks the "::" separator and cannot be looked up at all. Each has
  // its own warning.
  const json profile = {{"cluster_admin_user", "admin"}, {"cluster_password_alias", "rac::admin"},
                        {"agent_admin_user", "a"}, {"agent_password_alias", "noseparator"}};
  EXPECT_FALSE(admin_login(profile, secrets, kClusterLoginKeys));
  EXPECT_FALSE(admin_login(profile, secrets, kAgentLoginKeys));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::collector", "cluster admin password not in keychain; rac without admin"));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::collector",
                                "agent_password_alias is not `<service>::<account>`; agent version without admin"));
  // Drops the events of the calls above, so that the empty check below speaks only for the last
  // call.
  capture->clear();
  // A user without any password alias gives no login and logs nothing, unlike an alias that fails.
  EXPECT_FALSE(admin_login(json{{"cluster_admin_user", "admin"}}, secrets, kClusterLoginKeys));
  EXPECT_TRUE(capture->events().empty());
}

TEST(ProfileLabels, DbBaseLabelsKeepOneEntryPerLabelAndDatabase) {
  // One list serves both kinds of server. Dots and spaces in a name become underscores, so
  // "Trade.Main" and "Trade Main" collide as Trade_Main and the first one wins. Database names are
  // trimmed, so " trade " is stored as "trade". Only a real JSON false in in_reports leaves an
  // infobase out; the text "no" does not.
  const json infobases = json::array({
      {{"name", "Trade.Main"}, {"db_name", " trade "}},
      {{"name", "Trade Main"}, {"db_name", "other"}},  // same label
      {{"name", "Acc"}, {"db_name", "TRADE"}},         // same database on MS SQL only
      {{"name", "Hr"}, {"db_name", "hr"}, {"db_server", "TCP:SQL1"}},
      {{"name", "Far"}, {"db_name", "far"}, {"db_server", "sql1\\inst"}},
      {{"name", "Off"}, {"db_name", "off"}, {"in_reports", false}},
      {{"name", "Kept"}, {"db_name", "kept"}, {"in_reports", "no"}},
      {{"db_name", "nameless"}},
      {{"name", "NoDb"}},
      "not an object",
  });
  ScopedCapture capture;
  // With MS SQL, database names are compared without case, so "TRADE" repeats "trade" and Acc is
  // skipped. "TCP:SQL1" still means host sql1 once the prefix and case are ignored, but
  // "sql1\inst" is a named instance and counts as another server.
  const auto ms = db_base_labels(json{{"dbms_kind", "mssql"}, {"db_host", "sql1"}, {"infobases", infobases}});
  EXPECT_TRUE(ms.mssql);
  EXPECT_EQ(ms.labels, (std::unordered_map<std::string, std::string>{
                           {"trade", "Trade_Main"}, {"hr", "Hr"}, {"kept", "Kept"}}));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::collector",
                                "db base series: another infobase already has this label; skipped"));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::collector",
                                "db base series: another infobase already has this database; skipped"));
  EXPECT_TRUE(capture->contains(Level::Info, "qel::collector", "db base series: another db server; no series"));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::collector", "db base series: infobase without a name; skipped"));

  // On PostgreSQL the case of a database name matters, so "TRADE" is a database of its own and Acc
  // gets its label.
  const auto pg = db_base_labels(json{{"dbms_kind", "postgres"}, {"db_host", "sql1"}, {"infobases", infobases}});
  EXPECT_FALSE(pg.mssql);
  EXPECT_EQ(pg.labels.at("TRADE"), "Acc");
  EXPECT_TRUE(db_base_labels(json(nullptr)).labels.empty());
}

TEST(ProfileLabels, ClusterSessionLabelsByInfobaseId) {
  // Sessions are keyed by infobase id, so the entry without an id cannot take part. A name made
  // only of a space counts as missing, and its warning gives the id because there is no name to
  // show.
  const json profile = {{"infobases", json::array({
                                          {{"id", "a1"}, {"name", "Trade.Main"}, {"db_name", "t"}},
                                          {{"id", "b2"}, {"name", "Trade Main"}},
                                          {{"name", "No id"}, {"db_name", "x"}},
                                          {{"id", "c3"}, {"name", " "}},
                                          {{"id", "d4"}, {"name", "Off"}, {"in_reports", false}},
                                      })}};
  ScopedCapture capture;
  EXPECT_EQ(cluster_session_labels(profile).labels,
            (std::unordered_map<std::string, std::string>{{"a1", "Trade_Main"}}));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel::collector",
                                "cluster sessions: another infobase already has this label; skipped"));
  const auto nameless = capture->find(Level::Warn, "qel::collector", "cluster sessions: infobase without a name; skipped");
  ASSERT_TRUE(nameless);
  EXPECT_EQ(nameless->field_text("infobase_id"), "c3");
  // Database labels are keyed by db_name, so the same entry without an id is usable here.
  EXPECT_TRUE(db_base_labels(profile).labels.contains("x"));
}

}  // namespace
