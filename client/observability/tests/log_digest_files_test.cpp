#include "qel_observability/log_digest_files.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "file_testing.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_observability/log_digest_support.hpp"

namespace qel_observability::log_digest {
namespace {

namespace fs = std::filesystem;
using qel_base::time::CivilDate;
using qel_observability::testing::TempDir;
using qel_observability::testing::write_file;

constexpr CivilDate kToday{2025, 3, 7};

std::string read_all(LogFile& log) {
  std::string text;
  std::array<char, 8192> buffer{};
  for (;;) {
    const auto n = log.file.read(buffer);
    EXPECT_TRUE(n.has_value());
    if (!n || *n == 0) return text;
    text.append(buffer.data(), *n);
  }
}

// Each test file holds its own name, so reading a handle tells which it is.
std::vector<std::string> names_of(std::vector<LogFile>& files) {
  std::vector<std::string> names;
  for (LogFile& log : files) names.push_back(read_all(log));
  return names;
}

TEST(LogDigestFiles, KeepsSevenDaysOfClientAndCollectorFilesInNameOrder) {
  TempDir dir;
  const std::vector<std::string> kept = {
      "client.2025-03-01.log",  // six days before today
      "client.2025-03-07.log",  // today
      "collector.2025-03-04.log",
  };
  const std::vector<std::string> dropped = {
      "client.2025-02-28.log",  // seven days before today
      "client.2025-03-08.log",  // tomorrow
      "client.2025-3-1.log",   "client.old.2025-03-01.log", "executor.2025-03-01.log", "client.2025-02-30.log",
      "client.2025-03-0x.log", "client.2025-03-01.txt",     "client.2025-03-01.log.1", "client2025-03-01.log",
      ".2025-03-01.log",       "Client.2025-03-01.log",
  };
  for (const auto& name : kept) write_file(dir.path() / name, name);
  for (const auto& name : dropped) write_file(dir.path() / name, name);
  // Named like log files, but a folder and a link.
  fs::create_directory(dir.path() / "client.2025-03-02.log");
  write_file(dir.path() / "elsewhere" / "real.log", "linked");
  fs::create_symlink(dir.path() / "elsewhere" / "real.log", dir.path() / "client.2025-03-03.log");

  auto files = read_recent_files(dir.path(), kToday);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(names_of(*files), kept);
  ASSERT_EQ(files->size(), 3u);
  EXPECT_EQ((*files)[0].source, LogSource::Window);
  EXPECT_EQ((*files)[1].source, LogSource::Window);
  EXPECT_EQ((*files)[2].source, LogSource::Collector);
  EXPECT_EQ((*files)[2].length, kept[2].size());
}

TEST(LogDigestFiles, WindowCrossesMonthAndYearByCalendarDays) {
  TempDir dir;
  for (const char* name :
       {"client.2024-12-27.log", "client.2024-12-28.log", "client.2025-01-03.log", "client.2024-02-29.log"}) {
    write_file(dir.path() / name, name);
  }
  auto files = read_recent_files(dir.path(), CivilDate{2025, 1, 3});
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(names_of(*files), (std::vector<std::string>{"client.2024-12-28.log", "client.2025-01-03.log"}));
  auto leap = read_recent_files(dir.path(), CivilDate{2024, 3, 6});
  ASSERT_TRUE(leap.has_value());
  EXPECT_EQ(names_of(*leap), (std::vector<std::string>{"client.2024-02-29.log"}));
}

TEST(LogDigestFiles, MissingFolderGivesNoFilesAndAFileInsteadOfAFolderFails) {
  TempDir dir;
  auto none = read_recent_files(dir.path() / "missing", kToday);
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  write_file(dir.path() / "logs", "not a folder");
  auto failed = read_recent_files(dir.path() / "logs", kToday);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ReadErrorKind::ListFolder);
  EXPECT_EQ(failed.error().code, std::errc::not_a_directory);
}

TEST(LogDigestFiles, UnreadableFileFailsTheWholeListing) {
  TempDir dir;
  write_file(dir.path() / "client.2025-03-06.log", "x");
  write_file(dir.path() / "client.2025-03-07.log", "y");
  fs::permissions(dir.path() / "client.2025-03-07.log", fs::perms::none);
  // An administrator reads every file whatever its permissions.
  if (std::ifstream(dir.path() / "client.2025-03-07.log").is_open()) GTEST_SKIP() << "permissions are not enforced";
  auto files = read_recent_files(dir.path(), kToday);
  ASSERT_FALSE(files.has_value());
  EXPECT_EQ(files.error().kind, ReadErrorKind::Open);
  EXPECT_EQ(files.error().path, dir.path() / "client.2025-03-07.log");
}

TEST(LogDigestFileHandle, ReadsOnlyTheBytesPresentAtOpening) {
  TempDir dir;
  const fs::path path = dir.path() / "client.2025-03-07.log";
  write_file(path, "first line\n");
  auto files = read_recent_files(dir.path(), kToday);
  ASSERT_TRUE(files.has_value());
  ASSERT_EQ(files->size(), 1u);
  LogFile& log = files->front();
  std::ofstream(path, std::ios::app) << "written during the digest\n";
  EXPECT_EQ(log.length, 11u);
  EXPECT_EQ(read_all(log), "first line\n");
  log.file.rewind();
  EXPECT_EQ(read_all(log), "first line\n");
}

TEST(LogDigestFileHandle, FileDeletedAfterOpeningStaysReadable) {
  TempDir dir;
  const fs::path path = dir.path() / "collector.2025-03-07.log";
  write_file(path, "kept\n");
  auto files = read_recent_files(dir.path(), kToday);
  ASSERT_TRUE(files.has_value());
  fs::remove(path);
  EXPECT_EQ(read_all(files->front()), "kept\n");
}

// Reads records the way the desktop command does: lines of the bytes present
// at opening, WARN and ERROR lines only, the error text after the message.
std::optional<LogRecord> parse_line(const std::string& line, LogSource source) {
  if (line.find("WARN") == std::string::npos && line.find("ERROR") == std::string::npos) return std::nullopt;
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const std::string level = json.value("level", "");
  if (level != "WARN" && level != "ERROR") return std::nullopt;
  auto time = qel_base::rfc3339::parse_time_point(json.at("timestamp").get<std::string>());
  if (!time) return std::nullopt;
  std::string message = json.at("fields").at("message").get<std::string>();
  if (const auto error = json.at("fields").find("error"); error != json.at("fields").end()) {
    message += std::string(kCauseSeparator) + (error->is_string() ? error->get<std::string>() : error->dump());
  }
  return LogRecord{*time, level == "WARN" ? LogLevel::Warn : LogLevel::Error, source,
                   json.at("target").get<std::string>(), message};
}

template <class Sink>
void each_record(std::vector<LogFile>& files, Sink&& sink) {
  for (LogFile& log : files) {
    log.file.rewind();
    std::string text = read_all(log);
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = std::min(text.find('\n', start), text.size());
      if (auto r = parse_line(text.substr(start, end - start), log.source)) sink(std::move(*r));
      start = end + 1;
    }
  }
}

