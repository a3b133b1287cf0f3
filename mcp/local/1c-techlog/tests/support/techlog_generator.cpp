/*
 * Builds log trees from a seed, so equal options give equal file contents. `generate_techlog_tree`
 * walks the directories and hours, fills each file by calling `techlog_record`, and notes the
 * counts and offsets a test can compare with what a reader finds. One generator state runs through
 * the whole tree, which makes a file's content depend on the files written before it. Each record
 * takes one random draw for its time fraction, event and varying properties, while the record
 * number drives the clock and the repeating identity fields.
 */
#include "support/techlog_generator.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <fstream>
#include <string_view>

#include <fmt/format.h>

namespace qel_techlog_server::testing {

namespace fs = std::filesystem;

namespace {

// The state must not be zero: shifts and xors keep zero at zero, and each later draw would be 0
// too. The product is returned but not stored, so the state itself advances by the three shift
// steps alone.
std::uint64_t next(std::uint64_t& state) {
  // xorshift64*: cheap and the same on every machine.
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ULL;
}

// The order is part of the output, since a draw picks an event by its position; reordering or
// extending the list changes the trees of existing seeds.
constexpr std::array<std::string_view, 12> kEvents{"CALL", "SCALL", "DBMSSQL", "SDBL", "TLOCK", "TTIMEOUT",
                                                   "TDEADLOCK", "EXCP", "CONN", "ATTN", "ADMIN", "Context"};

// One value over three lines, with doubled single quotes inside single quotes. A reader that
// splits records at line feeds or stops at the first inner quote cuts it short.
constexpr std::string_view kContext =
    "'Форма.Вызов : Документ.РеализацияТоваровУслуг.МодульОбъекта.ОбработкаПроведения\n"
    "Документ.РеализацияТоваровУслуг.МодульОбъекта : 125 : Движения.Записать();\n"
    "ОбщийМодуль.ПроведениеСервер.Модуль : 42 : ЗаписатьДвижения(''Товары'')'";

// Depends on `n` alone. For n = 3 it gives ragent, erp_3, thread 10003, srv-app-03, connection
// 3003 and session 3.
std::string common(std::uint64_t n) {
  return fmt::format("process={},p:processName=erp_{},OSThread={},t:clientID={},t:applicationName=1CV8C,"
                     "t:computerName=srv-app-{:02},t:connectID={},SessionID={},Usr=Иванов И.И.",
                     n % 3 ? "rphost" : "ragent", n % 4, 10000 + n % 997, n % 500, n % 16, 3000 + n % 700, n % 900);
}

std::string properties(std::string_view event, std::uint64_t n, std::uint64_t random) {
  if (event == "DBMSSQL") {
    // The double-quoted statement holds a line feed, a comma and doubled double quotes, none of
    // which ends the value.
    return fmt::format("{},Trans={},dbpid={},Sql=\"SELECT T1._IDRRef, T1._Fld{} FROM dbo._Reference{} T1\n"
                       "WHERE T1._Marked = 0x00 AND T1._Description = N'\"\"Ромашка\"\"', 1'\","
                       "Rows={},RowsAffected=-1,Context={}",
                       common(n), n % 2, 50 + n % 60, random % 900, random % 90, random % 1000, kContext);
  }
  if (event == "SDBL") {
    return fmt::format("{},Trans=1,Func=Transaction,Sdbl='SELECT Ссылка FROM Справочник.Номенклатура',Context={}",
                       common(n), kContext);
  }
  if (event == "TLOCK") {
    // The same remainder fills both region names, so Regions and Locks agree within a record.
    return fmt::format("{},Regions=AccumRg{}.DIMS,Locks='AccumRg{}.DIMS Exclusive Fld{}=\"{}\"',WaitConnections=,"
                       "Context={}",
                       common(n), random % 300, random % 300, random % 80, random % 10, kContext);
  }
  if (event == "TTIMEOUT" || event == "TDEADLOCK") {
    return fmt::format("{},WaitConnections={},DeadlockConnectionIntersections='{} {} InfoRg{}.DIMS Exclusive'",
                       common(n), random % 700, random % 700, random % 700, random % 100);
  }
  if (event == "EXCP") {
    return fmt::format("{},Exception=DataBaseException,Descr='Ошибка СУБД:\nMicrosoft SQL Server Native Client 11.0: "
                       "Не удалось продолжить, ''ключ'' = {}',Context={}",
                       common(n), random % 10000, kContext);
  }
  if (event == "CONN") return fmt::format("process=rphost,Txt=Ping direction statistics: address=[::1]:1541,avgTime={}", random % 100);
  if (event == "ATTN") return fmt::format("process=rmngr,agentURL=tcp://srv:1540,Descr=\"Превышен лимит памяти \"\"{}\"\"\"", random % 100);
  if (event == "ADMIN") return fmt::format("process=ragent,Usr=Администратор,Txt=Cluster {} registered,Administrator", n % 5);
  if (event == "Context") return fmt::format("{},Context={}", common(n), kContext);
  // Reached by CALL and SCALL, the two names in the list without a branch of their own.
  return fmt::format("{},Method=ПолучитьДанные,CallID={},Memory={},MemoryPeak={},InBytes={},OutBytes={},CpuTime={}",
                     common(n), n, random % 100000, random % 900000, random % 5000, random % 8000, random % 100000);
}

// Two digits each for year, month, day and hour: 2024-05-21 13:00 becomes 24052113.log. Files of
// one directory therefore sort by time within a century.
std::string file_name(format::timestamp::LocalDateTime hour) {
  const auto day = std::chrono::floor<std::chrono::days>(hour);
  const std::chrono::year_month_day date{day};
  const auto h = std::chrono::duration_cast<std::chrono::hours>(hour - day).count();
  return fmt::format("{:02}{:02}{:02}{:02}.log", static_cast<int>(date.year()) % 100, static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()), h);
}

}  // namespace

