/*
 * Checks how values from a connection profile, pairs assigned elsewhere and a followed mapping end
 * up as pseudonyms in log lines. The first tests look at the lists collected from a profile; the
 * later ones register such values in a registry and compare masked lines. Where a test watches the
 * generation or the current snapshot, it asks whether a registration caused a rebuild. Nearly
 * every test builds its own registry, so its state starts empty; one uses the process-wide
 * registry.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using adapter_log_mask::AdapterLogMaskRegistry;
using adapter_log_mask::PseudonymOf;
using nlohmann::json;

// Gives the pair expected for a value with no stored pseudonym: the derived pseudonym first, the
// real text second.
RemaskPair pair_of(MaskCategory category, const std::string& value) {
  return {pseudonym::assign(category, value), value};
}

struct CollectCase {
  std::string name;
  json profile;
  // Compared as a vector, so the order of the pairs counts as well as their content.
  std::vector<RemaskPair> expected;
};

TEST(CollectProfileValues, TakesEachKeyUnderItsCategory) {
  const std::vector<CollectCase> cases = {
      {"IPv6 with brackets and port",
       {{"cluster_address", "[fe80::1]:1541"}},
       {pair_of(MaskCategory::Host, "[fe80::1]:1541"), pair_of(MaskCategory::Ip, "fe80::1")}},
      {"IPv4 with port",
       {{"db_host", " 10.0.0.5:1541 "}},
       {pair_of(MaskCategory::Host, "10.0.0.5:1541"), pair_of(MaskCategory::Ip, "10.0.0.5")}},
      {"bare IPv4 and IPv6",
       {{"ssh_host", "10.0.0.5"}, {"winrm_host", "::ffff:10.0.0.6"}},
       {pair_of(MaskCategory::Ip, "::ffff:10.0.0.6"), pair_of(MaskCategory::Ip, "10.0.0.5")}},
      {"SQL Server instance",
       {{"db_server", "sqlsrv\\INST"}},
       {pair_of(MaskCategory::Host, "sqlsrv\\INST"), pair_of(MaskCategory::Host, "sqlsrv")}},
      {"plain host", {{"os_hostname", "srv01"}}, {pair_of(MaskCategory::Host, "srv01")}},
      {"leading zeros are no IPv4 address",
       {{"cluster_host", "010.0.0.5"}},
       {pair_of(MaskCategory::Host, "010.0.0.5")}},
      {"users, names and paths",
       {{"onec_user", "Кассир"},
        {"ssh_user", "deploy"},
        {"db_name", "erp_prod"},
        {"infobase_name", "ERP"},
        {"techlog_dir", "D:\\logs"}},
       {pair_of(MaskCategory::Host, "erp_prod"), pair_of(MaskCategory::Host, "ERP"),
        pair_of(MaskCategory::User, "Кассир"), pair_of(MaskCategory::OsUser, "deploy"),
        pair_of(MaskCategory::Path, "D:\\logs")}},
      {"built-in accounts are no values",
       {{"onec_user", "Администратор"}, {"db_user_alias", "postgres"}, {"ssh_user", "ROOT"}},
       {}},
      {"blank and non-string values add nothing",
       {{"db_host", "  \t"}, {"onec_user", 5}, {"db_name", json::object()}, {"unrelated", "x"}},
       {}},
      {"event-log folders and infobases",
       {{"eventlog_dirs", {{{"path", "/var/log/1c"}}, "not an object", {{"path", 7}}}},
        {"infobases",
         {{{"id", "ib-zup"}, {"name", "zup"}, {"db_host", "pg01:5432"}, {"db_user_alias", "zup_user"}}, 3}}},
       {pair_of(MaskCategory::Host, "pg01:5432"), pair_of(MaskCategory::Host, "pg01"),
        pair_of(MaskCategory::Host, "ib-zup"), pair_of(MaskCategory::Host, "zup"),
        pair_of(MaskCategory::User, "zup_user"), pair_of(MaskCategory::Path, "/var/log/1c")}},
      {"a repeated value is listed once",
       {{"db_host", "srv01"}, {"cluster_host", "srv01"}},
       {pair_of(MaskCategory::Host, "srv01")}},
      {"a value of several roles has the pair of the first: hosts, then names, then users",
       {{"cluster_admin_user", "srv-2c"},
        {"cluster_host", "srv-2c"},
        {"onec_user", "buh"},
        {"infobases", {{{"id", "ib-buh"}, {"db_name", "buh"}}}}},
       {pair_of(MaskCategory::Host, "srv-2c"), pair_of(MaskCategory::Host, "buh"),
        pair_of(MaskCategory::Host, "ib-buh")}},
      {"not an object", json::array({"srv01"}), {}},
  };
  for (const CollectCase& c : cases)
    EXPECT_EQ(adapter_log_mask::collect_profile_values(c.profile), c.expected) << c.name;
}

TEST(CollectKnownValues, TakesHostsAddressesNamesUsersAndOsAccountsButNoPaths) {
  using adapter_log_mask::KnownValue;
  const json profile = {
      {"cluster_address", "srv-1c:1541"}, {"db_server", "10.0.0.7"},     {"onec_user", "Кассир"},
      {"ssh_user", "svc1c_buh"},           {"db_name", "buh"},             {"infobase_name", "buh"},
      {"techlog_dir", "D:\\logs"},
      {"infobases", {{{"id", "ib-zup"}, {"name", "Зарплата"}, {"db_name", "zup"}, {"winrm_host", "srv-hr"},
                      {"eventlog_path", "/var/1c/zup"}}}},
  };
  // These entries carry a category and the real text but no pseudonym. The two paths, techlog_dir
  // and eventlog_path, are absent, and "buh" appears once although both db_name and infobase_name
  // hold it.
  EXPECT_EQ(adapter_log_mask::collect_known_values(profile),
            (std::vector<KnownValue>{{MaskCategory::Host, "srv-1c:1541"},
                                     {MaskCategory::Host, "srv-1c"},
                                     {MaskCategory::Ip, "10.0.0.7"},
                                     {MaskCategory::Host, "srv-hr"},
                                     {MaskCategory::Host, "buh"},
                                     {MaskCategory::Host, "zup"},
                                     {MaskCategory::Host, "ib-zup"},
                                     {MaskCategory::Host, "Зарплата"},
                                     {MaskCategory::User, "Кассир"},
                                     {MaskCategory::OsUser, "svc1c_buh"}}));
  AdapterLogMaskRegistry registry;
  registry.register_profile_values(profile);
  registry.register_profile_values(json{{"autodetect", {{"fields", {{"ssh_user", "svc"}}}}}});
  // Ten values come from the first profile and "svc" from the autodetect fields of the second, so
  // registrations add up instead of replacing each other.
  EXPECT_EQ(registry.known_values().size(), 11u);
  EXPECT_EQ(registry.known_values().back(), (KnownValue{MaskCategory::OsUser, "svc"}));
}

TEST(AdapterLogMask, BeforeAnyRegistrationOnlyThePatternPackMasks) {
  AdapterLogMaskRegistry registry;
  // A null snapshot is a valid state: lines still go through the patterns, so the address is
  // masked while "srv01", which nobody registered, stays.
  EXPECT_EQ(registry.current(), nullptr);
  EXPECT_EQ(registry.mask_line("srv01 mail ivan@example.com"),
            "srv01 mail " + pseudonym::assign(MaskCategory::Email, "ivan@example.com"));
}

TEST(AdapterLogMask, RegisteringTheSameProfileTwiceRebuildsOnce) {
  AdapterLogMaskRegistry registry;
  const json profile = {{"db_host", "srv-db-01"}, {"onec_user", "buh_admin"}};
  registry.register_profile_values(profile);
  // Keeping this snapshot lets the test compare pointers later: an equal pointer means nothing was
  // rebuilt, not merely that an equal mask was built again.
  const auto first = registry.current();
  ASSERT_NE(first, nullptr);
  registry.register_profile_values(profile);
  EXPECT_EQ(registry.generation(), 1u);
  EXPECT_EQ(registry.current(), first);
  registry.register_profile_values(json{{"db_host", "srv-db-02"}});
  EXPECT_EQ(registry.generation(), 2u);
  // The second profile does not push out the first one's host; both are still masked.
  EXPECT_EQ(registry.mask_line("srv-db-01 srv-db-02"), pseudonym::assign(MaskCategory::Host, "srv-db-01") + " " +
                                                           pseudonym::assign(MaskCategory::Host, "srv-db-02"));
}

// A value the mapping already holds keeps the stored pseudonym in lines,
// whichever registration came first; a derived one never replaces it.
TEST(AdapterLogMask, AStoredPseudonymWinsOverTheDerivedOne) {
  const json profile{{"db_host", "srv-db-01"}, {"eventlog_path", "/srv/onec/logs/zup/1Cv8Log"}};
  // Plays the part of a mapping that already holds srv-db-01 under another pseudonym. Other values
  // get the derived pseudonym, as if they were not stored.
  const PseudonymOf stored = [](MaskCategory category, std::string_view value) {
    return value == "srv-db-01" ? std::string("host_0a0b0c0d") : pseudonym::assign(category, value);
  };
  AdapterLogMaskRegistry registry;
  registry.register_profile_values(profile);
  EXPECT_EQ(registry.mask_line("at srv-db-01"), "at " + pseudonym::assign(MaskCategory::Host, "srv-db-01"));
  registry.register_profile_values(profile, stored);
  EXPECT_EQ(registry.mask_line("at srv-db-01"), "at host_0a0b0c0d");
  // Registering again without the lookup would derive a pseudonym for srv-db-01 once more. The
  // unchanged generation shows that this neither replaces the stored one nor causes a rebuild.
  const std::uint64_t generation = registry.generation();
  registry.register_profile_values(profile);
  EXPECT_EQ(registry.generation(), generation);
  EXPECT_EQ(registry.mask_line("at srv-db-01"), "at host_0a0b0c0d");
}

// A mapping of these pairs, as the bridge reads it at `generation`.
std::shared_ptr<const mapping_text_mask::MappingTextMask> mapping_of(std::vector<RemaskPair> pairs,
                                                                     std::uint64_t generation) {
  // All pairs go into the first layer and the second stays empty, so a caller decides just the
  // pairs and the generation. The count has to agree with the number of pairs given.
  auto whole = std::make_shared<mapping_text_mask::Layer>();
  whole->remasker = remasker::build(pairs, {}, remasker::kWholeWordBelow);
  whole->count = pairs.size();
  return std::make_shared<const mapping_text_mask::MappingTextMask>(
      whole, std::make_shared<const mapping_text_mask::Layer>(), generation);
}

// A line names each value the followed mapping holds by the mapping's
// pseudonym: an address listed as a host is that host, not an address of
// the free-text rule, and a login the profile derived another pseudonym for
// is the mapping's; an older mapping never replaces a newer one, and an
// answer's mask takes only the mapping it names.
TEST(AdapterLogMask, ALineNamesEveryValueOfTheFollowedMappingAsTheMappingDoes) {
  AdapterLogMaskRegistry registry;
  registry.register_profile_values(json{{"onec_user", "petrovl"}});
  const std::string line = "10.0.0.5 и petrovl, 10.0.0.6";
  const std::string address = pseudonym::assign(MaskCategory::Ip, "10.0.0.6");
  // Before a mapping is followed, both addresses get their pseudonyms from the free-text rule and
  // the login gets the one derived from the profile.
  EXPECT_EQ(registry.mask_line(line), pseudonym::assign(MaskCategory::Ip, "10.0.0.5") + " и " +
                                          pseudonym::assign(MaskCategory::User, "petrovl") + ", " + address);
  registry.follow_mapping(mapping_of({{"host_6504297a", "10.0.0.5"}, {"user_76fec882", "petrovl"}}, 2));
  // Generation 1 arrives after generation 2. If this empty mapping were taken, both pseudonyms of
  // the newer one would be gone from the next line.
  registry.follow_mapping(mapping_of({}, 1));
  EXPECT_EQ(registry.mask_line(line), "host_6504297a и user_76fec882, " + address);
  const auto answer = mapping_of({{"host_00000001", "10.0.0.6"}}, 3);
  const std::string user = pseudonym::assign(MaskCategory::User, "petrovl");
  EXPECT_EQ(registry.mask_line_with(line, {}, nullptr, answer.get()),
            pseudonym::assign(MaskCategory::Ip, "10.0.0.5") + " и " + user + ", host_00000001");
}

// The call's bound id joins the profile values in one pass: the longest
// match wins, so the id never breaks the path around it, and it is not
// found inside words. Without the call, the id is the profile's value.
TEST(AdapterLogMask, ACallsShortIdNeverBreaksALongerValue) {
  AdapterLogMaskRegistry registry;
  registry.register_profile_values(
      json{{"infobases", json::array({{{"id", "zup"}, {"eventlog_path", "/srv/onec/logs/zup/1Cv8Log"}}})}});
  // The same id is also a profile value with a derived pseudonym, so each expected text shows
  // which of the two was used.
  const std::vector<RemaskPair> call = {{"host_0eeb42a8", "zup"}};
  const std::string path = pseudonym::assign(MaskCategory::Path, "/srv/onec/logs/zup/1Cv8Log");
  // "zup" stands whole between two slashes here, so word boundaries alone would not protect it.
  // The path is kept in one piece because it is the longer match.
  EXPECT_EQ(registry.mask_line_with("eventlog_path не существует: /srv/onec/logs/zup/1Cv8Log", call),
            "eventlog_path не существует: " + path);
  // A following letter or digit makes the id part of another word, so "zupa" and "zup2" stay.
  EXPECT_EQ(registry.mask_line_with("zup: нет журнала; zupa и zup2 не тронуты", call),
            "host_0eeb42a8: нет журнала; zupa и zup2 не тронуты");
  EXPECT_EQ(registry.mask_line_with("база zup", {}), "база " + pseudonym::assign(MaskCategory::Host, "zup"));
}

TEST(AdapterLogMask, AnAddressAndItsBareHostBothDisappear) {
  AdapterLogMaskRegistry registry;
  registry.register_profile_values(json{{"cluster_address", "[fe80::1]:1541"}});
  // The longer value with brackets and port is replaced as a whole; replacing the inner address
  // first would leave the brackets and the port in the line.
  EXPECT_EQ(registry.mask_line("connect [fe80::1]:1541 failed"),
            "connect " + pseudonym::assign(MaskCategory::Host, "[fe80::1]:1541") + " failed");
  // The line spells the address in upper case and still gets the pseudonym of the lower-case text.
  EXPECT_EQ(registry.mask_line("ping FE80::1"), "ping " + pseudonym::assign(MaskCategory::Ip, "fe80::1"));
}

TEST(AdapterLogMask, AutodetectFieldsAreLearnedToo) {
  AdapterLogMaskRegistry registry;
  // The value sits two levels down, under autodetect and fields, and is treated like a top-level
  // ssh_user.
  registry.register_profile_values(json{{"autodetect", {{"fields", {{"ssh_user", "svc_1c_agent"}}}}}});
  EXPECT_EQ(registry.mask_line("as svc_1c_agent"), "as " + pseudonym::assign(MaskCategory::OsUser, "svc_1c_agent"));
}

TEST(AdapterLogMask, ShortValuesNeedWordBoundariesOrAreNotMasked) {
  AdapterLogMaskRegistry registry;
  registry.register_unmasked_pairs({{"user_00000001", "adm"}, {"path_00000002", "-ab"}});
  // "adm" is replaced where it stands whole and left inside "administrator". "-ab" is not replaced
  // after the "x".
  EXPECT_EQ(registry.mask_line("adm administrator x-ab"), "user_00000001 administrator x-ab");
}

TEST(AdapterLogMask, ASecretIsHiddenWithoutADigestOfIt) {
  std::vector<RemaskPair> pairs;
  // The blanks around the secret are cut off when the pair is added; otherwise the line below,
  // with single blanks of its own, would lose them to the placeholder.
  adapter_log_mask::add_pair(pairs, MaskCategory::Secret, " Pa55-word-x ");
  ASSERT_EQ(pairs.size(), 1u);
  // Each secret gets this one fixed text, so the placeholder says nothing about the value, unlike
  // a pseudonym derived from it.
  EXPECT_EQ(pairs[0].pseudonym, "[скрыто: секрет]");
  AdapterLogMaskRegistry registry;
  registry.register_unmasked_pairs(pairs);
  EXPECT_EQ(registry.mask_line("login with Pa55-word-x failed"), "login with [скрыто: секрет] failed");
}

// The log mask's minimum holds for other values, never for a secret of
// four characters or more: a short one is hidden where it stands whole, and
// only there. One shorter is hidden where a password pattern names it.
TEST(AdapterLogMask, AShortSecretIsHiddenWhereItStandsWhole) {
  std::vector<RemaskPair> pairs;
  // The first three have four characters and can be hidden wherever they stand whole. "pg!" and
  // "a" are shorter and depend on a password pattern around them.
  for (const char* secret : {"pg!x", "x!yz", "abcd", "pg!", "a"}) adapter_log_mask::add_pair(pairs, MaskCategory::Secret, secret);
  AdapterLogMaskRegistry registry;
  registry.register_unmasked_pairs(pairs);
  EXPECT_EQ(registry.mask_line("db snapshot failed: pw=<pg!x> typed x!yz"),
            "db snapshot failed: pw=<[скрыто: секрет]> typed [скрыто: секрет]");
  // "abcd" is registered, but here it is the beginning of a longer word, so the line stays
  // readable.
  EXPECT_EQ(registry.mask_line("FATAL: authentication failed for the abcdef account"),
            "FATAL: authentication failed for the abcdef account");
  EXPECT_EQ(registry.mask_line("typed pg! at a prompt; Password=pg!; password=a"),
            "typed pg! at a prompt; Password=[скрыто: секрет]; password=[скрыто: секрет]");
}

TEST(AdapterLogMask, RecentPairsAreBoundedAndASeenPairOnlyMoves) {
  AdapterLogMaskRegistry registry;
  std::vector<RemaskPair> pairs;
  // This makes 4097 pairs, one more than the list holds, so the oldest, value-0000, drops out.
  // Pseudonyms are numbered in hex: number 4096 is job_00001000.
  for (int i = 0; i <= 4096; ++i) pairs.push_back({fmt::format("job_{:08x}", i), fmt::format("value-{:04}", i)});
  registry.register_unmasked_pairs(pairs);
  EXPECT_EQ(registry.mask_line("value-0000"), "value-0000");
  EXPECT_EQ(registry.mask_line("value-0001 value-4096"), "job_00000001 job_00001000");
  const std::uint64_t generation = registry.generation();
  // Both pairs are still in the list, so they only become the most recent ones and no rebuild
  // follows.
  registry.register_unmasked_pairs({pairs[1], pairs[4096]});
  EXPECT_EQ(registry.generation(), generation);
  // This pair had dropped out, so it counts as new: one rebuild, and the oldest remaining pair has
  // to leave.
  registry.register_unmasked_pairs({pairs[0]});
  EXPECT_EQ(registry.generation(), generation + 1);
  // pairs[2] was the oldest after pairs[1] moved; it has left for pairs[0].
  EXPECT_EQ(registry.mask_line("value-0000 value-0001 value-0002"), "job_00000000 job_00000001 value-0002");
}

TEST(AdapterLogMask, AProfileValueOutlivesTheRecentList) {
  AdapterLogMaskRegistry registry;
  // The same text later arrives as the first of 4097 recent pairs and is pushed out of that list
  // again. The profile's own entry is kept apart from it, so the value stays masked under the host
  // pseudonym.
  registry.register_profile_values(json{{"db_host", "value-0000"}});
  std::vector<RemaskPair> pairs;
  for (int i = 0; i <= 4096; ++i) pairs.push_back({fmt::format("job_{:08x}", i), fmt::format("value-{:04}", i)});
  registry.register_unmasked_pairs(pairs);
  EXPECT_EQ(registry.mask_line("value-0000"), pseudonym::assign(MaskCategory::Host, "value-0000"));
}

TEST(AdapterLogMask, TheProcessWideRegistryIsShared) {
  // What is registered here stays for the rest of the process, so the value must be one that no
  // other test in the same run expects to see unmasked.
  adapter_log_mask::register_unmasked_pairs({{"host_0000abcd", "process-wide-host"}});
  const auto installed = adapter_log_mask::current();
  ASSERT_NE(installed, nullptr);
  EXPECT_EQ(adapter_log_mask::registry().current(), installed);
  EXPECT_EQ(adapter_log_mask::mask_line("at process-wide-host"), "at host_0000abcd");
}

struct TokenCase {
  std::string text;
  std::vector<std::string> tokens;
};

// A word with a slash or backslash becomes "<path>". In the others a run of digits becomes "#", as
// in "host-17" to "host-#", but a long word with a digit becomes a single "#": "abcdefgh1" has
// nine characters and collapses, while "x12y345" keeps its letters. "ошибка42" keeps them too,
// with eight characters in fourteen bytes. The no-break space and the ideographic space separate
// words like a plain one.
TEST(CauseTokens, NormalisesPathsNumbersAndLongWordsWithDigits) {
  const std::vector<TokenCase> cases = {
      {"job 7 failed: timeout=30000ms at host-17 in C:\\data",
       {"job", "#", "failed:", "#", "at", "host-#", "in", "<path>"}},
      {"port 1541/tcp", {"port", "<path>"}},
      {"  a\u00A0b\u3000c  ", {"a", "b", "c"}},
      {"x12y345 abcdefgh1 #1 ошибка42", {"x#y#", "#", "#", "ошибка#"}},
      {"", {}},
  };
  for (const TokenCase& c : cases) EXPECT_EQ(adapter_log_mask::cause_tokens(c.text), c.tokens) << c.text;
}

}  // namespace
