#include <gtest/gtest.h>

#include <map>
#include <set>

#include "file_testing.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "rolling.hpp"

namespace qel_observability::file {
namespace {

namespace fs = std::filesystem;
using qel_platform::testing::FakeClock;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t kMar7 = 1741305600;  // 2025-03-07T00:00:00Z
constexpr std::int64_t kDay = 86400;

class Rolling : public ::testing::Test {
 protected:
  fs::path dir() const { return tmp_.path() / "logs"; }

  // Creation times by file name; a file missing from the map has none.
  detail::CreationTime fake_creation() {
    return [this](const fs::path& p) -> std::optional<detail::FileTime> {
      const auto it = created_.find(p.filename().string());
      if (it == created_.end()) return std::nullopt;
      return detail::FileTime{std::chrono::seconds{it->second}};
    };
  }

  std::unique_ptr<LineSink> build(std::uint64_t max_files, std::string prefix = "client") {
    return detail::build_rolling_appender({.directory = dir(), .file_prefix = std::move(prefix), .max_files = max_files},
                                          clock_, [this](std::string_view t) { errors_ += t; }, fake_creation());
  }

  void old_file(const std::string& name, std::int64_t created) {
    write_file(dir() / name, "old\n");
    created_[name] = created;
  }

  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir())) out.insert(e.path().filename().string());
    return out;
  }

  TempDir tmp_;
  std::shared_ptr<FakeClock> clock_ =
      std::make_shared<FakeClock>(std::chrono::system_clock::time_point{std::chrono::seconds{kMar7 + 3600}});
  std::map<std::string, std::int64_t> created_;
  std::string errors_;
};

TEST_F(Rolling, CreatesTheFolderAndAppendsLinesAsGiven) {
  write_file(dir() / "client.2025-03-07.log", "earlier\n");
  auto appender = build(7);
  ASSERT_NE(appender, nullptr) << errors_;
  appender->write("{\"a\":1}\n");
  appender->write("{\"b\":2}\n");
  EXPECT_EQ(read_file(dir() / "client.2025-03-07.log"), "earlier\n{\"a\":1}\n{\"b\":2}\n");
  EXPECT_EQ(errors_, "");
}

TEST_F(Rolling, SwitchesFileAtUtcMidnightAndLeavesYesterdaysAlone) {
  clock_->set_unix_seconds(kMar7 - 1);  // 2025-03-06T23:59:59Z
  auto appender = build(7);
  ASSERT_NE(appender, nullptr);
  appender->write("before\n");
  clock_->advance(std::chrono::seconds{1});
  appender->write("after\n");
  clock_->advance(std::chrono::hours{23});
  appender->write("same day\n");
  EXPECT_EQ(read_file(dir() / "client.2025-03-06.log"), "before\n");
  EXPECT_EQ(read_file(dir() / "client.2025-03-07.log"), "after\nsame day\n");
  // A day without lines gets no file.
  clock_->advance(std::chrono::hours{48});
  appender->write("later\n");
  EXPECT_EQ(names(), (std::set<std::string>{"client.2025-03-06.log", "client.2025-03-07.log", "client.2025-03-09.log"}));
}

TEST_F(Rolling, TwoWritersOfOnePrefixAppendToTheSameFile) {
  auto first = build(0);
  auto second = build(0);
  first->write("one\n");
  second->write("two\n");
  first->write("three\n");
  EXPECT_EQ(read_file(dir() / "client.2025-03-07.log"), "one\ntwo\nthree\n");
}

struct PruneCase {
  const char* name;
  std::uint64_t max_files;
  bool today_present;
  std::set<std::string> deleted;
};

class Pruning : public Rolling, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Pruning, DeletesTheOldestByCreationTime) {
  const auto& c = GetParam();
  // Creation order differs from name order: client.2025-02-27 is the oldest.
  const std::vector<std::pair<std::string, std::int64_t>> client{
      {"client.2025-02-28.log", 20}, {"client.2025-02-27.log", 10}, {"client.2025-03-01.log", 30},
      {"client.2025-03-02.log", 40}, {"client.2025-03-03.log", 50}, {"client.2025-03-04.log", 60},
      {"client.2025-03-05.log", 70}, {"client.2025-03-06.log", 80}};
  for (std::size_t i = 0; i < client.size(); ++i) {
    if (c.today_present && i == 0) {
      old_file("client.2025-03-07.log", 90);
      continue;
    }
    old_file(client[i].first, client[i].second);
  }
  old_file("collector.2025-01-01.log", 1);
  old_file("client.no-birth-time.log", 0);
  created_.erase("client.no-birth-time.log");
  fs::create_directories(dir() / "client.folder.log");
  created_["client.folder.log"] = 0;
  fs::create_symlink(dir() / "collector.2025-01-01.log", dir() / "client.link.log");
  created_["client.link.log"] = 0;
  const auto before = names();

  auto appender = build(c.max_files);
  ASSERT_NE(appender, nullptr) << errors_;

  std::set<std::string> expected = before;
  for (const auto& name : c.deleted) expected.erase(name);
  expected.insert("client.2025-03-07.log");
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(errors_, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, Pruning,
    ::testing::Values(PruneCase{"EightEarlier", 7, false, {"client.2025-02-27.log", "client.2025-02-28.log"}},
                      PruneCase{"TodayAmongEight", 7, true, {"client.2025-02-27.log", "client.2025-03-01.log"}},
                      PruneCase{"NoPruning", 0, false, {}},
                      PruneCase{"FewerThanMax", 20, false, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rolling, PrunesAgainAtRollover) {
  auto appender = build(2);
  clock_->set_unix_seconds(kMar7 + kDay);
  created_["client.2025-03-07.log"] = kMar7;
  appender->write("next day\n");
  clock_->set_unix_seconds(kMar7 + 2 * kDay);
  created_["client.2025-03-08.log"] = kMar7 + kDay;
  appender->write("third day\n");
  EXPECT_EQ(names(), (std::set<std::string>{"client.2025-03-08.log", "client.2025-03-09.log"}));
}

TEST_F(Rolling, UnopenableDayFileWritesOneErrorLine) {
  fs::create_directories(tmp_.path());
  write_file(dir(), "a regular file named logs");
  EXPECT_EQ(build(7), nullptr);
  EXPECT_TRUE(errors_.starts_with("qel_observability::file: failed to build rolling appender at " + dir().string() +
                                  ": "))
      << errors_;
  EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1);
}

TEST_F(Rolling, UncreatableFolderWritesOneErrorLine) {
  write_file(tmp_.path() / "blocker", "x");
  auto appender = detail::build_rolling_appender({.directory = tmp_.path() / "blocker" / "logs", .file_prefix = "client"},
                                                 clock_, [this](std::string_view t) { errors_ += t; }, fake_creation());
  EXPECT_EQ(appender, nullptr);
  EXPECT_TRUE(errors_.starts_with("qel_observability::file: failed to create log dir " +
                                  (tmp_.path() / "blocker" / "logs").string() + ": "))
      << errors_;
  EXPECT_EQ(std::count(errors_.begin(), errors_.end(), '\n'), 1);
}

TEST(CreationTime, ReadsTheBirthTimeOfARealFile) {
  TempDir tmp;
  write_file(tmp.path() / "f.log");
  const auto created = detail::creation_time(tmp.path() / "f.log");
  if (!created) GTEST_SKIP() << "file system keeps no birth times";
  EXPECT_LE(*created, std::chrono::system_clock::now());
  EXPECT_EQ(detail::creation_time(tmp.path() / "missing.log"), std::nullopt);
}

}  // namespace
}  // namespace qel_observability::file