std::string techlog_record(std::uint64_t n, std::uint64_t& rng_state, std::string& event_name) {
  const std::uint64_t random = next(rng_state);
  // Picks the event by the draw modulo 12. The properties get the draw shifted right by 8 bits, so
  // their values don't simply repeat the remainder used here.
  event_name = std::string(kEvents[random % kEvents.size()]);
  // Wraps each hour to keep minutes and seconds in range: n = 125 gives 02:05, and n = 3600 gives
  // 00:00 again.
  const std::uint64_t second = n % 3600;
  return fmt::format("{:02}:{:02}.{:06}-{},{},{},{}\n", second / 60, second % 60, random % 1'000'000,
                     random % 5'000'000, event_name, random % 7, properties(event_name, n, random >> 8));
}

GeneratedTree generate_techlog_tree(const fs::path& root, const TechlogTreeOptions& options) {
  using namespace std::chrono;
  auto first = options.first_hour;
  if (first.time_since_epoch().count() == 0) first = format::timestamp::LocalDateTime{local_days{2024y / 5 / 21} + 13h};

  GeneratedTree tree{root, {}, 0};
  // Adding one keeps seed 0 usable: it starts from state 1 rather than from the zero the generator
  // can't leave.
  std::uint64_t state = options.seed * 0x9E3779B97F4A7C15ULL + 1;
  for (const auto& dir : options.process_dirs) {
    fs::create_directories(root / dir);
    for (unsigned h = 0; h < options.hours; ++h) {
      GeneratedFile file;
      file.path = root / dir / file_name(first + hours{h});
      std::string body = options.bom ? "\xEF\xBB\xBF" : "";
      // Means the first file generated, not the first by path. With the default options that is in
      // rphost_1234, which comes after 1cv8_5678 once the result is sorted.
      const bool damaged = options.damaged_line && tree.files.empty();
      bool damage_written = false;
      for (std::uint64_t n = 0;; ++n) {
        // A byte target overrides the record count. It is tested between records, so a file ends
        // on a whole record and may run past the target.
        if (options.bytes_per_file ? body.size() >= options.bytes_per_file : n >= options.records_per_file) break;
        if (damaged && !damage_written && n == options.records_per_file / 2) {
          file.damaged_offset = body.size();
          body += "this line is no record\n";
          damage_written = true;
        }
        std::string event;
        body += techlog_record(n, state, event);
        // Records after the damaged line are still written but no longer counted, here or per
        // event.
        if (!damage_written) {
          ++file.records;
          ++file.by_event[event];
        }
        // Blank lines and CR LF pairs between records, as some hosts write.
        if (n % 13 == 5) body += "\r\n";
      }
      file.complete_bytes = body.size();
      tree.files.push_back(std::move(file));
      // The path is read from the stored element because `file` was moved from. Binary mode keeps
      // the line endings as built.
      std::ofstream(tree.files.back().path, std::ios::binary) << body;
      tree.bytes += body.size();
    }
  }
  if (options.unfinished_last_record && !tree.files.empty()) {
    // Sorted before the append so that `back()` is the last file by path. The tail opens a quote
    // and leaves it open; `complete_bytes` stays at the offset where the tail begins.
    std::sort(tree.files.begin(), tree.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
    std::ofstream(tree.files.back().path, std::ios::binary | std::ios::app) << "59:59.999999-1,CALL,0,Usr=Пишется,Context='не закрыт\n";
  }
  std::sort(tree.files.begin(), tree.files.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  return tree;
}

}  // namespace qel_techlog_server::testing
