// The key, kind and rule of a run: background jobs, object writes, entry
// points of code stacks, and calls without 1C code by table or call name.
#include <gtest/gtest.h>

#include "grouping/operations_keys.hpp"
#include "grouping_rows.hpp"

namespace qel_techlog_server::testing {
namespace {

using grouping::OperationKind;
using ops::OperationRule;
namespace keys = ops::keys;

// Gathers what names a run into one value, so that a single comparison covers the key, extension,
// kind and rule together.
struct Key {
  std::string key;
  std::optional<std::string> extension;
  OperationKind kind;
  OperationRule rule;
  friend bool operator==(const Key&, const Key&) = default;
  // GoogleTest prints a Key through this operator when a comparison fails. An absent extension
  // shows as "-", and the kind and rule appear as their enumerator numbers.
  friend std::ostream& operator<<(std::ostream& out, const Key& k) {
    return out << k.key << " [" << k.extension.value_or("-") << "] " << static_cast<int>(k.kind) << "/"
               << static_cast<int>(k.rule);
  }
};

// Uses EXPECT because a GoogleTest ASSERT returns without a value and can't stand in a function
// that returns a Key. The early return keeps a failed grouping from reading runs[0] of an empty
// list; the caller's own comparison then sees an empty Key.
Key only_key(const ops::GroupingResult& result) {
  EXPECT_EQ(result.runs.size(), 1U);
  if (result.runs.empty()) return {};
  const auto& run = result.runs[0];
  const auto& operation = *run.operation;
  return {operation.key, operation.extension, operation.kind, operation.rule};
}

// A working call from 10:00:00 to 10:00:10: the first stack on the context
// row before it, the others on SDBL children; with `wrapped`, a Transaction
// wrapper row of its session inside it.
ops::GroupingResult call_with_stacks(const std::vector<std::string>& stacks, bool wrapped = false,
                                     Props call = {{"IName", "IContext"}, {"MName", "call"}}) {
  Rows rows;
  // Ends one second before the call starts at 10:00:00, so it can reach the run just as the
  // context row of that call, not as a child.
  if (!stacks.empty()) rows.add(OperationEventKind::Context, "09:59:59", 0, {{"Context", stacks[0]}});
  for (std::size_t i = 1; i < stacks.size(); ++i) {
    // The index adds a microsecond per stack, so the children end in the order of the list:
    // stacks[1] at 10:00:01.000001, stacks[2] at 10:00:01.000002. Tests that depend on which stack
    // comes first rely on this.
    rows.add_at(OperationEventKind::SDBL, at_us("10:00:01") + static_cast<std::int64_t>(i), 1,
                {{"Context", stacks[i]}});
  }
  if (wrapped) rows.add(OperationEventKind::SDBL, "10:00:09", 1, {{"Func", "Transaction"}});
  // The call is added last and lasts ten seconds, which puts the SDBL rows above inside it.
  // Passing a Func in `call` turns it into a background job.
  rows.call("10:00:10", 10 * second_us, call);
  return rows.group();
}

// Builds a code line in the form "path : line number : text". The number between the two
// separators is what makes the line a code line and not a platform action.
std::string code(std::string_view path, std::string_view text = "Записать();") {
  return std::string(path) + " : 15 : " + std::string(text);
}

TEST(GroupingKeys, BackgroundJobsByModuleAndMethod) {
  struct Case {
    Props props;
    std::string key;
  };
  // Module and Method are joined by a dot, and a missing Method leaves the dot at the end. An
  // empty Module counts as a missing one: the key then falls back to Func and Method "m" is
  // ignored.
  const std::vector<Case> cases = {
      {{{"Func", "f"}, {"Module", "Обмен"}, {"Method", "Выгрузить"}}, "Фоновое: Обмен.Выгрузить"},
      {{{"Func", "f"}, {"Module", "ОбновлениеИнформационнойБазы"}}, "Фоновое: ОбновлениеИнформационнойБазы."},
      {{{"Func", "ЗагрузкаКурсов"}, {"Module", ""}, {"Method", "m"}}, "Фоновое: ЗагрузкаКурсов"},
      {{{"Func", "ЗагрузкаКурсов"}}, "Фоновое: ЗагрузкаКурсов"},
  };
  for (const auto& c : cases) {
    // The job's own stack plays no part.
    EXPECT_EQ(only_key(call_with_stacks({code("Отчет.Продажи.МодульОбъекта")}, true, c.props)),
              (Key{c.key, std::nullopt, OperationKind::background, OperationRule::background_job}));
  }
}

// An object gets one vote per stack, however many of its lines name it. The wrapper row is what
// switches this rule on; the same stacks without it are named by their entry point.
TEST(GroupingKeys, ObjectWritesByTheObjectMostStacksName) {
  const auto order = code("Документ.Заказ.МодульОбъекта");
  const auto goods = code("Справочник.Товары.МодульОбъекта");
  // The kind is posting for an object write, though the key holds just the object's class and name
  // without its module part.
  const Key order_write{"Запись объекта: Документ.Заказ", std::nullopt, OperationKind::posting,
                        OperationRule::object_write};
  // Two stacks name the order, one names the goods twice.
  EXPECT_EQ(only_key(call_with_stacks({goods + "\n" + goods, order, "\t" + order + "\r\n"}, true)), order_write);
  // One stack each: the object named first wins.
  EXPECT_EQ(only_key(call_with_stacks({order, goods}, true)), order_write);
  // Without the wrapper row the entry point names the run.
  EXPECT_EQ(only_key(call_with_stacks({goods, order}, false)),
            (Key{"Справочник.Товары.МодульОбъекта", std::nullopt, OperationKind::other, OperationRule::entry_point}));
}

TEST(GroupingKeys, LinesThatNameNoObject) {
  // In turn: a form's path, a path with a part too many, a class that isn't accepted, a path
  // without a name, an empty name and an empty class. An object line needs exactly an accepted
  // class, a name and МодульОбъекта.
  for (const auto* path : {"Документ.Заказ.Форма.ФормаДокумента.Форма", "Документ.Заказ.Подчиненный.МодульОбъекта",
                           "Регистр.Остатки.МодульОбъекта", "Документ.МодульОбъекта", "Документ..МодульОбъекта",
                           ".МодульОбъекта"}) {
    // The wrapper row is present, so the object rule is tried first; finding no object, the run
    // falls back to its entry point.
    EXPECT_EQ(only_key(call_with_stacks({code(path)}, true)).rule, OperationRule::entry_point) << path;
  }
}

// The key keeps the module path and drops the line number and code, so runs that enter one module
// at different lines share a key. An extension's name is held apart from the key.
TEST(GroupingKeys, EntryPointOfTheFirstStack) {
  struct Case {
    std::string line;
    Key key;
  };
  // The kind follows the path or the action: a report's path gives report, opening a form gives
  // form_open and Форма.Записать gives posting, while Форма.Вызов takes its kind from the report
  // it targets. An empty module path means code run from a string and gets a fixed key. Text that
  // can't be split is its own key, trimmed.
  const std::vector<Case> cases = {
      {code("ОбщийМодуль.Продажи.Модуль"),
       {"ОбщийМодуль.Продажи.Модуль", std::nullopt, OperationKind::other, OperationRule::entry_point}},
      {code("Отчет.Продажи.МодульОбъекта"),
       {"Отчет.Продажи.МодульОбъекта", std::nullopt, OperationKind::report, OperationRule::entry_point}},
      {code("МоёРасширение Отчет.Продажи.Форма.Модуль"),
       {"Отчет.Продажи.Форма.Модуль", "МоёРасширение", OperationKind::report, OperationRule::entry_point}},
      {"Система.ПолучитьФорму : Документ.Заказ.Форма.ФормаДокумента",
       {"Система.ПолучитьФорму : Документ.Заказ.Форма.ФормаДокумента", std::nullopt, OperationKind::form_open,
        OperationRule::entry_point}},
      {"Форма.Записать : Документ.Заказ",
       {"Форма.Записать : Документ.Заказ", std::nullopt, OperationKind::posting, OperationRule::entry_point}},
      {"Форма.Вызов : Отчет.Продажи.Форма",
       {"Форма.Вызов : Отчет.Продажи.Форма", std::nullopt, OperationKind::report, OperationRule::entry_point}},
      {" : 1 : Выполнить(Текст);",
       {"(строка кода из Выполнить)", std::nullopt, OperationKind::other, OperationRule::entry_point}},
      {"МоёРасширение  : 1 : Выполнить(Текст);",
       {"(строка кода из Выполнить)", "МоёРасширение", OperationKind::other, OperationRule::entry_point}},
      {"Модуль : 1a : текст", {"Модуль : 1a : текст", std::nullopt, OperationKind::other, OperationRule::entry_point}},
      {"  просто текст  ", {"просто текст", std::nullopt, OperationKind::other, OperationRule::entry_point}},
      {"\t\tОбщийМодуль.А.Модуль : 3 : x",
       {"ОбщийМодуль.А.Модуль", std::nullopt, OperationKind::other, OperationRule::entry_point}},
  };
  for (const auto& c : cases) EXPECT_EQ(only_key(call_with_stacks({c.line})), c.key) << c.line;
}

TEST(GroupingKeys, TheFirstNonBlankStackAndLineCount) {
  // A blank stack takes no part; within a stack blank lines are passed over.
  EXPECT_EQ(only_key(call_with_stacks({" \t ", "\n  \r\nОбщийМодуль.Б.Модуль : 2 : y"})).key, "ОбщийМодуль.Б.Модуль");
  // The call's own Context comes after its children's.
  Rows rows;
  // The child ends at 10:00:01 and the call at 10:00:10, and both carry a stack. The child's stack
  // must name the run, so a call's own Context serves after those of its children.
  rows.add(OperationEventKind::TLOCK, "10:00:01", 1, {{"Context", code("ОбщийМодуль.Дети.Модуль")}})
      .call("10:00:10", 10 * second_us, {{"IName", "I"}, {"MName", "m"}, {"Context", code("ОбщийМодуль.Свой.Модуль")}});
  EXPECT_EQ(only_key(rows.group()).key, "ОбщийМодуль.Дети.Модуль");
}

TEST(GroupingKeys, CallsWithoutCodeByTableOrName) {
  // A call with this interface and method counts as a read, which decides the wording of the key
  // when no 1C code is known.
  const Props read = {{"IName", "IDataBaseEx"}, {"MName", "executeSDBLEx_COS"}};
  // The return type is spelled out because a lambda can't deduce one from a braced list.
  const auto sdbl = [](std::string text) -> Props { return {{"Sdbl", std::move(text)}}; };

  Rows single;
  single.add(OperationEventKind::SDBL, "10:00:01", 1, sdbl("SELECT T1.Ref FROM Document672 T1"))
      .call("10:00:02", 2 * second_us, read);
  // The number is cut from the table name: Document672 becomes Document, so tables of one class
  // share a key. A run made of a lone read call gets the read rule.
  EXPECT_EQ(only_key(single.group()),
            (Key{"Без кода 1С: чтение Document", std::nullopt, OperationKind::other, OperationRule::read}));

  Rows span;
  // The begin and commit calls join three calls into one run, so the same read now falls under the
  // query rule. Its first SDBL row names AccumRgOpt12, a table that is passed over, and the next
  // row supplies Document.
  span.db_call("10:00:01", 10, "beginTransaction")
      .add(OperationEventKind::SDBL, "10:00:01.5", 1, sdbl("SELECT * FROM AccumRgOpt12 T1"))
      .add(OperationEventKind::SDBL, "10:00:01.6", 1, sdbl("SELECT * FROM Document672 T1"))
      .call("10:00:02", second_us, read)
      .db_call("10:00:03", 10, "commitTransaction");
  EXPECT_EQ(only_key(span.group()),
            (Key{"Без кода 1С: запрос к Document", std::nullopt, OperationKind::other, OperationRule::query}));

  // A call without an interface makes no run on its own; were it first in
  // a run, its Method would name it.
  Rows ping;
  ping.call("10:00:01", 10, {{"Method", "ping"}});
  EXPECT_TRUE(ping.group().runs.empty());
  // The list is written by hand because group() yields no run for this call. Its first member is
  // the row position, here 0.
  const std::vector<ops::link::Call> calls = {{0, ops::CallClass::NoInterface, "Buh"}};
  const auto links = ops::link::link_rows(ping.rows(), calls);
  const std::uint32_t first = 0;
  // run_calls is a view of the local `first`, so that variable must live as long as the context.
  // It holds an index into `calls`, not a row position.
  const ops::run::RunContext run{.rows = ping.rows(), .calls = calls, .links = links, .run_calls = {&first, 1}};
  EXPECT_EQ(keys::run_key(run).key, "Без кода 1С: Method=ping");

  Rows other;
  other.call("10:00:01", 10, {{"IName", "IServerProcess"}});
  // With no MName the dot stays at the end of the key, as it does for a job without a Method.
  EXPECT_EQ(only_key(other.group()),
            (Key{"Без кода 1С: IServerProcess.", std::nullopt, OperationKind::other, OperationRule::call}));
}

// A wrapper row joins a run by session and time, not by connection. The first ends at 10:00:00.5,
// before the transaction opens, so Before is not used. The second has another client but the same
// session and ends inside, so it counts; its first table is passed over and Inside7 gives Inside.
TEST(GroupingKeys, WrapperRowsGiveTablesToTheRunsTheyFallIn) {
  Rows rows;
  rows.add(OperationEventKind::SDBL, "10:00:00.5", 1, {{"Func", "HoldConnection"}, {"Sdbl", "SELECT FROM Before1"}})
      .db_call("10:00:01", 10, "beginTransaction")
      .add(OperationEventKind::SDBL, "10:00:01.5", 1,
           {{"Func", "Transaction"}, {"Sdbl", "UPDATE X FROM RefSInf3, FROM Inside7"}, {"t:clientID", "other"}})
      .db_call("10:00:02", 10, "commitTransaction");
  EXPECT_EQ(only_key(rows.group()).key, "Без кода 1С: запрос к Inside");
}

// A line splits into a code line, a platform action or neither. A code line needs a number between
// its separators, and the first space in front of the path ends an extension's name.
TEST(GroupingKeys, SplittingCodeLines) {
  using keys::CodeLine;
  using keys::PlatformAction;
  struct Case {
    std::string_view line;
    keys::SplitLine split;
  };
  const auto same = [](const keys::SplitLine& a, const keys::SplitLine& b) {
    // The alternatives must be known to match before the std::get calls below, which throw on a
    // variant that holds another type.
    if (a.index() != b.index()) return false;
    if (const auto* x = std::get_if<CodeLine>(&a)) {
      const auto& y = std::get<CodeLine>(b);
      return x->extension == y.extension && x->module_path == y.module_path;
    }
    if (const auto* x = std::get_if<PlatformAction>(&a)) {
      const auto& y = std::get<PlatformAction>(b);
      return x->action == y.action && x->target == y.target;
    }
    // Both sides hold std::monostate here, which has nothing to compare.
    return true;
  };
  // A separator is a colon with a space on both sides, so "М:1:x" has none. Where the middle part
  // is no number, as with "1a" or nothing, the line is read as an action, and what follows the
  // first separator is the target, trimmed. An action may not hold a space or be empty.
  const std::vector<Case> cases = {
      {"М.Модуль : 15 : Код();", CodeLine{std::nullopt, "М.Модуль"}},
      {"Расш М.Модуль : 15 : x", CodeLine{"Расш", "М.Модуль"}},
      {" : 1 : x", CodeLine{std::nullopt, ""}},
      {"Расш  : 1 : x", CodeLine{"Расш", ""}},
      {" М.Модуль : 1 : x", std::monostate{}},          // an empty extension name
      {"Расш М Модуль : 1 : x", std::monostate{}},      // white space in the path
      {"Расш М\u00a0Модуль : 1 : x", std::monostate{}},
      {"Модуль : 1a : текст", PlatformAction{"Модуль", "1a : текст"}},
      {"Модуль :  : текст", PlatformAction{"Модуль", ": текст"}},
      {"Система.ПолучитьФорму :  Документ.Заказ  ", PlatformAction{"Система.ПолучитьФорму", "Документ.Заказ"}},
      {"Два слова : цель", std::monostate{}},
      {" : цель", std::monostate{}},
      {"без разделителя", std::monostate{}},
      {"М:1:x", std::monostate{}},
  };
  for (const auto& c : cases) EXPECT_TRUE(same(keys::split_code_line(c.line), c.split)) << c.line;
}

TEST(GroupingKeys, TableAfterFrom) {
  // The table names come from the grouping rules, so a change to those rules can change the
  // results expected here.
  const auto& tables = grouping::rules().keys.tables;
  struct Case {
    std::vector<std::string_view> texts;
    std::string_view table;
  };
  // FROM must be in capitals, follow no letter or digit, and have white space after it. The name
  // must end in digits with no letter or underscore behind them: "Document1;" passes, while
  // "Document672_VT9" and "Document1Я" don't. A table that is passed over sends the search on to
  // the next FROM, in the same text or in the next one; "?" means that none was found.
  const std::vector<Case> cases = {
      {{"SELECT T1.Ref FROM Document672 T1"}, "Document"},
      {{"SELECT FROM AccumRg5"}, "AccumRg"},
      {{"SELECT FROM\n\t Reference12"}, "Reference"},
      {{"SELECT FROM #tt5", "SELECT FROM _Document672"}, "?"},
      {{"SELECT FROM Document672_VT9"}, "?"},
      {{"SELECT FROM (SELECT 1)"}, "?"},
      {{"select from Document672"}, "?"},
      {{"SELECT XFROM Document1"}, "?"},
      {{"SELECT ЯFROM Document1"}, "?"},
      {{"SELECT 1FROM Document1"}, "?"},
      {{"SELECT (FROM Document1"}, "Document"},
      {{"SELECT FROMDocument1"}, "?"},
      {{"FROM Document1Я"}, "?"},
      {{"FROM Document1;"}, "Document"},
      {{"FROM AccumRgOpt12 FROM RefSInf1", "FROM InfoRg3"}, "InfoRg"},
      {{"FROM AccumRgOpt12, FROM Const5"}, "Const"},
      {{}, "?"},
  };
  // A failure prints just the number of texts, so find the failing row by the expected table.
  for (const auto& c : cases) EXPECT_EQ(keys::first_from_table(c.texts, tables), c.table) << c.texts.size();
}

}  // namespace
}  // namespace qel_techlog_server::testing
