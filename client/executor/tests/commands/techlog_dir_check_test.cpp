// The technological-log directory checks and the disk choice, as tables of
// paths per server system.
#include <gtest/gtest.h>

#include "qel_executor/commands/techlog_dir.hpp"

namespace qel_executor::commands::techlog_dir {
namespace {

// The capital letter and the trailing space are deliberate: the system name must be recognised
// regardless of case and surrounding spaces.
const Value kWindows{{"server_os", "Windows "}};
const Value kLinux{{"server_os", "linux"}};
// With no system named, absolute paths of both kinds are accepted, so the same table can hold D:\x
// and /var/x under it.
const Value kUnset = Value::object();

constexpr std::string_view kAbs = "путь должен быть абсолютным для операционной системы сервера";
constexpr std::string_view kRoot = "укажите подкаталог, не корень диска";
constexpr std::string_view kConf =
    "это каталог настроек платформы 1С (conf), в нём лежит logcfg.xml, а не журнал — укажите каталог из атрибута "
    "location в logcfg.xml";
constexpr std::string_view kNoOs = "в профиле не указан вид операционной системы сервера — нечем проверить, абсолютный ли путь";
constexpr std::string_view kLocal = "Выберите каталог на локальном диске сервера 1С, например D:\\1c-qel\\techlog.";
constexpr std::string_view kName = "В пути журнала есть недопустимое имя или символы Windows; исправьте путь.";
constexpr std::string_view kDotDot = "В пути журнала нельзя использовать переход '..'; укажите полный путь.";
constexpr std::string_view kPass = "";

// level2 is the answer expected from check_absolute_for_server and level3 the one from
// check_techlog_dir, which adds rules for network paths, names and '..'. Where level 2 refuses,
// level 3 gives the same text.
struct Case {
  const Value* extra;
  std::string path;
  std::string_view level2;  // empty: passes
  std::string_view level3;  // empty: passes
};

TEST(TechlogDirCheck, LevelsTwoAndThreeBySystem) {
  // "C:" and "C:1c" have no separator after the colon, so they depend on the drive's current
  // directory and are not absolute. Reserved device names count even with an extension, as in
  // con.txt, but COM10 and LPT0 are ordinary names. A '..' part gets the name text under Windows
  // and its own text under Linux or an unset system. With the system unset, "//srv" passes while
  // \\srv\share is a share root.
  const std::vector<Case> cases = {
      {&kWindows, "  D:\\1c\\techlog  ", kPass, kPass},
      {&kWindows, "C:\\", kRoot, kRoot},
      {&kWindows, "C:/", kRoot, kRoot},
      {&kWindows, "\\\\srv\\share\\", kRoot, kRoot},
      {&kWindows, "C:", kAbs, kAbs},
      {&kWindows, "C:1c", kAbs, kAbs},
      {&kWindows, "1c\\techlog", kAbs, kAbs},
      {&kWindows, "\\\\srv", kAbs, kAbs},
      {&kWindows, "\\/srv\\share\\x", kAbs, kAbs},
      {&kWindows, "D:\\1C\\conf\\", kConf, kConf},
      {&kWindows, "D:\\1c\\CONF", kConf, kConf},
      {&kWindows, "D:\\conf.d", kPass, kPass},
      {&kWindows, "\\\\srv\\logs\\tj", kPass, kLocal},
      {&kWindows, "D:\\logs\\con.txt", kPass, kName},
      {&kWindows, "D:\\LPT1", kPass, kName},
      {&kWindows, "D:\\a.\\b", kPass, kName},
      {&kWindows, "D:\\a \\b", kPass, kName},
      {&kWindows, "D:\\..\\x", kPass, kName},
      {&kWindows, "D:\\a:b", kPass, kName},
      {&kWindows, "D:\\a|b", kPass, kName},
      {&kWindows, "D:\\COM10", kPass, kPass},
      {&kWindows, "D:\\LPT0", kPass, kPass},
      {&kWindows, "D:\\a\\\\b", kPass, kPass},
      {&kLinux, "/", kRoot, kRoot},
      {&kLinux, "//", kRoot, kRoot},
      {&kLinux, "var/log", kAbs, kAbs},
      {&kLinux, "D:\\logs", kAbs, kAbs},
      {&kLinux, "/opt/1cv8/conf", kConf, kConf},
      {&kLinux, "/var/../etc", kPass, kDotDot},
      {&kLinux, "/var/..x", kPass, kPass},
      {&kUnset, "D:\\x", kPass, kPass},
      {&kUnset, "/var/x", kPass, kPass},
      {&kUnset, "\\\\srv\\share", kRoot, kRoot},
      {&kUnset, "//srv", kPass, kPass},
      {&kUnset, "x", kAbs, kAbs},
      {&kUnset, "\\\\srv\\share\\x", kPass, kLocal},
      {&kUnset, "/var/../x", kPass, kDotDot},
      {&kUnset, "D:\\nul", kPass, kName},
  };
  for (const auto& c : cases) {
    // Both levels are compared with the trimmed text: "  D:\1c\techlog  " must come back without
    // its spaces. Level 2 is given the normalized path, while level 3 gets the raw one and has to
    // normalize it itself.
    const auto normalized = normalize_dir_text(c.path);
    ASSERT_TRUE(normalized) << c.path;
    const auto level2 = check_absolute_for_server(*normalized, *c.extra);
    if (c.level2.empty()) {
      EXPECT_EQ(level2, *normalized) << c.path;
    } else {
      // Level 2 fails with a code and a message, level 3 with the message alone, so the two need
      // different expected values.
      EXPECT_EQ(level2, std::unexpected(DirRejection{"invalid_path", std::string(c.level2)})) << c.path;
    }
    const auto level3 = check_techlog_dir(c.path, *c.extra);
    if (c.level3.empty()) {
      EXPECT_EQ(level3, *normalized) << c.path;
    } else {
      EXPECT_EQ(level3, std::unexpected(std::string(c.level3))) << c.path;
    }
  }
}

TEST(TechlogDirCheck, AnUnknownSystemRefusesEveryPath) {
  // A system that is named but not recognised, or is not a string, refuses even a path that is
  // absolute somewhere. That differs from a missing or blank name, which counts as unset and
  // accepts either kind.
  for (const Value& extra : {Value{{"server_os", "macos"}}, Value{{"server_os", 1}}}) {
    EXPECT_EQ(check_absolute_for_server("D:\\x", extra), std::unexpected(DirRejection{"invalid_path", std::string(kNoOs)}));
    EXPECT_EQ(check_techlog_dir("/var/x", extra), std::unexpected(std::string(kNoOs)));
  }
  EXPECT_EQ(server_os_kind(Value::array()), ServerOsKind::Unset);
  EXPECT_EQ(server_os_kind(Value{{"server_os", "  "}}), ServerOsKind::Unset);
}

TEST(TechlogDirCheck, NormalizationTrimsCountsCharactersAndRefusesWhatLogcfgCannotHold) {
  // The no-break space is trimmed like an ordinary one, but the closing backslash belongs to the
  // path and stays.
  EXPECT_EQ(normalize_dir_text("\u00a0D:\\1c\\log\\ "), "D:\\1c\\log\\");
  std::string cyrillic;
  // Each letter takes two bytes in UTF-8, so this string is 1024 characters and 2048 bytes long; a
  // limit counted in bytes would refuse it.
  for (int i = 0; i < 1024; ++i) cyrillic += "ж";
  // Cutting two bytes removes one whole letter, so with the slash the path is 1 + 1023 = 1024
  // characters, exactly at the limit. One letter more than the full string, 1025, is refused
  // below.
  EXPECT_TRUE(normalize_dir_text("/" + cyrillic.substr(2)));
  EXPECT_EQ(normalize_dir_text(cyrillic + "ж").error().message, "путь длиннее 1024 знаков");
  // Control characters beyond the low ASCII range count too: U+0085 is a two-byte character and
  // 0x7f is DEL.
  for (const std::string bad : {"D:\\a\tb", "D:\\a\u0085b", "/a\x7f"}) {
    EXPECT_EQ(normalize_dir_text(bad).error().message, "в пути есть управляющие знаки") << bad;
  }
  EXPECT_EQ(normalize_dir_text("   ").error().message, "каталог пустой");
  // Quotes, angle brackets and ampersands have a meaning of their own in XML, and the path has to
  // fit into an attribute of logcfg.xml.
  for (const std::string bad : {"/var/a\"b", "/var/<x>", "/var/a&b"}) {
    EXPECT_EQ(normalize_dir_text(bad).error().code, "invalid_path") << bad;
  }
}

TEST(TechlogDirCheck, UncPartsAndRoots) {
  // Either slash may open a network path, but both must be the same: the mixed form \/ gives no
  // parts at all. A missing share or rest comes back as an empty string, not as a failure.
  EXPECT_EQ(parse_unc("\\\\srv\\share\\a\\b"), (UncParts{"srv", "share", "a\\b"}));
  EXPECT_EQ(parse_unc("//srv"), (UncParts{"srv", "", ""}));
  EXPECT_EQ(parse_unc("\\/srv\\share"), std::nullopt);
  // A repeated separator after the drive still means its root, while a run of forward slashes
  // alone is not a root for this function.
  EXPECT_TRUE(is_root_dir("C:\\\\"));
  EXPECT_FALSE(is_root_dir("///"));
}

// Sizes are in decimal gigabytes. Without the last argument the read_only member is absent, which
// is not the same as false: the Linux cases depend on the difference.
Value disk(std::string mount, std::uint64_t free_gb, std::optional<bool> read_only = std::nullopt) {
  Value entry{{"mountpoint", std::move(mount)}, {"free_bytes", free_gb * 1'000'000'000ULL}};
  if (read_only) entry["read_only"] = *read_only;
  return entry;
}

// Runs the two steps in the order they need: the first usable disk is the starting candidate that
// best_disk compares with the others. Without a candidate there is no choice to make.
std::optional<std::string> chosen(std::string_view system_drive, const Value& disks) {
  const auto first = first_usable_disk(system_drive, disks);
  if (!first) return std::nullopt;
  return best_disk(system_drive, *first, disks).value()["mountpoint"].get<std::string>();
}

TEST(TechlogDirCheck, DiskChoice) {
  // The system drive gives way to a data disk with enough room, even one with far less free space:
  // D: with 20 GB wins over C: with 500. E: with 5 GB is too small, so in the next case C: is
  // kept.
  EXPECT_EQ(chosen("C:", Value::array({disk("C:", 500), disk("D:", 20), disk("E:", 5)})), "D:");
  EXPECT_EQ(chosen("C:", Value::array({disk("C:", 500), disk("E:", 5)})), "C:");
  // With equal free space the answer does not follow the order of the list: D: wins although E:
  // comes first.
  EXPECT_EQ(chosen("C:", Value::array({disk("E:", 20), disk("D:", 20)})), "D:");
  EXPECT_EQ(chosen("C:", Value::array({disk("D:\\", 20), disk("F:", 0)})), std::nullopt);
  // /data does not say whether it is read-only and /srv is, so neither is taken despite 900 GB
  // free. The boot and run mounts are passed over as well, which leaves the root.
  EXPECT_EQ(chosen("/", Value::array({disk("/data", 900), disk("/srv", 900, true), disk("/boot/efi", 50, false),
                                      disk("/run/user", 50, false), disk("/", 30, false)})),
            "/");
  // The root is not preferred at any size: with 3 GB free it loses to /data with 30.
  EXPECT_EQ(chosen("/", Value::array({disk("/", 3, false), disk("/data", 30, false)})), "/data");
  // A negative amount of free space makes the disk unusable, and it must not wrap round to a huge
  // unsigned number.
  EXPECT_EQ(chosen("/", Value::array({Value{{"mountpoint", "/x"}, {"free_bytes", -1}, {"read_only", false}}})), std::nullopt);
}

}  // namespace
}  // namespace qel_executor::commands::techlog_dir
