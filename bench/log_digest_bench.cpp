// Wall time of the program-log digest over a week of generated log files
// (two programs, about 100 MB, one line in ten a warning or an error), read
// the way the desktop command reads them: two passes through an 8 KiB
// buffer, WARN/ERROR lines parsed, then the rendering.
#include <benchmark/benchmark.h>
#include <fmt/core.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "qel_base/rfc3339.hpp"
#include "qel_base/time.hpp"
#include "qel_observability/log_digest_files.hpp"
#include "qel_observability/log_digest_messages.hpp"
#include "qel_observability/log_digest_support.hpp"

namespace {

namespace fs = std::filesystem;
namespace digest = qel_observability::log_digest;

// A fixed day in place of the clock, so the names of the generated files and the window asked of
// read_recent_files agree in every run: the files run from 2025-03-01 to 2025-03-07.
constexpr qel_base::time::CivilDate kToday{2025, 3, 7};
// A floor for each file, passed by at most part of its last line; two prefixes over seven days
// give 14 files, 98 MiB in all.
constexpr std::uint64_t kBytesPerFile = 7 * 1024 * 1024;
const fs::path kFolder = fs::temp_directory_path() / "qel_log_digest_bench" / "logs";

// One draw both picks the form and fills its fields, so the fields of a message move together: n =
// 16 gives "timeout after 16 ms". The forms mix paths, addresses, ids and counts with one constant
// text, so the digest meets both varied and repeated messages.
std::string problem(std::mt19937& rng) {
  const unsigned n = rng();
  switch (n % 8) {
    case 0:
      return fmt::format("timeout after {} ms", n % 10000);
    case 1:
      return fmt::format(R"(open "C:\Users\user{}\AppData\Local\f{}.txt" failed)", n % 50, n % 7);
    case 2:
      return fmt::format("connect 10.0.{}.{}:{} refused", n % 256, (n >> 8) % 256, 1024 + n % 60000);
    case 3:
      return "ws.connect.failed";
    case 4:
      return fmt::format("rac poll failed for cluster {:08x}-0000-4000-8000-00000000{:04x}", n, n % 65536);
    case 5:
      return fmt::format("GET https://api.example.com/v1/items/{} returned {}", n % 100000, 500 + n % 4);
    case 6:
      return fmt::format("retry {} of 5 at /var/lib/qel/queue/{}.json", n % 5, n % 1000);
    default:
      return fmt::format("problem kind {} on host node{}.cluster.local", n % 300, n % 40);
  }
}

// The draws come from the caller's generator in a fixed order, so one more or one fewer here
// changes every later line of the folder.
std::string log_line(std::mt19937& rng, std::int64_t day, std::int64_t second) {
  const auto t = std::chrono::sys_days{std::chrono::days{day}} + std::chrono::seconds{second} +
                 std::chrono::microseconds{rng() % 1'000'000};
  const std::string ts = qel_base::time::format_log_ts(std::chrono::time_point_cast<std::chrono::nanoseconds>(t));
  if (rng() % 10 != 0) {
    return fmt::format(
        R"({{"timestamp":"{}","level":"INFO","fields":{{"message":"tool call finished","tool":"rac","duration_ms":{}}},"target":"qel_executor::tools"}})"
        "\n",
        ts, rng() % 5000);
  }
  const char* level = rng() % 3 == 0 ? "ERROR" : "WARN";
  // Built as JSON and dumped, since the quotes and backslashes of the path message have to be
  // escaped before they go into the line.
  nlohmann::json fields{{"message", problem(rng)}};
  if (rng() % 4 == 0) fields["error"] = "database is locked";
  return fmt::format(R"({{"timestamp":"{}","level":"{}","fields":{},"target":"qel::area{}"}})"
                     "\n",
                     ts, level, fields.dump(), rng() % 12);
}

// Written once; later runs reuse it.
std::uint64_t ensure_log_folder() {
  // The marker is written after the last log file is closed, so a run stopped midway leaves none
  // and the next one truncates and writes everything again. A change to the generator shows only
  // once the marker is gone.
  const fs::path done = kFolder / ".complete";
  if (!fs::exists(done)) {
    fs::create_directories(kFolder);
    std::mt19937 rng(42);
    const std::int64_t today = qel_base::time::days_from_civil(kToday);
    for (const char* prefix : {"client", "collector"}) {
      for (std::int64_t day = today - 6; day <= today; ++day) {
        const auto date = qel_base::time::civil_from_days(day);
        std::ofstream out(kFolder / fmt::format("{}.{:04}-{:02}-{:02}.log", prefix, date.year, date.month, date.day),
                          std::ios::binary | std::ios::trunc);
        std::uint64_t written = 0;
        // The second wraps at 86400, so that however many lines the size takes, their timestamps
        // stay within the day the file is named for.
        for (std::int64_t second = 0; written < kBytesPerFile; second = (second + 1) % 86400) {
          const std::string line = log_line(rng, day, second);
          out << line;
          written += line.size();
        }
      }
    }
    std::ofstream(done) << "ok\n";
  }
  std::uint64_t total = 0;
  for (const auto& entry : fs::directory_iterator(kFolder)) {
    if (entry.path().extension() == ".log") total += entry.file_size();
  }
  return total;
}

std::optional<digest::LogRecord> parse_record(std::string_view line, digest::LogSource source) {
  // A cheap text search spares the INFO lines, about nine in ten, the JSON parse. It may let
  // through a line that only mentions ERROR in its message; the level check below drops that one.
  if (line.size() <= 3 ||
      (line.find("WARN") == std::string_view::npos && line.find("ERROR") == std::string_view::npos)) {
    return std::nullopt;
  }
  // With exceptions off, broken JSON comes back as a discarded value, which is not an object, and
  // the line is skipped.
  const auto json = nlohmann::json::parse(line, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto& level = json["level"];
  if (level != "WARN" && level != "ERROR") return std::nullopt;
  auto time = qel_base::rfc3339::parse_time_point(json["timestamp"].get<std::string>());
  if (!time) return std::nullopt;
  std::string message = json["fields"]["message"].get<std::string>();
  if (json["fields"].contains("error")) {
    message += digest::kCauseSeparator;
    message += json["fields"]["error"].get<std::string>();
  }
  return digest::LogRecord{*time, level == "WARN" ? digest::LogLevel::Warn : digest::LogLevel::Error, source,
                           json["target"].get<std::string>(), std::move(message)};
}

template <class Sink>
void each_record(std::vector<digest::LogFile>& files, Sink&& sink) {
  std::array<char, 8192> buffer{};
  std::string line;
  for (digest::LogFile& log : files) {
    // The passes share the open files, so each starts by rewinding; without it the second would
    // find them at their end.
    log.file.rewind();
    line.clear();
    for (;;) {
      const auto n = log.file.read(buffer);
      if (!n || *n == 0) break;
      std::string_view chunk(buffer.data(), *n);
      for (std::size_t end; (end = chunk.find('\n')) != std::string_view::npos; chunk.remove_prefix(end + 1)) {
        line.append(chunk.substr(0, end + 1));
        if (auto r = parse_record(line, log.source)) sink(std::move(*r));
        line.clear();
      }
      // The tail without a newline waits for the next read: a 200-byte line starting at offset
      // 8100 leaves 92 bytes here and gets its other 108 from the next chunk. A last line that
      // never ends in a newline is not handed on.
      line.append(chunk);
    }
  }
}

void BM_LogDigest(benchmark::State& state) {
  const std::uint64_t total = ensure_log_folder();
  for (auto _ : state) {
    auto files = digest::read_recent_files(kFolder, kToday);
    if (!files) {
      state.SkipWithError("log folder unreadable");
      return;
    }
    // The first pass only groups the records; collect_recent turns the groups into the builder,
    // which the second pass needs before it can add the same records in full.
    digest::RecentGroups recent;
    each_record(*files, [&](const digest::LogRecord& r) { digest::group_records(recent, r); });
    digest::DigestBuilder builder = digest::collect_recent(std::move(recent));
    each_record(*files, [&](digest::LogRecord r) { digest::add_record(builder, std::move(r)); });
    const digest::LogDigest result = digest::support::render(std::move(builder));
    benchmark::DoNotOptimize(result.support_text.data());
    state.counters["groups"] = static_cast<double>(result.groups.size());
    state.counters["omitted"] = static_cast<double>(result.omitted_records);
  }
  // The folder's size counts once per iteration though both passes read it, so the rate is that of
  // the whole digest, not of the disk reads.
  state.SetBytesProcessed(static_cast<std::int64_t>(total * state.iterations()));
}
BENCHMARK(BM_LogDigest)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_NormalizeMessage(benchmark::State& state) {
  const std::string text =
      R"(open "C:\Users\user7\AppData\Local\f3.txt" failed after 5000 ms at 10.0.3.4:8080; Причина: database is locked)";
  for (auto _ : state) benchmark::DoNotOptimize(digest::normalize_message(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_NormalizeMessage);

}  // namespace

BENCHMARK_MAIN();