nlohmann::ordered_json digest_folder(const fs::path& folder) {
  auto files = read_recent_files(folder, kToday);
  EXPECT_TRUE(files.has_value());
  RecentGroups recent;
  each_record(*files, [&](const LogRecord& r) { group_records(recent, r); });
  DigestBuilder builder = collect_recent(std::move(recent));
  each_record(*files, [&](LogRecord r) { add_record(builder, std::move(r)); });
  return to_json(support::render(std::move(builder)));
}

std::string line(const char* time, const char* level, const char* target, const char* fields) {
  return fmt::format(R"({{"timestamp":"{}","level":"{}","fields":{},"target":"{}"}})", time, level, fields, target) +
         "\n";
}

TEST(LogDigestFolder, ReadsBothProgramsLogsInTwoPasses) {
  TempDir dir;
  write_file(dir.path() / "client.2025-03-06.log",
             line("2025-03-06T10:00:00.000000Z", "INFO", "qel::ws", R"({"message":"ws connected"})") +
                 line("2025-03-06T10:00:01.250000Z", "WARN", "qel::ws", R"({"message":"ws.connect.failed"})") +
                 line("2025-03-06T11:00:00.000000Z", "ERROR", "qel::db",
                      R"({"message":"save failed","error":"database is locked"})"));
  write_file(dir.path() / "collector.2025-03-07.log",
             line("2025-03-07T08:00:00.000000Z", "WARN", "qel::ws", R"({"message":"ws.connect.failed"})") +
                 line("2025-03-07T09:00:00.000000Z", "ERROR", "qel_collector",
                      R"({"message":"rac poll failed","error":{"code":7}})"));
  const auto json = digest_folder(dir.path());
  ASSERT_EQ(json["groups"].size(), 4u);
  EXPECT_EQ(json["groups"][0]["message"], "Не удалось опросить сервер 1С");
  EXPECT_EQ(json["groups"][0]["source"], "collector");
  EXPECT_EQ(json["groups"][0]["recent_records"][0]["message"], R"(rac poll failed; Причина: {"code":7})");
  EXPECT_EQ(json["groups"][1]["source"], "collector");
  EXPECT_EQ(json["groups"][2]["message"], "save failed; Причина: database is locked");
  EXPECT_EQ(json["groups"][3]["last_at"], "2025-03-06T10:00:01.250Z");
  EXPECT_EQ(json["omitted_records"], 0);
}

TEST(LogDigestFolder, NoLogFolderGivesTheHeadingAlone) {
  TempDir dir;
  const auto json = digest_folder(dir.path() / "logs");
  EXPECT_EQ(json.dump(),
            R"({"groups":[],"omitted_records":0,"support_text":"Журнал программы за последние 7 дней (UTC)\n"})");
}

}  // namespace
}  // namespace qel_observability::log_digest
