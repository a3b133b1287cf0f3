// Reading the "1d-er" volume answer, the profile fingerprint and what the
// remote disk task keeps in the metrics store.
#include <gtest/gtest.h>

#include <filesystem>

#include "qel_base/sha256.hpp"
#include "qel_executor/collector/remote_disk/remote_disk.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_platform/process.hpp"
#include "qel_platform/testing/fake_clock.hpp"

namespace qel_executor::collector::remote_disk {
namespace {

namespace fs = std::filesystem;

TEST(RemoteDiskAnswers, PathDisk) {
  // The bytes come back in MiB: 1073741824 / 1048576 = 1024. The drive letter alone goes into the
  // key, while the mountpoint keeps its full spelling.
  const auto c = parse_path_disk(Json{{"mountpoint", "C:\\"}, {"free_bytes", 1073741824}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->key, "disk.1c_C.free");
  EXPECT_EQ(c->free_mb, 1024.0);
  // An absent total stays empty instead of turning into zero, so a reader can tell "not known"
  // from "no space".
  EXPECT_FALSE(c->total_mb);
  EXPECT_EQ(c->mountpoint, "C:\\");
  // A mountpoint that is just a separator has no letter to name it, so the key says "root". Zero
  // free bytes is a valid answer, and 2097152 / 1048576 gives the total of 2.
  const auto root = parse_path_disk(Json{{"mountpoint", "\\"}, {"free_bytes", 0}, {"total_bytes", 2097152}});
  ASSERT_TRUE(root);
  EXPECT_EQ(root->key, "disk.1c_root.free");
  EXPECT_EQ(root->total_mb, 2.0);
  // Each of these gives no result at all: a colon after the slash, a negative count, a fractional
  // count, no mountpoint, and an array in place of an object.
  for (const Json& bad : {Json{{"mountpoint", "/:"}, {"free_bytes", 1}}, Json{{"mountpoint", "/"}, {"free_bytes", -1}},
                          Json{{"mountpoint", "/"}, {"free_bytes", 1.5}}, Json{{"free_bytes", 1}}, Json::array()}) {
    EXPECT_FALSE(parse_path_disk(bad)) << bad.dump();
  }
  // A total of the wrong type costs only the total; the free space still parses, or the arrow
  // would have nothing to read.
  EXPECT_FALSE(parse_path_disk(Json{{"mountpoint", "/"}, {"free_bytes", 1}, {"total_bytes", "x"}})->total_mb);
}

TEST(RemoteDiskAnswers, Fingerprint) {
  const Json extra{{"b", 1}, {"a", Json{{"z", true}, {"y", nullptr}}}};
  const auto first = profile_fingerprint("t", extra);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 64u);
  // The same content with its keys written in another order, at both depths, must give the same
  // fingerprint. Otherwise a mere rewrite of the profile would look like a change.
  EXPECT_EQ(*first, *profile_fingerprint("t", Json::parse(R"({"a":{"y":null,"z":true},"b":1})")));
  EXPECT_NE(*first, *profile_fingerprint("u", extra));
  EXPECT_NE(*first, *profile_fingerprint("t", Json{{"b", 2}}));
  // The digest of the compact text ["t",{}].
  EXPECT_EQ(*profile_fingerprint("t", Json::object()),
            qel_base::sha256::hex_digest(std::string_view(R"(["t",{}])")));
}

// Gives each test a store path of its own. The process id and the test name are both in the folder
// name, so parallel runs do not meet in one database.
class SavedTargets : public ::testing::Test {
 protected:
  SavedTargets() {
    dir_ = fs::temp_directory_path() / ("qel-rdisk-" + std::to_string(qel_platform::process::current_process_id()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers and creates nothing: the tests depend on the store being absent until they
    // open it.
    fs::remove_all(dir_);
  }
  ~SavedTargets() override { fs::remove_all(dir_); }
  fs::path path() const { return dir_ / "metrics.sqlite"; }
  qel_metrics_store::MetricsStore open() { return *qel_metrics_store::MetricsStore::open(path(), {}, clock); }

  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  fs::path dir_;
};

TEST_F(SavedTargets, RestoredOnlyForTheSameProfile) {
  EXPECT_FALSE(restore_target(path(), "f1", clock));
  // Looking for a saved target must not create the store as a side effect.
  EXPECT_FALSE(fs::exists(path()));
  {
    // The inner scope closes this handle before restore_target opens the file by itself.
    auto store = open();
    // Restoring takes two lookups: this entry names the current series key, and the target is
    // stored under a prefix followed by that key.
    ASSERT_TRUE(store.meta_set("techlog.disk.current", "disk.1c_D.free"));
    ASSERT_TRUE(store.meta_set("techlog.disk.target.disk.1c_D.free",
                               R"({"path":"D:\\logs","history_hours":48,"profile_fingerprint":"f1","since":1})"));
  }
  EXPECT_EQ(restore_target(path(), "f1", clock), (SavedTarget{"D:\\logs", 48}));
  EXPECT_FALSE(restore_target(path(), "f2", clock));
  {
    auto store = open();
    // A negative history is dropped as unknown while the path survives. The record also lacks
    // "since", which restoring does not need.
    ASSERT_TRUE(store.meta_set("techlog.disk.target.disk.1c_D.free", R"({"path":"D:\\logs","history_hours":-1,"profile_fingerprint":"f1"})"));
  }
  EXPECT_EQ(restore_target(path(), "f1", clock), (SavedTarget{"D:\\logs", std::nullopt}));
}

TEST_F(SavedTargets, LogcfgEventsKeptOnlyWithALogcfgPath) {
  remember_logcfg_events(path(), Json{{"logcfg_path", "C:\\logcfg.xml"}, {"techlog_events", Json::array({"EXCP"})}}, clock);
  EXPECT_FALSE(fs::exists(path()));
  // Creates the store; the temporary handle closes at the end of the statement.
  open();
  remember_logcfg_events(path(), Json{{"logcfg_path", "C:\\logcfg.xml"}, {"techlog_events", Json::array({"EXCP", "DBMSSQL"})}}, clock);
  EXPECT_EQ(*open().meta_get("techlog.logcfg.events"), R"(["EXCP","DBMSSQL"])");
  // A path of blanks counts as no path, and the events kept earlier are removed so that they do
  // not outlive the setting they came from.
  remember_logcfg_events(path(), Json{{"logcfg_path", "  "}, {"techlog_events", Json::array({"EXCP"})}}, clock);
  // The star unwraps the read, which succeeded; what is empty is the value inside it.
  EXPECT_FALSE(*open().meta_get("techlog.logcfg.events"));
}

}  // namespace
}  // namespace qel_executor::collector::remote_disk
