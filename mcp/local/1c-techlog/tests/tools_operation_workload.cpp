/*
 * Generates a synthetic log of calls, queries, lock waits and transactions of any size for the
 * operation tool. generate_operations derives the number of clients and the time slots from the
 * wanted event count, then handles one process directory after another: client_hour has a Writer
 * add each client's operations to a vector, which is sorted by end time and passed to the sink.
 * All random choices draw on one state that runs through the directories, so an added or dropped
 * draw changes every choice after it. The row count is a target that is usually exceeded a little.
 */
#include "tools_operation_workload.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "qel_base/json.hpp"
#include "qel_base/time.hpp"

namespace qel_techlog_server::testing {
namespace {

constexpr std::int64_t second = 1'000'000;
constexpr std::int64_t margin = 600 * second;
constexpr std::int64_t span = 4200 * second;  // the margin and the hour
// With the mix in client_hour, `children` writes 5.5 rows on average, so an interactive call has
// 7.5, a transaction 16, a background job 6.5 and a service call 1. Weighted 12:4:2:2 that is
// about 8.45. Changing the mix or the rows of an operation calls for a new value here.
constexpr std::uint64_t rows_per_operation = 8;  // about, over the mix below

constexpr std::array<std::string_view, 8> modules = {
    "ОбщийМодуль.ПродажиСервер.Модуль",       "ОбщийМодуль.ЦеныСервер.Модуль",
    "Документ.РеализацияТоваров.Форма.ФормаДокумента.Форма", "Справочник.Номенклатура.Форма.ФормаЭлемента.Форма",
    "Отчет.ВаловаяПрибыль.МодульОбъекта",     "Отчет.ОстаткиТоваров.Форма.ФормаОтчета.Форма",
    "ОбщийМодуль.ОбменДаннымиСервер.Модуль",  "Обработка.ЗагрузкаПрайса.МодульОбъекта"};
constexpr std::array<std::string_view, 4> actions = {
    "Система.ПолучитьФорму : Документ.РеализацияТоваров.Форма.ФормаДокумента",
    "Система.ПолучитьФорму : Справочник.Контрагенты.Форма.ФормаСписка", "Форма.Записать : Документ.ЗаказКлиента",
    "Форма.Вызов : Отчет.ВаловаяПрибыль.Форма.ФормаОтчета"};
constexpr std::array<std::string_view, 6> objects = {"Документ.РеализацияТоваров", "Документ.ЗаказКлиента",
                                                     "Документ.ПоступлениеТоваров", "Справочник.Номенклатура",
                                                     "Справочник.Контрагенты",      "ПланСчетов.Хозрасчетный"};
constexpr std::array<std::string_view, 8> tables = {"Document", "Reference", "AccumRg", "InfoRg",
                                                    "AccumRgT", "Const",     "AccRg",   "ChrcTypes"};

std::uint64_t tools_operation_workload_next(std::uint64_t& state) {
  // xorshift64*: cheap and the same on every machine.
  state ^= state >> 12;
  // The shifts work on the state alone, and the multiplication touches only the returned value. A
  // state of zero would stay zero for good, so the caller has to start with another value.
  state ^= state << 25;
  state ^= state >> 27;
  return state * 2685821657736338717ULL;
}

using WorkloadProps = std::map<std::string, std::string>;

// The map keeps its keys sorted, so equal properties give equal text.
std::string workload_json(const WorkloadProps& props) {
  std::string out = "{";
  for (const auto& [key, value] : props) {
    // The opening brace is already in the string, so a size above 1 means that a property has been
    // written.
    if (out.size() > 1) out.push_back(',');
    qel_base::json::append_string(out, key);
    out.push_back(':');
    qel_base::json::append_string(out, value);
  }
  out.push_back('}');
  return out;
}

// One client of one working process: its connection, session and user.
struct Client {
  std::string_view process_dir;  // outlives the rows written for it
  WorkloadProps base;
};

// Holds references to the caller's vector and random state, which must both outlive it. A new
// Writer for the next directory thus continues the same random sequence.
class Writer {
 public:
  Writer(std::vector<WorkloadRow>& rows, std::uint64_t& state) : rows_(rows), state_(state) {}

  // Gives a value from 0 to bound - 1; the bound must not be zero.
  std::uint64_t random(std::uint64_t bound) { return tools_operation_workload_next(state_) % bound; }

  void row(const Client& client, std::string_view event, std::int64_t end, std::int64_t duration, std::string_view level,
           const WorkloadProps& extra) {
    // Works on a copy, so that `extra` can replace a base property for one row, as `background`
    // does with the process name. A negative duration becomes 0 before the cast, which would
    // otherwise turn it into a huge number.
    WorkloadProps props = client.base;
    for (const auto& [key, value] : extra) props[key] = value;
    rows_.push_back(WorkloadRow{end, static_cast<std::uint64_t>(std::max<std::int64_t>(duration, 0)), event, level,
                                client.process_dir, workload_json(props)});
  }

