// Hooks of the technological-log step over small answers of the servers.
#include <gtest/gtest.h>

#include "qel_executor/setup/techlog.hpp"

namespace qel_executor::setup::techlog {
namespace {

const Value kWindows{{"server_os", "Windows"}};
constexpr std::string_view kRagent = R"(C:\Program Files\1cv8\8.3.24.1467\bin\ragent.exe)";
// One message covers each unusable answer, whatever was wrong with it. The same text must come out
// of propose_techlog_dir and, when nothing else names a directory, out of resolve_techlog_dir.
constexpr std::string_view kProposalRefusal =
    "не удалось предложить каталог журнала — впишите каталог в поле «Путь к технологическому журналу» ниже";

Value metrics(std::string drive, Value disks) {
  return Value{{"system_drive", std::move(drive)}, {"disks", std::move(disks)}};
}

// Takes free space in MiB but stores bytes, while the hooks report decimal gigabytes: 100 MiB is
// 104'857'600 bytes and shows as 0,1 ГБ.
Value disk(std::string mount, std::uint64_t free_mib, bool read_only = false) {
  return Value{{"mountpoint", std::move(mount)}, {"free_bytes", free_mib * 1'048'576}, {"read_only", read_only}};
}

// The first two context fields stay null and empty, so the hooks called through this helper work
// from params, settings and answers alone.
StepContext context(Value params, Value settings, Value answers) {
  return StepContext{nullptr, "", std::move(params), std::move(settings), std::move(answers)};
}

TEST(TechlogPlace, ProposalsBySystem) {
  struct Case {
    Value answer;
    std::string dir;
    bool on_system;
  };
  // E: wins in the first case although C: has more free space, because C: is the system drive.
  // With no other disk the system one is taken: "c:" matches "C:" regardless of case, and the
  // proposal keeps the spelling of the mount point. On "/" the directory goes under /var/log. In
  // the last case /data is chosen even though /boot has more room.
  const std::vector<Case> cases = {
      {metrics("C:", Value::array({disk("C:", 50'000), disk("E:", 20'000)})), R"(E:\1c-qel\techlog)", false},
      {metrics("C:", Value::array({disk("c:", 50'000)})), R"(c:\1c-qel\techlog)", true},
      {metrics("/", Value::array({disk("/", 50'000)})), "/var/log/1c-qel/techlog", true},
      {metrics("/", Value::array({disk("/", 5'000), disk("/data", 50'000), disk("/boot", 90'000)})),
       "/data/1c-qel/techlog", false},
  };
  for (const auto& c : cases) {
    const auto place = propose_techlog_dir(Value{{"system_metrics", c.answer}});
    // Stops here on a refusal, because the next lines dereference the result.
    ASSERT_TRUE(place.has_value()) << c.answer.dump();
    EXPECT_EQ(place->dir, c.dir);
    EXPECT_EQ(place->on_system_drive, c.on_system);
  }
  // 10240 MiB is 10'737'418'240 bytes, and dividing by 10^9 gives 10.73741824, so free_gb counts
  // decimal gigabytes without rounding.
  EXPECT_DOUBLE_EQ(propose_techlog_dir(Value{{"system_metrics", metrics("C:", Value::array({disk("D:", 10240)}))}})
                       ->free_gb,
                   10.73741824);
}

TEST(TechlogPlace, UnusableAnswersGiveTheMessage) {
  // In turn: no answer at all, an empty system drive, disks given as an object instead of an
  // array, an empty disk list, and an answer that is plain text. None of them may throw or yield a
  // directory.
  for (const Value& answers : {Value::object(), Value{{"system_metrics", metrics("", Value::array({disk("D:", 1)}))}},
                               Value{{"system_metrics", Value{{"system_drive", "C:"}, {"disks", Value::object()}}}},
                               Value{{"system_metrics", metrics("C:", Value::array())}},
                               Value{{"system_metrics", "text"}}}) {
    EXPECT_EQ(propose_techlog_dir(answers).error(), kProposalRefusal) << answers.dump();
  }
}

// The order of sources is the typed directory, then the profile, then the proposal from
// system_metrics. The answers stay the same in all table cases, so E:\1c-qel\techlog in a result
// means that both earlier sources were passed over.
TEST(TechlogDir, ParamsWinOverProfileAndProfileOverProposal) {
  const Value answers{{"system_metrics", metrics("C:", Value::array({disk("E:", 20'000)}))}};
  Value profile = kWindows;
  profile["techlog_path"] = R"(D:\logs\tl)";
  struct Case {
    Value params;
    Value settings;
    Hooked<std::string> dir;
  };
  // A typed relative path is an error and does not fall back to the profile, so a user's mistake
  // is reported rather than replaced by another directory. A value that isn't a string, such as 5,
  // counts as not typed. A profile entry of blanks, or settings that are null, lead on to the
  // proposal.
  const std::vector<Case> cases = {
      {Value{{"techlog_dir", R"(F:\typed)"}}, profile, R"(F:\typed)"},
      {Value{{"techlog_dir", "relative"}}, profile,
       std::unexpected(std::string("путь должен быть абсолютным для операционной системы сервера"))},
      {Value{{"techlog_dir", 5}}, profile, R"(D:\logs\tl)"},
      {Value::object(), profile, R"(D:\logs\tl)"},
      {Value::object(), Value{{"server_os", "Windows"}, {"techlog_dir", "  "}}, R"(E:\1c-qel\techlog)"},
      {Value::object(), Value(nullptr), R"(E:\1c-qel\techlog)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resolve_techlog_dir(context(c.params, c.settings, answers)), c.dir) << c.params.dump();
  }
  // With neither params, profile nor metrics, the refusal of the proposal is passed on unchanged.
  EXPECT_EQ(resolve_techlog_dir(context(Value::object(), kWindows, Value::object())).error(), kProposalRefusal);
}

// Three successful results must stay distinct. A typed directory gives its trimmed path, a
// directory from the profile gives null, and no directory at all gives an empty object. An invalid
// typed path is an error, even though the profile holds a good one.
TEST(TechlogDir, SystemMetricsCallFollowsTheDirectory) {
  Value profile = kWindows;
  profile["techlog_dir"] = R"(D:\tl)";
  EXPECT_EQ(system_metrics_args(context(Value{{"techlog_dir", R"( F:\typed )"}}, profile, Value::object())),
            (Value{{"path", R"(F:\typed)"}}));
  // The arrow goes through the expected value to the JSON inside it: the hook succeeds, and its
  // result is null.
  EXPECT_TRUE(system_metrics_args(context(Value::object(), profile, Value::object()))->is_null());
  EXPECT_EQ(system_metrics_args(context(Value::object(), kWindows, Value::object())), Value::object());
  EXPECT_FALSE(system_metrics_args(context(Value{{"techlog_dir", "x"}}, profile, Value::object())).has_value());
}

TEST(TechlogPaths, PlatformFolderVersions) {
  struct Case {
    std::string path;
    std::string conf;     // empty: refused
    std::string version;
  };
  // The version is the folder holding the executable, or the one above it when that folder is bin
  // in any case, as BIN shows. It needs three or four numeric parts, so 8.3 and 8.3.24.1467.1 are
  // refused, as are a letter or an empty part. The conf folder is placed beside the executable,
  // with the path's own separators and case kept.
  const std::vector<Case> cases = {
      {std::string(kRagent), R"(C:\Program Files\1cv8\8.3.24.1467\bin\conf)", "8.3.24.1467"},
      {"/opt/1cv8/x86_64/8.3.24.1467/ragent", "/opt/1cv8/x86_64/8.3.24.1467/conf", "8.3.24.1467"},
      {"/opt/1cv8/8.3.24.1467/BIN/rphost", "/opt/1cv8/8.3.24.1467/BIN/conf", "8.3.24.1467"},
      {R"(C:\1cv8\8.3.24\bin\ragent.exe)", R"(C:\1cv8\8.3.24\bin\conf)", "8.3.24"},
      {R"(C:\1cv8\8.5.1.100\ragent.exe)", R"(C:\1cv8\8.5.1.100\conf)", "8.5.1.100"},
      {R"(C:\1cv8\8.3\bin\ragent.exe)", "", ""},
      {R"(C:\1cv8\8.3.24.1467.1\bin\ragent.exe)", "", ""},
      {R"(C:\1cv8\8.3.x.1\bin\ragent.exe)", "", ""},
      {R"(C:\1cv8\9.0.1.1\bin\ragent.exe)", "", ""},
      // Generations the log template refuses.
      {R"(C:\1cv8\8.2.19.130\bin\ragent.exe)", "", ""},
      {R"(C:\1cv8\8.10.1.1\bin\ragent.exe)", "", ""},
      {R"(C:\1cv8\8..1.1\bin\ragent.exe)", "", ""},
      {"ragent.exe", "", ""},
      {R"(\bin\ragent.exe)", "", ""},
  };
  for (const auto& c : cases) {
    const auto got = conf_dir_from_platform_path(c.path);
    if (c.conf.empty()) {
      // The refusal quotes the path exactly as it was given, so the message differs from case to
      // case.
      EXPECT_EQ(got.error(), "по пути платформы " + c.path + " не видно её версии");
    } else {
      ASSERT_TRUE(got.has_value()) << c.path;
      EXPECT_EQ(got->conf_dir, c.conf);
      EXPECT_EQ(got->version, c.version);
    }
  }
}

// Cuts at the last separator of either kind. "/logcfg.xml" has a parent that is an empty string,
// whereas "logcfg.xml" has no separator and gives nullopt; callers must keep these two results
// apart.
TEST(TechlogPaths, ParentDir) {
  EXPECT_EQ(parent_dir(R"(C:\a\b.xml)"), R"(C:\a)");
  EXPECT_EQ(parent_dir("/logcfg.xml"), "");
  EXPECT_EQ(parent_dir("a/b\\c"), "a/b");
  EXPECT_EQ(parent_dir("logcfg.xml"), std::nullopt);
}

TEST(TechlogPaths, ConfDirPrefersTheLogcfgThatIsRead) {
  // The platform path here has no separator and could not yield a conf folder, so success shows
  // that logcfg_path alone is enough.
  const Value both{{"find_1c_paths",
                    {{"logcfg_path", R"(C:\Program Files\1cv8\conf\logcfg.xml)"}, {"platform_path", "no-separator"}}}};
  EXPECT_EQ(conf_dir_for_logcfg(both), R"(C:\Program Files\1cv8\conf)");
  // A logcfg_path that isn't a string is ignored rather than refused, and the folder is then
  // derived from the platform path.
  const Value platform_only{{"find_1c_paths", {{"logcfg_path", 7}, {"platform_path", std::string(kRagent)}}}};
  EXPECT_EQ(conf_dir_for_logcfg(platform_only), R"(C:\Program Files\1cv8\8.3.24.1467\bin\conf)");
  EXPECT_EQ(conf_dir_for_logcfg(Value::object()).error(), "на сервере не найден исполняемый файл платформы 1С");
}

// Members are initialised in declaration order, so answers must stay above ctx. The context is
// built from a copy, which is why the tests alter ctx.prep_answers; changing answers afterwards
// would have no effect on the hooks.
struct ApplyFixture {
  Value answers{{"find_1c_paths", {{"platform_path", std::string(kRagent)}}},
                {"suggest_logcfg", {{"logcfg_xml", "\n<config/>\n"}}}};
  StepContext ctx = context(Value{{"techlog_dir", R"(D:\tl)"}}, kWindows, answers);
};

TEST(TechlogApply, ArgumentsAndProfilePatch) {
  ApplyFixture f;
  // The version comes from the folder in the ragent path and the location from the typed
  // directory. The 24 hours must agree with the storage time promised in the consent text.
  EXPECT_EQ(suggest_logcfg_args(f.ctx), (Value{{"scenario", "performance_calls"},
                                               {"platform_version", "8.3.24.1467"},
                                               {"log_location", R"(D:\tl)"},
                                               {"history_hours", 24}}));
  // The newlines around the XML are kept: the content is passed on byte for byte, not trimmed.
  EXPECT_EQ(techlog_apply_args(f.ctx),
            (Value{{"conf_dir", R"(C:\Program Files\1cv8\8.3.24.1467\bin\conf)"}, {"content", "\n<config/>\n"}}));
  EXPECT_EQ(techlog_profile_patch(f.ctx), (Value{{"techlog_path", R"(D:\tl)"}, {"techlog_configured", true}}));
  // Blanks, tabs and newlines alone count as an empty template, so a logcfg.xml without content is
  // never offered for writing.
  f.ctx.prep_answers["suggest_logcfg"]["logcfg_xml"] = " \n\t ";
  EXPECT_EQ(techlog_apply_args(f.ctx).error(), "шаблон настройки журнала пришёл пустым");
  f.ctx.prep_answers.erase("find_1c_paths");
  EXPECT_EQ(suggest_logcfg_args(f.ctx).error(), "на сервере не найден исполняемый файл платформы 1С");
}

// The undo arguments combine the conf folder, worked out again from the context, with the previous
// content and the hash taken from the apply answer.
TEST(TechlogUndo, ArgumentsFromTheApplyAnswer) {
  ApplyFixture f;
  const std::string conf = R"(C:\Program Files\1cv8\8.3.24.1467\bin\conf)";
  struct Case {
    Value answer;
    Hooked<Value> args;
  };
  // A null previous_content is a valid value and is passed on as null, while a missing key, a
  // number or an answer that isn't an object is refused. Content equal to the XML held in the
  // context is refused too, because it is the step's own value and restoring it would undo
  // nothing. The hash must be a string.
  const std::vector<Case> cases = {
      {Value{{"previous_content", nullptr}, {"written_sha256", "ab"}},
       Value{{"conf_dir", conf}, {"previous_content", nullptr}, {"written_sha256", "ab"}}},
      {Value{{"previous_content", "<old/>"}, {"written_sha256", "ab"}},
       Value{{"conf_dir", conf}, {"previous_content", "<old/>"}, {"written_sha256", "ab"}}},
      {Value{{"written_sha256", "ab"}}, std::unexpected(std::string("в ответе записи нет прежнего содержимого"))},
      {Value{{"previous_content", 3}, {"written_sha256", "ab"}},
       std::unexpected(std::string("в ответе записи нет прежнего содержимого"))},
      {Value::array(), std::unexpected(std::string("в ответе записи нет прежнего содержимого"))},
      {Value{{"previous_content", "\n<config/>\n"}, {"written_sha256", "ab"}},
       std::unexpected(std::string("прежнее содержимое совпадает с записанным — это наше же значение"))},
      {Value{{"previous_content", nullptr}, {"written_sha256", 5}},
       std::unexpected(std::string("в ответе записи нет отпечатка записанного"))},
  };
  // Comparing whole expected values checks the arguments of accepted answers and the error text of
  // refused ones in one statement.
  for (const auto& c : cases) EXPECT_EQ(techlog_undo_args(f.ctx, c.answer), c.args) << c.answer.dump();
}

// Adjacent literals join without a separator, so the space at the end of each piece belongs to the
// text. Unlike the three paragraphs below, the notice has no final newline; consent() adds it.
constexpr std::string_view kNotice =
    "Если на диске журнала станет опасно мало места, программа сама, без нового вопроса, выключит журнал — вернёт "
    "прежний logcfg.xml — и отметит это на шкале. Уже записанные файлы журнала при этом останутся на диске: "
    "выключение остановит их рост, но места не освободит. Соглашаясь на включение, вы соглашаетесь и на такое "
    "выключение.";
constexpr std::string_view kVolume = "Объём за сутки зависит от нагрузки; журнал хранится 24 часа.\n";
constexpr std::string_view kLow = "Внимание: мало свободного места — меньше 10 ГБ; журнал может быстро заполнить диск.\n";
constexpr std::string_view kSystem =
    "Внимание: выбран системный диск; журнал может занять место, нужное операционной системе.\n";

// Builds the whole expected text, so the order of its parts is tested as well. The paragraph must
// bring its own final newline, or the notice would run on in the same line.
std::string consent(std::string_view dir, std::string_view paragraph) {
  return "Каталог настроек: C:\\conf\nЖурнал будет писаться в: " + std::string(dir) + "\n" + std::string(paragraph) +
         std::string(kNotice) + "\nСодержимое logcfg.xml:\n<x/>";
}

// The free space shown depends on the source of the directory: path_disk for a typed one, the
// entry in disks for a proposed one, and no figure for one from the profile.
TEST(TechlogConsent, DiskParagraphByWhereTheDirectoryCameFrom) {
  const Value args{{"conf_dir", R"(C:\conf)"}, {"content", "<x/>"}};
  const Value typed{{"techlog_dir", R"(D:\tl)"}};
  // The disks list always holds C: with 100 MiB, so "0,1 ГБ" in a result shows that the figure
  // came from the proposal and not from path_disk.
  auto path_disk = [](std::uint64_t free, std::string mount) {
    return Value{{"system_metrics",
                  {{"system_drive", "C:"},
                   {"path_disk", {{"mountpoint", mount}, {"free_bytes", free}}},
                   {"disks", Value::array({disk("C:", 100)})}}}};
  };
  Value profile = kWindows;
  profile["techlog_dir"] = R"(G:\tl)";
  struct Case {
    Value params, settings, answers;
    std::string text;
  };
  // 12'345'678'901 bytes shows as 12,3 with a decimal comma. 9'960'000'000 rounds to 10,0 yet
  // still brings the low-space warning, because the limit is compared with the unrounded amount.
  // The system-disk warning follows the mount point, not the drive letter typed: D:\tl on mount C:
  // gets it. Without path_disk the figure is left out, and the profile case ignores a path_disk
  // with one free byte.
  const std::vector<Case> cases = {
      {typed, kWindows, path_disk(12'345'678'901, "D:"),
       consent(R"(D:\tl)", "Свободно 12,3 ГБ. " + std::string(kVolume))},
      {typed, kWindows, path_disk(9'960'000'000, "D:"),
       consent(R"(D:\tl)", "Свободно 10,0 ГБ. " + std::string(kVolume) + std::string(kLow))},
      {typed, kWindows, path_disk(50'000'000'000, "C:"),
       consent(R"(D:\tl)", "Свободно 50,0 ГБ. " + std::string(kVolume) + std::string(kSystem))},
      {typed, kWindows, Value{{"system_metrics", {{"system_drive", "C:"}}}}, consent(R"(D:\tl)", kVolume)},
      {Value::object(), profile, path_disk(1, "G:"), consent(R"(G:\tl)", kVolume)},
      {Value::object(), kWindows, path_disk(1, "C:"),
       consent(R"(C:\1c-qel\techlog)", "Свободно 0,1 ГБ. " + std::string(kVolume) + std::string(kLow) +
                                           std::string(kSystem))},
      // A directory given as a number was not used, and neither is the disk under it.
      {Value{{"techlog_dir", 1}}, kWindows, path_disk(50'000'000'000, "D:"),
       consent(R"(C:\1c-qel\techlog)", "Свободно 0,1 ГБ. " + std::string(kVolume) + std::string(kLow) +
                                           std::string(kSystem))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(techlog_consent_details(context(c.params, c.settings, c.answers), args), c.text) << c.answers.dump();
  }
  const auto ctx = context(typed, kWindows, Value::object());
  // Each call leaves out one argument, and the error must name the missing key.
  EXPECT_EQ(techlog_consent_details(ctx, Value{{"content", "x"}}).error(), "в аргументах записи нет `conf_dir`");
  EXPECT_EQ(techlog_consent_details(ctx, Value{{"conf_dir", "x"}}).error(), "в аргументах записи нет `content`");
}

TEST(TechlogVerify, SamePath) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  // Paths with a drive letter compare without regard to case or to the kind of slash; those
  // starting with "/" keep case, so 1C and 1c differ. Outer blanks and trailing separators, even
  // doubled ones, are dropped. D:\a against D:\ab guards against a mere prefix match.
  for (const Case& c : std::vector<Case>{{R"(D:\1C\Techlog\)", "d:/1c/techlog", true},
                                         {"/var/log/1C", "/var/log/1C/", true},
                                         {"/var/log/1C", "/var/log/1c", false},
                                         {" C:\\a ", "c:/A//", true},
                                         {R"(D:\a)", R"(D:\ab)", false}}) {
    EXPECT_EQ(same_path(c.a, c.b), c.same) << c.a << " | " << c.b;
  }
}

TEST(TechlogVerify, DirectoryStatus) {
  struct Case {
    Value answer;
    bool confirmed;
  };
  // "writable" is enough by itself. "unknown" needs techlog_files_after_config to be the boolean
  // true, so the number 1 does not count. "missing" stays unconfirmed even when that flag is true.
  for (const Case& c : std::vector<Case>{
           {Value{{"techlog_dir_status", "writable"}}, true},
           {Value{{"techlog_dir_status", "unknown"}, {"techlog_files_after_config", true}}, true},
           {Value{{"techlog_dir_status", "unknown"}, {"techlog_files_after_config", false}}, false},
           {Value{{"techlog_dir_status", "unknown"}, {"techlog_files_after_config", 1}}, false},
           {Value{{"techlog_dir_status", "unknown"}}, false},
           {Value{{"techlog_dir_status", "missing"}, {"techlog_files_after_config", true}}, false},
           {Value::object(), false}}) {
    EXPECT_EQ(techlog_dir_confirmed(c.answer), c.confirmed) << c.answer.dump();
  }
}

// An answer that passes, deliberately spelled unlike the expected paths in case and slashes. The
// list starts with a number and another logcfg.xml, so the check must skip foreign entries and go
// on to the file in the platform's conf folder.
Value verify_answer() {
  const std::string conf = R"(C:\Program Files\1cv8\8.3.24.1467\bin\conf\LogCfg.XML)";
  return Value{{"techlog_dir", R"(d:/TL/)"},
               {"techlog_dir_status", "writable"},
               {"platform_path", std::string(kRagent)},
               {"logcfg_path", R"(c:\program files\1cv8\8.3.24.1467\bin\conf\logcfg.xml)"},
               {"logcfg_paths", Value::array({7, R"(C:\Program Files\1cv8\conf\logcfg.xml)", conf})},
               {"techlog_events", Value::array({"TLOCK", "CALL", "SDBL", "DBMSSQL", "TTIMEOUT", "TDEADLOCK"})}};
}

TEST(TechlogVerify, AnswerShowsOurLogcfgAndTheSixEvents) {
  const auto ctx = context(Value{{"techlog_dir", R"(D:\TL)"}}, kWindows, Value::object());
  EXPECT_TRUE(techlog_verified(ctx, verify_answer()));
  struct Change {
    std::string key;
    Value value;
  };
  // Each entry spoils one key of the passing answer. An 8.2 platform path gives no conf folder to
  // compare with. The other logcfg.xml is in the list, but naming it fails while the file from the
  // platform's own conf folder is listed too. Five events of six are not enough, and one element
  // that isn't a string spoils the whole event list.
  const std::vector<Change> failing = {
      {"techlog_dir", R"(D:\other)"},
      {"techlog_dir", 5},
      {"techlog_dir_status", "missing"},
      {"platform_path", R"(C:\1cv8\8.2.19.130\bin\ragent.exe)"},
      {"logcfg_path", R"(C:\Program Files\1cv8\conf\logcfg.xml)"},
      {"logcfg_path", nullptr},
      {"logcfg_paths", Value::array({1, 2})},
      {"techlog_events", Value::array({"TLOCK", "CALL", "SDBL", "DBMSSQL", "TTIMEOUT"})},
      {"techlog_events", Value::array({"TLOCK", "CALL", "SDBL", "DBMSSQL", "TTIMEOUT", "TDEADLOCK", 1})},
      {"techlog_events", "CALL"},
  };
  for (const auto& change : failing) {
    // A fresh answer for each change keeps the failures independent; otherwise one spoiled key
    // would hide whether the next is checked.
    Value answer = verify_answer();
    answer[change.key] = change.value;
    EXPECT_FALSE(techlog_verified(ctx, answer)) << change.key << " " << change.value.dump();
  }
  // The six may stand beside other events, as the checklist reads them.
  for (const Value& events : {Value::array({"TLOCK", "CALL", "SDBL", "DBMSSQL", "TTIMEOUT", "TDEADLOCK", "EXCP"}),
                              Value::array({"TLOCK", "CALL", "CALL", "SDBL", "DBMSSQL", "TTIMEOUT", "TDEADLOCK"})}) {
    Value answer = verify_answer();
    answer["techlog_events"] = events;
    EXPECT_TRUE(techlog_verified(ctx, answer)) << events.dump();
  }
  // Without the conf file in the list, any listed file named by the answer will do.
  Value elsewhere = verify_answer();
  elsewhere["logcfg_paths"] = Value::array({R"(C:\Program Files\1cv8\conf\logcfg.xml)"});
  // Written with forward slashes, while the list entry uses backslashes: the two are matched as
  // paths, not as strings.
  elsewhere["logcfg_path"] = R"(C:/Program Files/1cv8/conf/logcfg.xml)";
  EXPECT_TRUE(techlog_verified(ctx, elsewhere));
  // The answer itself passes, but a relative typed directory cannot be resolved, so there is
  // nothing to compare it with and the result is false.
  EXPECT_FALSE(techlog_verified(context(Value{{"techlog_dir", "rel"}}, kWindows, Value::object()), verify_answer()));
  EXPECT_EQ(techlog_verify_args(ctx), Value::object());
}

}  // namespace
}  // namespace qel_executor::setup::techlog
