/*
 * Checks how the running executor decides whether to replace itself with the program found in a
 * given folder. The fixture writes small shell scripts as both programs, so the candidate is
 * really run and its output read as a version. Each test then compares the decision and, where it
 * matters, the content of the running image, which may change only on Replace.
 */
#include "qel_executor/collector/self_update.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"

namespace qel_executor::collector::update {
namespace {

namespace fs = std::filesystem;
using qel_platform::testing::TempDir;
// A fixed current time, passed in as now, so the stop request below can be placed exactly ahead of
// it.
constexpr std::int64_t kNow = 1'800'000'000;

TEST(SelfUpdateVersionTest, LastWordOfTheFirstLine) {
  struct Case {
    std::string out;
    std::optional<std::string> version;
  };
  // Blank lines before the first text are passed over, and surrounding spaces and line ends are
  // dropped. The last word must itself read as a version: a leading "v" or a closing ")" gives no
  // version rather than a repaired one.
  const Case cases[] = {
      {"0.3.9\n", "0.3.9"},
      {"\r\n  qel-executor 0.3.9  \r\nmore\r\n", "0.3.9"},
      {"0.4.0-beta.1\n", "0.4.0-beta.1"},
      {"", std::nullopt},
      {"v0.3.9\n", std::nullopt},
      {"qel-executor 0.3.9 )\n", std::nullopt},
      {"\n\n", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.out), c.version) << c.out;
}

// A program folder whose executor is a script, beside a staged copy that
// plays the running image.
class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(program_dir());
    fs::create_directories(dir_.path() / "collector");
    write_executable(own_image(), "#!/bin/sh\necho old\n");
  }

  fs::path program_dir() const { return dir_.path() / "program"; }
  fs::path own_image() const { return dir_.path() / "collector" / "qel-executor"; }
  fs::path store_path() const { return dir_.path() / "metrics.sqlite"; }

  static void write_executable(const fs::path& path, const std::string& text, mode_t mode = 0755) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its mode is changed and before anything runs it. Setting the mode separately also keeps the
    // umask from altering it.
    std::ofstream(path, std::ios::binary) << text;
    ::chmod(path.c_str(), mode);
  }

  void source_prints(const std::string& line, const std::string& name = "qel-executor") {
    // The text stands between single quotes in the script, so it must not contain one itself.
    write_executable(program_dir() / name, "#!/bin/sh\necho '" + line + "'\n");
  }

  SelfUpdateDecision decide(std::string own_version = "0.3.9", bool with_store = false) {
    return self_update_from_program_dir({.own_image = own_image(),
                                         .own_version = std::move(own_version),
                                         .program_dir = program_dir(),
                                         .store_path = with_store ? std::optional(store_path()) : std::nullopt,
                                         .now = kNow});
  }

  std::string own_image_text() const {
    std::ifstream in(own_image());
    return {std::istreambuf_iterator<char>(in), {}};
  }

  TempDir dir_;
};

TEST_F(SelfUpdateTest, NoSourceCases) {
  // No program folder is given here; the next two checks use an empty folder and one where the
  // program's name belongs to a directory.
  EXPECT_EQ(self_update_from_program_dir({.own_image = own_image(), .own_version = "0.3.9"}), SelfUpdateDecision::NoSource);
  EXPECT_EQ(decide(), SelfUpdateDecision::NoSource) << "empty program folder";
  fs::create_directories(program_dir() / "qel-executor");
  EXPECT_EQ(decide(), SelfUpdateDecision::NoSource) << "a folder is no program";
}