  // A configuration has a bounded set of code paths and queries, so stacks
  // and query texts repeat as they do in a real log.
  std::string stack() {
    // One stack in four is a single action line. The others have two frames of 8 modules and 8
    // line numbers each, which makes 4,096 different stacks.
    if (random(4) == 0) return std::string(actions[random(actions.size())]);
    return fmt::format("{} : {} : Выполнить();\n{} : {} : Вызвать();", modules[random(modules.size())],
                       10 + random(8), modules[random(modules.size())], 10 + random(8));
  }

  std::string sdbl() {
    // 8 tables, 40 numbers and 10 fields allow 3,200 different texts.
    return fmt::format("SELECT T1._IDRRef FROM {}{} T1 WHERE T1._Fld{} = ?", tables[random(tables.size())],
                       100 + random(40), random(10));
  }

  // Queries, their DBMS statements and lock waits inside [start, end].
  void children(const Client& client, std::int64_t start, std::int64_t end, const std::string& stack) {
    const auto length = std::max<std::int64_t>(end - start, 10);
    const auto count = 1 + random(4);
    for (std::uint64_t i = 0; i < count; ++i) {
      // The queries end at even steps and are shorter than a step, so they never overlap. With a
      // length of 1,000 and three queries they end at 250, 500 and 750 and last 200 each. The DBMS
      // statement begins and ends one microsecond inside its query.
      const auto query_end = start + length * static_cast<std::int64_t>(i + 1) / static_cast<std::int64_t>(count + 1);
      const auto query = std::max<std::int64_t>(length / static_cast<std::int64_t>(count + 2), 1);
      row(client, "DBMSSQL", query_end - 1, query - 2, "3", {{"Sql", "SELECT 1"}});
      row(client, "SDBL", query_end, query, "2", {{"Sdbl", sdbl()}, {"Context", stack}});
      if (random(5) == 0) row(client, "TLOCK", query_end + 1, 1 + random(200), "2", {{"Regions", "AccumRg1.DIMS"}});
    }
  }

  void interactive(const Client& client, std::int64_t start, std::int64_t end) {
    const auto code = stack();
    // The context row is stamped with the start and the call with its end, so after the sort the
    // children stand between the two.
    row(client, "Context", start, 0, "1", {{"Context", code}});
    children(client, start + 1, end - 5, code);
    row(client, "CALL", end, end - start, "1", {{"IName", "IContext"}, {"MName", "call"}});
  }

  void transaction(const Client& client, std::int64_t start, std::int64_t end) {
    const auto object = std::string(objects[random(objects.size())]);
    const auto code = fmt::format("{}.МодульОбъекта : {} : Записать();", object, 20 + random(10));
    // The two inner calls take the middle of the first part: for a length of 4,000 they run from
    // 500 to 1,500 and from 1,500 to 2,500. client_hour gives at least 1,000 us, so the first
    // starts after the begin call has ended.
    const auto step = (end - start) / 4;
    row(client, "CALL", start + 10, 10, "1", {{"IName", "IDataBaseEx"}, {"MName", "beginTransaction"}});
    for (int i = 1; i <= 2; ++i) {
      const auto call_start = start + step * i - step / 2;
      const auto call_end = start + step * i + step / 2;
      children(client, call_start + 1, call_end - 5, code);
      row(client, "CALL", call_end, call_end - call_start, "1", {{"IName", "IContext"}, {"MName", "call"}});
    }
    // Runs from end - 25 to end - 20, inside the commit call, which covers the last 30 us.
    row(client, "SDBL", end - 20, 5, "2", {{"Func", "Transaction"}, {"Sdbl", "COMMIT"}});
    // The commit writes the wrapper row of its transaction.
    row(client, "CALL", end, 30, "1", {{"IName", "IDataBaseEx"}, {"MName", "commitTransaction"}});
  }

  void background(const Client& client, std::int64_t start, std::int64_t end, std::string_view infobase) {
    const auto code = stack();
    children(client, start + 1, end - 5, code);
    row(client, "CALL", end, end - start, "1",
        {{"Func", "РегламентноеЗадание"},
         {"Module", "ОбменДаннымиСервер"},
         {"Method", fmt::format("Выполнить{}", random(5))},
         {"p:processName", fmt::format("{}_0f8fad5b-d9cb-469f-a165-70867728950e", infobase)}});
  }

