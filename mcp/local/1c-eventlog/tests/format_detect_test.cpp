/*
 * Checks how an event log directory is told apart as text or SQLite, how a start time is read from
 * an event file's name, and how records become JSON. The detection tests build a temporary
 * directory, run `detect_format` on it and inspect either the error or the variant it returns.
 * Errors are followed one step further, through `dir_error_to_rpc`, so their wording and codes are
 * pinned too. The remaining tests call the name parser and the JSON writer directly, with no files
 * on disk.
 */
#include <gtest/gtest.h>

#include "fixtures/temp_dir.hpp"
#include "format/detect.hpp"
#include "format/file_time.hpp"
#include "format/record.hpp"

namespace qel_eventlog_server::format {
namespace {

namespace fs = std::filesystem;
using Kind = EventlogDirError::Kind;

// One existing directory, one plain file and one absent path give the three kinds of error. Both
// texts, the English one and the Russian one for the user, are compared whole, so a change of
// wording must be made here as well.
TEST(DetectFormat, DirectoryErrorsAndTheirTexts) {
  testing::TempDir dir;
  const auto missing = dir.str() + "/missing";
  const auto file = dir.write("plain", "x");
  fs::create_directory(dir.path() / "empty");
  const auto empty = (dir.path() / "empty").string();
  struct Case {
    std::string path;
    Kind kind;
    std::string text, human;
  };
  const Case cases[] = {
      {missing, Kind::NotFound, "eventlog directory not found: " + missing, "eventlog_path не существует: " + missing},
      {file, Kind::NotADirectory, "eventlog path is not a directory: " + file,
       "eventlog_path не является директорией: " + file},
      {empty, Kind::NoLogFiles, "eventlog directory contains neither `1Cv8.lgf` nor `1Cv8.lgd`: " + empty,
       "В каталоге " + empty + " нет `1Cv8.lgf` или `1Cv8.lgd` — проверьте путь."},
  };
  for (const auto& c : cases) {
    auto detected = detect_format(c.path);
    ASSERT_FALSE(detected) << c.path;
    EXPECT_EQ(detected.error().kind, c.kind);
    EXPECT_EQ(detected.error().text(), c.text);
    const auto rpc = dir_error_to_rpc(detected.error());
    EXPECT_EQ(rpc.code, -32602);
    EXPECT_EQ(rpc.message, "Invalid params");
    EXPECT_EQ(rpc.qel_code, "QEL_E_INVALID_LOG_DIR");
    EXPECT_EQ(rpc.human_message, c.human);
    EXPECT_FALSE(rpc.technical_details);
  }
  // An event file without a dictionary or database beside it does not make the directory a log:
  // the answer stays NoLogFiles.
  dir.write("empty/20240101000000.lgp", "");
  EXPECT_EQ(detect_format(empty).error().kind, Kind::NoLogFiles);
}

TEST(DetectFormat, TextFormatListsEventFilesInByteOrder) {
  testing::TempDir dir;
  // Both `1Cv8.lgf` and `1Cv8.lgd` are present, and the text format must win. Among the rest, the
  // extension counts in any letter case, but `.lgp` (a name with no stem), `a.lgpx` and
  // `a.lgp.bak` must be left out.
  for (const char* name : {"1Cv8.lgf", "1Cv8.lgd", "20240102000000.lgp", "20240101000000.lgp", "b.lgp", "B.LGP",
                           "x.y.LgP", ".lgp", "a.lgp.bak", "a.lgpx", "lgp", "notes.txt"}) {
    dir.write(name, "");
  }
  // Entries are chosen by name alone, so even a directory with a fitting name is listed.
  fs::create_directory(dir.path() / "20231231000000.lgp");
  // The trailing slash must not show up doubled in the resulting paths, which are compared below
  // with a single one.
  auto detected = detect_format(dir.str() + "/");
  ASSERT_TRUE(detected);
  const auto& text = std::get<EventlogFormat::Text>(detected->value);
  EXPECT_EQ(text.dictionary, dir.str() + "/1Cv8.lgf");
  std::vector<std::string> names;
  for (const auto& path : text.event_files) names.push_back(fs::path(path).filename().string());
  // Byte order puts digits before capitals and capitals before small letters, hence `B.LGP` ahead
  // of `b.lgp`. For names made of timestamps this is also the order of time.
  EXPECT_EQ(names, (std::vector<std::string>{"20231231000000.lgp", "20240101000000.lgp", "20240102000000.lgp",
                                             "B.LGP", "b.lgp", "x.y.LgP"}));
  EXPECT_EQ(text.event_files.front(), dir.str() + "/20231231000000.lgp");
}

TEST(DetectFormat, SqliteFormatAndADictionaryThatIsADirectory) {
  testing::TempDir dir;
  // A directory named like the dictionary does not count as one, so detection goes on to the
  // database.
  fs::create_directory(dir.path() / "1Cv8.lgf");
  dir.write("1Cv8.lgd", "");
  auto detected = detect_format(dir.str());
  ASSERT_TRUE(detected);
  EXPECT_EQ(std::get<EventlogFormat::Sqlite>(detected->value).database, dir.str() + "/1Cv8.lgd");

  testing::TempDir only_dictionary;
  only_dictionary.write("1Cv8.lgf", "");
  detected = detect_format(only_dictionary.str());
  ASSERT_TRUE(detected);
  // The dictionary alone is enough for the text format; a log with no event files yet is an empty
  // list, not an error.
  EXPECT_TRUE(std::get<EventlogFormat::Text>(detected->value).event_files.empty());
}

TEST(LgpFileTime, ReadsTheStartFromTheName) {
  EXPECT_EQ(format_datetime_seconds(*lgp_file_time("/x/20240101093000.lgp")), "2024-01-01T09:30:00");
  // Rejected in turn: 13 digits, a letter before the digits, a name that is no timestamp, 30
  // February, an empty name and a leading dot.
  for (const char* path : {"/x/2024010109300.lgp", "/x/x20240101093000.lgp", "1Cv8.lgp", "/x/20240230120000.lgp",
                           "/x/", ".20240101093000"}) {
    EXPECT_FALSE(lgp_file_time(path)) << path;
  }
  EXPECT_TRUE(lgp_file_time("20240101093000"));
}

TEST(RecordJson, MembersInByteOrderWithNullsAndFractions) {
  EventlogRecord r;
  // The second member is nanoseconds. Fractions are written with three, six or nine digits, the
  // fewest that lose nothing: 500'000'000 gives `.500`, 100'000 gives `.000100`, and zero gives no
  // fraction at all.
  r.datetime = NaiveDateTime{make_datetime(2024, 3, 5, 14, 7, 9)->seconds, 500'000'000};
  r.transaction_status = TransactionStatus::RolledBack;
  r.user_id = 3;
  r.log_level = LogLevel::Note;
  r.port = 1541;
  r.comment = "a\"b";
  EventlogRecord plain;
  plain.datetime = NaiveDateTime{r.datetime.seconds, 100'000};
  const std::vector<EventlogRecord> records{r, plain};
  // Unset optional members are written as null, while plain texts and numbers keep `""` and 0. The
  // second record also pins the defaults: level Information and status NotApplicable.
  EXPECT_EQ(qel_base::json::write_compact(record_to_json(records)),
            R"([{"application":null,"comment":"a\"b","computer":null,"connection":0,"data":"",)"
            R"("data_presentation":"","datetime":"2024-03-05T14:07:09.500","event_type":null,"log_level":"Note",)"
            R"("metadata":null,"metadata_uuid":null,"port":1541,"session":0,"sync_port":null,)"
            R"("transaction_status":"RolledBack","user":null,"user_id":3,"worker_server":null},)"
            R"({"application":null,"comment":"","computer":null,"connection":0,"data":"",)"
            R"("data_presentation":"","datetime":"2024-03-05T14:07:09.000100","event_type":null,)"
            R"("log_level":"Information","metadata":null,"metadata_uuid":null,"port":null,"session":0,)"
            R"("sync_port":null,"transaction_status":"NotApplicable","user":null,"user_id":0,"worker_server":null}])");
  EXPECT_EQ(format_event_datetime(NaiveDateTime{r.datetime.seconds, 123'456'789}), "2024-03-05T14:07:09.123456789");
  EXPECT_EQ(format_event_datetime(NaiveDateTime{r.datetime.seconds, 0}), "2024-03-05T14:07:09");
}

}  // namespace
}  // namespace qel_eventlog_server::format
