// Step secrets over the real machine store in a temporary folder, and the
// alias rules over a counting store.
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <iterator>

#include "qel_executor/setup/step_secret.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::setup::step_secret {
namespace {

namespace fs = std::filesystem;

// The fields are the purpose, the account and the settings key for the alias; the first two name
// the entry in the store.
const StepSecretSpec kSpec{"onec-service-password", "service", "onec_service_password_alias"};

// Hands out the given 32-bit numbers, most significant byte first.
class ScriptedRandom final : public qel_platform::Random {
 public:
  explicit ScriptedRandom(std::deque<std::uint32_t> numbers) : numbers_(std::move(numbers)) {}
  std::expected<void, std::error_code> try_fill(std::span<std::uint8_t> out) override {
    // The script hands out whole 32-bit numbers, so a request for any other length would break the
    // link between a number and a character.
    EXPECT_EQ(out.size(), 4U);
    // Checked access makes a draw beyond the script throw, so a generator that asks for too many
    // numbers is noticed.
    const std::uint32_t n = numbers_.at(0);
    numbers_.pop_front();
    // The shift runs 24, 16, 8, 0, so 0xF4000000 gives the bytes F4 00 00 00 on any machine.
    for (std::size_t i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(n >> (24 - 8 * i));
    return {};
  }
  std::size_t left() const { return numbers_.size(); }

 private:
  std::deque<std::uint32_t> numbers_;
};

// The top six bits choose the character. Index 26 becomes 0x68000000, and the low bits can be
// anything without changing the choice.
std::uint32_t index_number(std::uint32_t index, std::uint32_t low_bits = 0) { return (index << 26) | low_bits; }

// Binary mode keeps the bytes as they are on disk, so two reads can be compared for an exact
// match.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Members are built in the order they are declared: the folder has to exist before the file path
// and the store use it, and it is destroyed after them. Both the data file and the key folder lie
// inside it, so a test does not touch the machine's real store.
class StepSecretStore : public ::testing::Test {
 protected:
  qel_platform::testing::TempDir dir{"qel-step-secret-"};
  fs::path file = dir.path() / "data" / "secrets.dat";
  // The lambda is called on the spot, which allows the options to be filled in within a member
  // initializer; it reads dir, which is already built.
  qel_keyring::MachineKeyringStore store{file, [this] {
                                           qel_keyring::MachineStoreOptions o;
                                           o.key_dir = dir.path() / "key";
                                           return o;
                                         }()};
  SetupStep step = *find_setup_step("service_user");
};

TEST(StepSecretValue, RejectsTopFiveOnesAndCandidatesWithoutEveryClass) {
  std::deque<std::uint32_t> numbers;
  // A candidate of 'A' only is thrown away whole.
  for (int i = 0; i < 24; ++i) numbers.push_back(index_number(0, 123));
  // 0xF8... and above are dropped; 0xF4... is index 61, the digit 9.
  numbers.push_back(0xF8000000U);
  // Six bits give 64 values for 62 characters. Indexes 62 and 63 are drawn again instead of being
  // wrapped round, which would make two characters more likely than the others.
  numbers.push_back(0xFFFFFFFFU);
  numbers.push_back(0xF4000000U);
  numbers.push_back(index_number(0));   // A
  numbers.push_back(index_number(26));  // a
  // Indexes 52 to 61 are the digits. These 21 draws complete the second candidate: 9, A, a and 21
  // digits make 24 characters.
  for (int i = 0; i < 21; ++i) numbers.push_back(index_number(52 + static_cast<std::uint32_t>(i % 10)));
  ScriptedRandom random(numbers);
  EXPECT_EQ(make_step_secret(random), "9Aa012345678901234567890");
  // All 50 numbers are used: 24 for the rejected candidate, 2 dropped and 24 kept. A leftover
  // would mean that a draw was skipped.
  EXPECT_EQ(random.left(), 0U);
}

TEST(StepSecretValue, SystemRandomValuesHoldEveryClassFromTheAlphabet) {
  const auto random = qel_platform::system_random();
  std::array<int, 62> seen{};
  for (int round = 0; round < 300; ++round) {
    const std::string value = make_step_secret(*random);
    ASSERT_EQ(value.size(), kSecretLength);
    for (char c : value) {
      const auto at = kAlphabet.find(c);
      // The position is used as an index on the next step, so a character outside the alphabet has
      // to stop the test here.
      ASSERT_NE(at, std::string_view::npos) << value;
      ++seen[at];
    }
    EXPECT_TRUE(std::ranges::any_of(value, [](char c) { return c >= 'A' && c <= 'Z'; })) << value;
    EXPECT_TRUE(std::ranges::any_of(value, [](char c) { return c >= 'a' && c <= 'z'; })) << value;
    EXPECT_TRUE(std::ranges::any_of(value, [](char c) { return c >= '0' && c <= '9'; })) << value;
  }
  // 7200 draws: every one of the 62 characters turns up.
  EXPECT_TRUE(std::ranges::all_of(seen, [](int n) { return n > 0; }));
}

// Applying a step again must not change the password, because the user in the infobase was created
// with the first one.
TEST_F(StepSecretStore, FirstApplyStoresTheSecondReuses) {
  const auto random = qel_platform::system_random();
  ASSERT_TRUE(ensure_step_secret(&store, *random, "acme", step, kSpec).has_value());
  const auto first = store.get("com.qel.acme.onec-service-password", "service");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->size(), kSecretLength);
  // The file is kept as bytes, since reading the secret back would not reveal a rewrite with the
  // same value.
  const std::string bytes = read_bytes(file);
  ASSERT_TRUE(ensure_step_secret(&store, *random, "acme", step, kSpec).has_value());
  EXPECT_EQ(store.get("com.qel.acme.onec-service-password", "service"), *first);
  EXPECT_EQ(read_bytes(file), bytes);
  // The alias is "com.qel.", the first argument, a dot and the purpose, then "::" and the account;
  // the part before the colons is the service name used with get above.
  EXPECT_EQ(step_secret_alias("acme", kSpec), "com.qel.acme.onec-service-password::service");
}

// The secret is made only once the user agreed: all that runs before the
// answer, so all that a declined consent leaves behind, only asks the store.
TEST_F(StepSecretStore, DeclinedConsentLeavesTheFileByteForByte) {
  // A first entry makes the file exist, so there is something to compare after the probe.
  ASSERT_TRUE(store.set("com.qel.acme.onec-password", "admin", "pw").has_value());
  const std::string before = read_bytes(file);
  // The second alias points to an entry that is not stored yet, as before a first apply; the probe
  // has to accept that.
  const Value settings{{"onec_password_alias", "com.qel.acme.onec-password::admin"},
                       {"onec_service_password_alias", "com.qel.acme.onec-service-password::service"}};
  const auto servers = step_servers(*step.actions);
  ASSERT_TRUE(probe_step_keyring(&store, settings, servers, step.id, kApplyKeyringMessage).has_value());
  EXPECT_EQ(read_bytes(file), before);
  // The entry is still absent after a successful probe, so asking about it did not create it.
  EXPECT_EQ(store.has("com.qel.acme.onec-service-password", "service"), false);
}

TEST_F(StepSecretStore, UnreadableStoreRefusesWithTheApplyMessage) {
  fs::create_directories(file.parent_path());
  // The content is not in the store's format, which stands for a damaged file.
  std::ofstream(file, std::ios::binary) << "not a store";
  const auto random = qel_platform::system_random();
  EXPECT_EQ(ensure_step_secret(&store, *random, "acme", step, kSpec).error(), kApplyKeyringMessage);
  // A missing store gives the same message as an unreadable one, so the user sees one text for
  // both.
  EXPECT_EQ(ensure_step_secret(nullptr, *random, "acme", step, kSpec).error(), kApplyKeyringMessage);
  // The damaged file is left as it was: a failed apply must not replace it with a fresh store and
  // lose what it held.
  EXPECT_EQ(read_bytes(file), "not a store");
}

TEST(StepSecretAliases, ServersAndAliasKeysInOrder) {
  // The values include a second separator, a text without one and a number, to show which aliases
  // are split and which are passed over.
  const Value settings{{"db_password_alias", "svc.db::sa"},
                       {"cluster_password_alias", "svc.cl::admin::x"},
                       {"infobase_password_alias", "no-separator"},
                       {"onec_password_alias", 5},
                       {"winrm_password_alias", "svc.w::w"},
                       {"ssh_key_alias", "svc.k::k"}};
  struct Case {
    std::vector<std::string_view> servers;
    std::vector<SecretEntry> entries;
  };
  // An alias is split at the first "::", so "svc.cl::admin::x" gives the account "admin::x". The
  // unusable values yield no entry and no error. A server listed twice yields its entries twice,
  // and the order follows the servers, then their keys.
  const std::vector<Case> cases = {
      {{"1c-db-mssql"}, {{"svc.db", "sa"}}},
      {{"1c-rac"}, {{"svc.cl", "admin::x"}}},
      {{"1d-er", "1d-er"}, {{"svc.w", "w"}, {"svc.k", "k"}, {"svc.w", "w"}, {"svc.k", "k"}}},
      {{"1c-metadata"}, {}},
      {{"1c-db-pg", "1c-rac"}, {{"svc.db", "sa"}, {"svc.cl", "admin::x"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(server_secret_aliases(settings, c.servers), c.entries);
  EXPECT_TRUE(server_secret_aliases(Value::array(), std::vector<std::string_view>{"1d-er"}).empty());
}

// Answers `has` from a script of results and counts the questions.
class CountingStore final : public qel_keyring::SecretStore {
 public:
  int fail_at = 0;  // 1-based; 0: never
  int asked = 0;
  std::string debug_text() const override { return "CountingStore"; }
  bool same_account(std::string_view, std::string_view a, std::string_view b) const override { return a == b; }
  bool same_entry(std::string_view, std::string_view, std::string_view, std::string_view) const override {
    return false;
  }
  // Writing or reading a secret fails the test at once: a probe may ask whether an entry exists
  // and nothing more.
  std::expected<void, qel_keyring::KeyringError> set(std::string_view, std::string_view, std::string_view) override {
    ADD_FAILURE() << "a probe never writes";
    return {};
  }
  std::expected<std::string, qel_keyring::KeyringError> get(std::string_view, std::string_view) override {
    ADD_FAILURE() << "a probe never reads a secret";
    return "";
  }
  std::expected<void, qel_keyring::KeyringError> remove(std::string_view, std::string_view) override { return {}; }
  std::expected<bool, qel_keyring::KeyringError> has(std::string_view, std::string_view) override {
    // The counter goes up before the comparison, so the first question is number 1 and a fail_at
    // of 0 is never reached.
    if (++asked == fail_at) return std::unexpected(qel_keyring::KeyringError{qel_keyring::KeyringError::Backend{"x"}});
    return false;
  }
};

TEST(StepSecretProbe, AbsentIsAnAnswerAFailureStopsAtOnce) {
  const Value settings{{"winrm_password_alias", "a::1"}, {"onec_password_alias", "b::2"}, {"ssh_key_alias", "c::3"},
                       {"onec_service_password_alias", "d::4"}};
  const std::vector<std::string_view> servers{"1d-er"};
  CountingStore absent;
  EXPECT_TRUE(probe_step_keyring(&absent, settings, servers, "service_user", kUndoKeyringMessage).has_value());
  // Three aliases belong to the 1d-er server and the fourth is the step's own secret. The store
  // answers "absent" to each, and the probe still succeeds.
  EXPECT_EQ(absent.asked, 4);
  CountingStore failing;
  failing.fail_at = 3;
  EXPECT_EQ(probe_step_keyring(&failing, settings, servers, "service_user", kUndoKeyringMessage).error(),
            kUndoKeyringMessage);
  // The third question fails and the fourth is not asked, so a broken store is reported without
  // further calls.
  EXPECT_EQ(failing.asked, 3);
  EXPECT_EQ(probe_step_keyring(nullptr, settings, servers, "x", "m").error(), "m");
  // With no aliases to ask about, a missing store does no harm; above, the same null pointer was
  // refused because there were questions to put to it.
  EXPECT_TRUE(probe_step_keyring(nullptr, settings, std::vector<std::string_view>{"1c-metadata"}, "x", "m"));
}

TEST(StepSecretBind, ReplacesTheAliasInBothObjectsOnly) {
  Value profile{{"onec_service_password_alias", "old::alias"}};
  Value view = Value::object();
  // The old alias is overwritten in the profile and a new key is added to the view, so both agree
  // on the entry from here on.
  bind_step_secret_alias("t1", kSpec, profile, view);
  EXPECT_EQ(profile["onec_service_password_alias"], "com.qel.t1.onec-service-password::service");
  EXPECT_EQ(view["onec_service_password_alias"], "com.qel.t1.onec-service-password::service");
  // A value that is not an object is left alone and is not turned into one.
  Value not_object = Value::array();
  bind_step_secret_alias("t1", kSpec, profile, not_object);
  EXPECT_EQ(not_object, Value::array());
}

TEST(StepSecretServers, StepServerThenEachPreparatoryCall) {
  // The step's own server comes first, then one entry for each of the three preparatory calls.
  // Repeats are kept, so 1d-er appears three times.
  EXPECT_EQ(step_servers(*find_setup_step("bsp_export")->actions),
            (std::vector<std::string_view>{"1d-er", "1d-er", "1c-rac", "1d-er"}));
}

}  // namespace
}  // namespace qel_executor::setup::step_secret