TEST_F(SelfUpdateTest, VersionDecisions) {
  struct Case {
    std::string own;
    std::string printed;
    SelfUpdateDecision decision;
  };
  const Case cases[] = {
      {"0.3.9", "0.3.10", SelfUpdateDecision::Replace},
      {"0.3.8", "0.3.8.0", SelfUpdateDecision::UpToDate},
      {"0.3.9", "0.3.8", SelfUpdateDecision::UpToDate},
      {"0.3.9", "qel-executor 0.4.0-beta.1", SelfUpdateDecision::Replace},
      {"0.3.9", "v0.4.0", SelfUpdateDecision::VersionUnknown},
  };
  for (const auto& c : cases) {
    // A Replace row overwrites the image, so the old script is put back before each row.
    write_executable(own_image(), "#!/bin/sh\necho old\n");
    fs::remove_all(program_dir() / "bin");
    source_prints(c.printed, "bin/qel-executor");  // the "bin" folder is looked in too
    EXPECT_EQ(decide(c.own), c.decision) << c.own << " vs " << c.printed;
  }
}

TEST_F(SelfUpdateTest, ReplaceCopiesOverTheImageAndNotesTheMoment) {
  source_prints("0.4.0");
  ASSERT_EQ(decide("0.3.9", true), SelfUpdateDecision::Replace);
  EXPECT_NE(own_image_text().find("0.4.0"), std::string::npos);
  auto store = qel_metrics_store::MetricsStore::open(store_path(), {}, std::make_shared<qel_platform::testing::FakeClock>());
  ASSERT_TRUE(store.has_value());
  // Up to five moments are asked for, so a second note about the same update would be seen.
  auto moments = qel_metrics_store::moments::latest_of_kind(*store, "service_update", 5);
  ASSERT_TRUE(moments.has_value());
  ASSERT_EQ(moments->size(), 1u);
  EXPECT_EQ(moments->front().moment.title, "Служба непрерывной записи переселилась сама: 0.3.9 → 0.4.0");
}

TEST_F(SelfUpdateTest, RefusesWhatOthersCouldHaveWritten) {
  // Mode 0775 lets the group write the file. The printed 9.9.9 would otherwise win, so the refusal
  // comes from the permissions and not from the version.
  write_executable(program_dir() / "qel-executor", "#!/bin/sh\necho 9.9.9\n", 0775);
  EXPECT_EQ(decide(), SelfUpdateDecision::NoSource);
  EXPECT_EQ(own_image_text(), "#!/bin/sh\necho old\n");
}

TEST_F(SelfUpdateTest, FailingQuestionsLeaveTheImageAlone) {
  // The script fails and prints nothing, so there is no version to compare and the image stays.
  write_executable(program_dir() / "qel-executor", "#!/bin/sh\nexit 2\n");
  EXPECT_EQ(decide(), SelfUpdateDecision::VersionUnknown);
  EXPECT_EQ(own_image_text(), "#!/bin/sh\necho old\n");
}

TEST_F(SelfUpdateTest, SameBinaryAndStopRequest) {
  source_prints("9.9.9");
  // The extra "." spells the path differently, but it still names the same file. That decides the
  // matter although 9.9.9 is newer than 0.3.9.
  EXPECT_EQ(self_update_from_program_dir({.own_image = program_dir() / "." / "qel-executor",
                                          .own_version = "0.3.9",
                                          .program_dir = program_dir(),
                                          .now = kNow}),
            SelfUpdateDecision::SameBinary);
  {
    // The block closes this store before the decision opens the same file.
    auto store =
        qel_metrics_store::MetricsStore::open(store_path(), {}, std::make_shared<qel_platform::testing::FakeClock>());
    ASSERT_TRUE(store.has_value());
    // The request runs until 60 s after kNow, so it is still in force when the decision is made.
    ASSERT_TRUE(store->meta_set("service_stop_until", std::to_string(kNow + 60)).has_value());
  }
  // The stop request outranks the newer 9.9.9 and nothing is copied. It is read from the store, so
  // the store path has to be passed here.
  EXPECT_EQ(decide("0.3.9", true), SelfUpdateDecision::StandAside);
  EXPECT_EQ(own_image_text(), "#!/bin/sh\necho old\n");
}

}  // namespace
}  // namespace qel_executor::collector::update
