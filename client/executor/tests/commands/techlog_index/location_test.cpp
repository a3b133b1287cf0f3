// Where the index lies, how two places compare, which folders a move may
// go to and whether the volume has room: tables of cases per path rules.
#include <gtest/gtest.h>

#include "commands/techlog_index/rig.hpp"

namespace qel_executor::testing {
namespace {

using techlog_index::PathRules;

TEST(IndexLocation, FromTheProfileOrTheDefaultPlace) {
  Harness h;
  // The path rules are handed in as a value, so the Windows cases run on every platform.
  const techlog_index::Place windows{.rules = PathRules::Windows, .default_index = Path("C:/data/techlog/techlog.duckdb")};
  auto found = [&](const techlog_index::Place& place) { return h.run(techlog_index::index_path(*h.db, place)); };
  // Without a profile the default place is not used, although one is given: a missing profile is
  // an error, an unset path is not.
  EXPECT_EQ(found(windows).error().code, "no_profile");
  struct Case {
    Value stored;
    std::string path;  // empty: refused as not absolute
  };
  // Three kinds of stored value: a full path is taken with outer spaces and tabs cut off; a blank
  // text, a number or null counts as unset and gives the default; anything incomplete is refused.
  // `\idx` lacks a drive and `D:techlog.duckdb` depends on the drive's current folder, so neither
  // names one fixed place under Windows rules.
  const std::vector<Case> cases = {
      {" D:\\idx\\techlog.duckdb\t", "D:\\idx\\techlog.duckdb"},
      {"   ", "C:/data/techlog/techlog.duckdb"},
      {5, "C:/data/techlog/techlog.duckdb"},
      {nullptr, "C:/data/techlog/techlog.duckdb"},
      {"\\\\srv\\share\\techlog.duckdb", "\\\\srv\\share\\techlog.duckdb"},
      {"techlog.duckdb", ""},
      {"\\idx\\techlog.duckdb", ""},
      {"D:techlog.duckdb", ""},
      {"/srv/idx/techlog.duckdb", ""},
  };
  for (const auto& c : cases) {
    h.put_profile({{"index_db_path", c.stored}});
    const auto result = found(windows);
    if (c.path.empty()) {
      EXPECT_EQ(result.error(), (techlog_index::CommandRefusal{"current_unknown", "в профиле записан неполный путь индекса — где он лежит, не понять"}))
          << c.stored.dump();
    } else {
      EXPECT_EQ(result.value(), Path(c.path)) << c.stored.dump();
    }
  }
  h.put_profile({{"index_db_path", "/srv/idx/techlog.duckdb"}});
  EXPECT_EQ(found({.rules = PathRules::Posix, .default_index = std::nullopt}).value(), Path("/srv/idx/techlog.duckdb"));
  // An empty profile and no default leave nothing to fall back on, so this is an error and not an
  // empty path.
  h.put_profile(Value::object());
  EXPECT_EQ(found({.rules = PathRules::Posix, .default_index = std::nullopt}).error().message,
            "каталог данных программы не определился — где лежит индекс, не понять");
}

TEST(IndexLocation, PlacesCompareWithoutCaseAndSlashesOnlyOnWindows) {
  // Keys serve for comparison only: under Windows rules they are lower case with backslashes, and
  // the next check shows that this covers Cyrillic letters too. Under Posix rules `Idx` and `idx`
  // stay two places.
  EXPECT_EQ(techlog_index::path_key("D:/Data/TechLog.duckdb", PathRules::Windows),
            techlog_index::path_key("d:\\data\\techlog.duckdb", PathRules::Windows));
  EXPECT_EQ(techlog_index::path_key("D:\\Данные\\x", PathRules::Windows), "d:\\данные\\x");
  EXPECT_NE(techlog_index::path_key("/data/Idx/techlog.duckdb", PathRules::Posix),
            techlog_index::path_key("/data/idx/techlog.duckdb", PathRules::Posix));
  // The byte 0xFF never occurs in UTF-8; it becomes the replacement character, so the text is
  // valid whatever the file name holds.
  EXPECT_EQ(techlog_index::path_text(Path(std::string("/a\xff"))), "/a\uFFFD");
}

TEST(IndexLocation, MoveFolderRules) {
  struct Case {
    PathRules rules;
    std::string text;
    std::string result;  // the accepted folder, or the refusal's text
  };
  const std::string drive = "нужна папка на диске этого компьютера с буквой диска, например E:\\qel; сетевая папка не годится";
  const std::string dots = "в пути нельзя использовать переход «..»";
  const std::string root = "укажите папку, не корень диска";
  // Cut to fit the limit exactly: `E:\` is 3 characters, so `substr(3)` adds 1,021 and makes
  // 1,024, which is accepted, while `substr(2)` adds 1,022 and makes 1,025, which is refused.
  const std::string length(1024, 'a');
  // The near misses matter most. `..` is refused only as a whole path part, so `/data/..x` passes;
  // `/run` is a system folder but `/runner` is not; and a doubled leading slash hides neither the
  // root nor `/proc`. An accepted folder keeps its slashes and case and loses only the outer
  // spaces.
  const std::vector<Case> cases = {
      {PathRules::Windows, "  e:/idx ", "E:/idx"},
      {PathRules::Windows, "E:\\", root},
      {PathRules::Windows, "E:/", root},
      {PathRules::Windows, "\\\\server\\share\\idx", drive},
      {PathRules::Windows, "idx", drive},
      {PathRules::Windows, "E:\\a\\..\\b", dots},
      {PathRules::Windows, "E:\\a\tb", "в пути есть управляющие знаки"},
      {PathRules::Windows, "E:\\" + length.substr(3), "E:\\" + length.substr(3)},
      {PathRules::Windows, "E:\\" + length.substr(2), "путь длиннее 1024 знаков"},
      {PathRules::Windows, " ", "папка не указана"},
      {PathRules::Posix, "/data/Idx", "/data/Idx"},
      {PathRules::Posix, "data/idx", "путь должен быть полным, от корня диска"},
      {PathRules::Posix, "//", root},
      {PathRules::Posix, "/data/../etc", dots},
      {PathRules::Posix, "/data/..x", "/data/..x"},
      {PathRules::Posix, "//proc/x", "это системная папка — выберите папку на диске с данными"},
      {PathRules::Posix, "/run", "это системная папка — выберите папку на диске с данными"},
      {PathRules::Posix, "/runner/idx", "/runner/idx"},
  };
  for (const auto& c : cases) {
    const auto checked = techlog_index::check_folder(c.text, c.rules);
    // One field holds either outcome, so an accepted folder that should have been refused fails
    // here with the folder shown in place of the message.
    EXPECT_EQ(checked ? *checked : checked.error().message, c.result) << c.text;
    if (!checked) {
      EXPECT_EQ(checked.error().code, "invalid_path") << c.text;
    }
  }
}

TEST(IndexLocation, RoomForTheIndexAndAMargin) {
  constexpr std::uint64_t kGiB = 1'073'741'824;
  constexpr std::uint64_t kMiB = 1'048'576;
  // The limit itself is enough, and one byte less is not. 10 GiB asks for 11, a tenth on top; 100
  // MiB asks for 356, which is 256 on top; an empty index still asks for 256 MiB.
  EXPECT_FALSE(techlog_index::check_free_space(11 * kGiB, 10 * kGiB));
  // Both figures read 11.0 because the missing byte is lost when rounding to one decimal.
  EXPECT_EQ(techlog_index::check_free_space(11 * kGiB - 1, 10 * kGiB)->message,
            "на томе выбранной папки свободно 11.0 ГБ, а нужно не меньше 11.0 ГБ");
  EXPECT_FALSE(techlog_index::check_free_space(356 * kMiB, 100 * kMiB));
  EXPECT_EQ(techlog_index::check_free_space(356 * kMiB - 1, 100 * kMiB)->code, "no_space");
  EXPECT_FALSE(techlog_index::check_free_space(256 * kMiB, 0));
  // Unknown space is refused even for an index of no bytes, under a code of its own.
  EXPECT_EQ(techlog_index::check_free_space(std::nullopt, 0)->code, "space_unknown");
}

TEST(IndexLocation, TheVolumeOfTheLongestLeadingMountPoint) {
  // `/data` is listed twice on purpose: the later entry wins, as a later mount covers an earlier
  // one. `/datax` checks that a mount point matches by whole path parts and not by letters.
  const std::vector<qel_platform::MountedVolume> volumes = {
      {"/", 1, 10}, {"/data", 2, 20}, {"/data/deep", 3, 30}, {"/data", 4, 40}, {"/datax", 5, 50}};
  EXPECT_EQ(techlog_index::volume_space("/data/idx", volumes), (techlog_index::VolumeSpace{4, 40}));
  EXPECT_EQ(techlog_index::volume_space("/data/deep/", volumes), (techlog_index::VolumeSpace{3, 30}));
  // `/datay` begins with the letters of `/data` but is not inside it, so only the root volume is
  // left.
  EXPECT_EQ(techlog_index::volume_space("/datay/x", volumes), (techlog_index::VolumeSpace{1, 10}));
  // With no root in the list nothing contains `/x`, and the answer is empty rather than a wrong
  // volume.
  EXPECT_EQ(techlog_index::volume_space("/x", std::vector<qel_platform::MountedVolume>{{"/data", 2, 20}}), std::nullopt);
}

}  // namespace
}  // namespace qel_executor::testing