  void service(const Client& client, std::int64_t start, std::int64_t end) {
    switch (random(3)) {
      case 0: row(client, "CALL", end, end - start, "1", {{"IName", "IServerInfoBase"}, {"MName", "get"}}); break;
      case 1: row(client, "CALL", end, end - start, "1", {{"IName", "IFolderFileEx"}, {"MName", "read"}}); break;
      default: {
        // The client is shared by all its operations, so the session is removed from a copy.
        Client anonymous = client;
        anonymous.base.erase("SessionID");
        row(anonymous, "CALL", end, end - start, "1", {{"IName", "IDataBaseEx"}, {"MName", "connect"}});
      }
    }
  }

  std::uint64_t rows() const { return rows_.size(); }

 private:
  std::vector<WorkloadRow>& rows_;
  std::uint64_t& state_;
};

std::int64_t default_hour() {
  return (qel_base::time::days_from_civil({2026, 5, 13}) * 86'400 + 22 * 3600) * second;
}

struct Shape {
  std::int64_t hour = 0;
  std::uint64_t clients = 0;
  std::uint64_t rows_per_client = 0;
  std::uint64_t operations = 0;  // per client
  std::int64_t slot = 0;         // of one operation
};

// One client's operations, one per slot from the start of the margin.
void client_hour(Writer& writer, const std::string& dir, std::uint64_t c, const Shape& shape,
                 const OperationWorkload& workload) {
  const auto infobase = fmt::format("База{}", c % workload.infobases);
  const Client client{dir,
                      {{"t:clientID", std::to_string(c + 1)},
                       {"p:processName", infobase},
                       {"SessionID", std::to_string(100 + c)},
                       {"Usr", fmt::format("Пользователь {}", c % 500)},
                       {"t:applicationName", "1CV8C"},
                       {"t:connectID", std::to_string(5000 + c)}}};
  const auto before = writer.rows();
  for (std::uint64_t op = 0; writer.rows() - before < shape.rows_per_client; ++op) {
    const auto slot = static_cast<std::uint64_t>(shape.slot);
    // An operation starts in the first quarter of its slot and lasts 1,000 us plus at most half a
    // slot, so in slots of 4,000 us or more it ends before the next begins. Once the slots are
    // used up, the modulo starts again at the first one, and operations of the client may then
    // overlap.
    const auto start = shape.hour - margin + shape.slot * static_cast<std::int64_t>(op % shape.operations) +
                       static_cast<std::int64_t>(writer.random(slot / 4 + 1));
    const auto end = start + 1000 + static_cast<std::int64_t>(writer.random(slot / 2 + 1));
    const auto mix = writer.random(20);
    if (mix < 12) {
      writer.interactive(client, start, end);
    } else if (mix < 16) {
      writer.transaction(client, start, end);
    } else if (mix < 18) {
      writer.background(client, start, end, infobase);
    } else {
      writer.service(client, start, end);
    }
  }
}

}  // namespace

std::uint64_t generate_operations(const OperationWorkload& workload,
                                  const std::function<void(const WorkloadRow&)>& sink) {
  Shape shape;
  // Zero stands for no hour given. For 1,000,000 events the lines below give 500 clients with
  // 2,000 rows and 250 operations each, in slots of 16.8 s. The lower bounds keep every divisor
  // above zero.
  shape.hour = workload.hour_start_us != 0 ? workload.hour_start_us : default_hour();
  shape.clients = std::max<std::uint64_t>(20, workload.events / 2000);
  shape.rows_per_client = std::max<std::uint64_t>(workload.events / shape.clients, 1);
  shape.operations = std::max<std::uint64_t>(shape.rows_per_client / rows_per_operation, 1);
  shape.slot = span / static_cast<std::int64_t>(shape.operations);
  // Adding 1 keeps a seed of 0 from giving the zero state that the generator cannot leave.
  std::uint64_t state = workload.seed * 0x9E3779B97F4A7C15ULL + 1;
  std::uint64_t total = 0;
  // The indexer appends file by file, each in the order of its records: one
  // process directory after the other, each by time.
  for (unsigned d = 0; d < workload.process_dirs; ++d) {
    const auto dir = fmt::format("rphost_{}", 1000 + d);
    std::vector<WorkloadRow> rows;
    Writer writer(rows, state);
    // Deals the clients out in turn, each to one directory: with three directories the first gets
    // clients 0, 3, 6 and so on.
    for (std::uint64_t c = d; c < shape.clients; c += workload.process_dirs) client_hour(writer, dir, c, shape, workload);
    // Each client was written on its own, so the rows must be merged by time. The stable sort
    // keeps rows of the same microsecond in the order they were written.
    std::ranges::stable_sort(rows, {}, &WorkloadRow::datetime_us);
    for (const auto& row : rows) sink(row);
    total += rows.size();
  }
  return total;
}

}  // namespace qel_techlog_server::testing
