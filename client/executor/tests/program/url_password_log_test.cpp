// A connection URL with a password, `postgresql://orlova:X@pg-7.corp.local:5432/buh`,
// in a failure the collector logs itself: the scripted rac's and the DBMS
// snapshot server's, with a stored password of 12 and one of 32 characters
// and one no store holds, and a stored password alone before "@host". Its
// log and daily file hide each password where it stood and keep the host
// after it: a password before "@host" is no e-mail address.
#include <signal.h>
#include <sys/types.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "collector_folder.hpp"
#include "qel_fake_rac/program_path.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "snapshot_run.hpp"

namespace qel_executor::main::url_password {
namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
using Json = nlohmann::json;
using testing::put_profile;

const std::string kStored12 = "Kx7mQ2pLw9Rt";
const std::string kStored32 = "Vb3nM8qZx1Lk5Wj7Hd2Fg9Ts4Rp6Ya0E";
const std::string kUnstored = "Unst0redPw9x";

std::string url(const std::string& password) { return "postgresql://orlova:" + password + "@pg-7.corp.local:5432/buh"; }

std::string urls_text(const std::vector<std::string>& passwords) {
  std::string text = "FATAL: could not connect:";
  for (const std::string& password : passwords) text += " " + url(password) + " refused;";
  return text;
}

// No password stands in what was written, the login neither, and each URL
// keeps its hidden password before its host.
void expect_hidden(const std::string& written, const std::vector<std::string>& passwords) {
  for (const std::string& password : passwords) {
    const auto at = written.find(password);
    EXPECT_EQ(at, std::string::npos) << password << " in " << written.substr(at == std::string::npos ? 0 : written.rfind('\n', at), 400);
  }
  EXPECT_EQ(written.find("orlova"), std::string::npos) << written;
  EXPECT_EQ(written.find("email_"), std::string::npos) << written;
  EXPECT_NE(written.find("[скрыто: секрет]@pg-7.corp.local:5432/"), std::string::npos) << written;
}

// The DBMS snapshot server fails with the URLs: the password it was handed
// (12 characters), one stored for another server (32) and one no store holds.
TEST(CollectorUrlPassword, ADbmsFailuresUrlKeepsItsHostWithThePasswordHidden) {
  testing::SnapshotCase c{"url", Json{{"tool_error", urls_text({kStored12, kStored32, kUnstored})}}, "db snapshot failed",
                          kStored12};
  c.unhanded = kStored32;
  testing::SnapshotRun run(c);
  ASSERT_TRUE(run.read_until(c.logged)) << run.log();
  ASSERT_TRUE(run.stop().has_value()) << run.log();
  expect_hidden(run.log() + run.written_files(), {kStored12, kStored32, kUnstored});
}

// The scripted rac fails its agent's version with each stored password
// where an e-mail address's name would stand, every other call with the
// URLs, on its error stream.
fs::path failing_rac(const fs::path& root) {
  const auto rac_dir = root / "platform" / "8.3.24.1467" / "bin";
  fs::create_directories(rac_dir);
  fs::create_symlink(qel_fake_rac::program_path(), rac_dir / "rac");
  const std::string mailed = "mail to " + kStored12 + "@pg-7.corp.local:5432/ and " + kStored32 + "@pg-7.corp.local:5432/ failed";
  const Json rules = {{{"has", {"agent", "version"}}, {"stderr", mailed + "\n"}, {"exit", 1}},
                      {{"has", Json::array()}, {"stderr", urls_text({kStored12, kStored32, kUnstored}) + "\n"}, {"exit", 1}}};
  std::ofstream(rac_dir / "rac-script.json") << Json{{"rules", rules}}.dump();
  return rac_dir / "rac";
}

TEST(CollectorUrlPassword, ARacFailuresUrlKeepsItsHostWithThePasswordHidden) {
  qel_platform::testing::TempDir dir("qel-executor-url-");
  const auto data = dir.path() / "local" / "com.qel.desktop";
  fs::create_directories(data);
  const auto rac = failing_rac(dir.path());
  put_profile(data / "qel.db", {{"commit_state", "committed"},
                                {"cluster_address", "srv:1545"},
                                {"rac_path", rac.string()},
                                {"infobases", {{{"id", "ib-a"}, {"name", "buh"}}}}});
  qel_keyring::MachineKeyringStore secrets(data / "secrets.dat", {.key_dir = dir.path() / "machine" / "qel"});
  ASSERT_TRUE(secrets.set("com.qel.local.cluster", "adm", kStored12).has_value());
  ASSERT_TRUE(secrets.set("com.qel.local.db", "reader", kStored32).has_value());
  {
    auto store = qel_metrics_store::MetricsStore::open(data / "metrics.sqlite", {}, qel_platform::system_clock());
    ASSERT_TRUE(store.has_value());
    const auto now = qel_platform::unix_seconds(*qel_platform::system_clock());
    ASSERT_TRUE(store->meta_set("measure_until", std::to_string(now + 3600)).has_value());
  }
  auto child = testing::spawn_collector(testing::collector_environment(dir.path()));
  ASSERT_TRUE(child.has_value());
  std::string log;
  while (log.find("rac poll failed") == std::string::npos || log.find("rac agent version failed") == std::string::npos) {
    auto line = child->read_stderr_line();
    if (!line || !*line) break;
    log += **line + "\n";
  }
  ASSERT_EQ(::kill(static_cast<pid_t>(child->id()), SIGTERM), 0);
  const auto rest = child->read_all_output();
  ASSERT_TRUE(child->wait().has_value());
  if (rest) log += rest->err;
  ASSERT_NE(log.find("rac poll failed"), std::string::npos) << log;
  EXPECT_NE(log.find(fmt::format("mail to {0}@pg-7.corp.local:5432/ and {0}@pg-7.corp.local:5432/ failed", "[скрыто: секрет]")),
            std::string::npos)
      << log;
  std::string files;
  for (const auto& entry : fs::recursive_directory_iterator(data)) {
    if (!entry.is_regular_file() || entry.path().extension() == ".dat" || entry.path().filename().string().starts_with("metrics")) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files += std::string(std::istreambuf_iterator<char>(in), {}) + "\n";
  }
  expect_hidden(log + files, {kStored12, kStored32, kUnstored});
}

}  // namespace
}  // namespace qel_executor::main::url_password
