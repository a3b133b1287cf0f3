/*
 * Pins the Russian wording that passport::text builds from a profile, the machine's own facts and
 * what SQL Server reported. The helpers settings and fact build one input and pick one line of the
 * result by its label. Functions behind the text, such as hosts and cpu_name, are also called
 * directly. A parameterized suite then feeds dbms_advice values on both sides of its thresholds
 * and compares the whole list of warnings.
 */
#include <gtest/gtest.h>

#include "qel_exec_reports/reports/passport.hpp"

namespace qel_exec_reports::testing {
namespace {

namespace passport = reports::blocks::passport;
namespace build = reports::build;
using qel_base::json::Value;

// The defaults raise no advice: four tempdb files and eight processors lie on the quiet side of
// both rules. 16777216 KB is 16 GiB, expected back as «16 ГБ» when the machine's own memory is
// unknown.
passport::ServerSettings settings(std::vector<passport::Setting> list, std::int64_t tempdb = 4, std::int64_t cpus = 8) {
  return {std::move(list), tempdb, cpus, 16777216, std::nullopt, std::nullopt};
}

std::optional<std::string> fact(const reports::Passport& p, std::string_view label) {
  for (const auto& f : p.facts)
    if (f.label == label) return f.text;
  return std::nullopt;
}

TEST(PassportText, NothingKnownGivesTheEmptySummary) {
  // A profile that is a number, not an object, must read as one without fields.
  const auto p = passport::text(Value(5), {}, {});
  EXPECT_EQ(p.summary, "сведений о сервере пока нет");
  EXPECT_TRUE(p.facts.empty());
  EXPECT_TRUE(p.warnings.empty());
}

TEST(PassportText, MemoryCoresAndTheSqlServerName) {
  build::LocalFacts facts;
  facts.cpu_model = "  Intel(R) Xeon(R)   Gold 6230 CPU @ 2.10GHz ";
  facts.logical_cpus = 21;
  // One byte below 1 GiB: the machine did report memory, so SQL Server's 16 GiB does not step in
  // and the summary has no memory part.
  facts.memory_bytes = 1073741823;
  auto s = settings({});
  s.product_version = "15.0.2000.5";
  s.edition = "Standard Edition (64-bit)";
  const auto p = passport::text(Value{{"platform_path", "C:\\Program Files\\1cv8\\8.3.24.1548\\bin\\ragent.exe"}}, facts, {s, std::nullopt});
  // Just under 1 GiB of the machine's own counts for nothing.
  EXPECT_EQ(p.summary, "Intel Xeon Gold 6230 · 8.3.24.1548 · SQL Server 2019");
  EXPECT_EQ(fact(p, "Процессор"), "Intel Xeon Gold 6230, 21 логических ядро");
  EXPECT_EQ(fact(p, "СУБД"), "Microsoft SQL Server 2019 (15.0.2000.5), Standard Edition (64-bit)");
  EXPECT_EQ(fact(p, "Настройки SQL Server"), "файлов данных tempdb: 4 · ядер у СУБД: 8");

  // Zero counts as unknown, and SQL Server's figure is used: 16777216 / 1048576 = 16. Once that is
  // negative too, the fact is left out.
  facts.memory_bytes = 0;
  EXPECT_EQ(fact(passport::text(Value::object(), facts, {s, std::nullopt}), "Память"), "16 ГБ");
  s.physical_memory_kb = -1;
  EXPECT_EQ(fact(passport::text(Value::object(), facts, {s, std::nullopt}), "Память"), std::nullopt);
}

TEST(PassportText, CoresCountedInRussian) {
  // The last two digits choose the noun: 22 takes «ядра» like 2, while 11 and 111 end in 1 and
  // still take «ядер».
  const std::vector<std::pair<std::uint64_t, std::string>> cases{{1, "1 логических ядро"},   {2, "2 логических ядра"},
                                                                 {5, "5 логических ядер"},   {11, "11 логических ядер"},
                                                                 {22, "22 логических ядра"}, {111, "111 логических ядер"}};
  for (const auto& [n, text] : cases) {
    build::LocalFacts facts;
    facts.logical_cpus = n;
    EXPECT_EQ(fact(passport::text(Value::object(), facts, {}), "Процессор"), text);
  }
}

TEST(PassportText, DbmsFromTheProfileWithoutSettings) {
  const Value profile{{"dbms_kind", "MS SQL"}, {"dbms_version", "  2019  "}};
  EXPECT_EQ(fact(passport::text(profile, {}, {}), "СУБД"), "MS SQL, 2019");
  EXPECT_EQ(fact(passport::text(Value{{"dbms_version", "2019"}}, {}, {}), "СУБД"), "2019");
  // Settings without version and edition hide the profile's DBMS.
  EXPECT_EQ(fact(passport::text(profile, {}, {settings({}), std::nullopt}), "СУБД"), std::nullopt);
}

TEST(PassportText, SettingsTextTakesTheFirstEntryOfAName) {
  // The null entry comes first and hides the 4 after it, so the text says nothing of that option.
  // 2147483646 is one below the value that means no limit and is shown as a real one. A processor
  // count of 0 is left out.
  const auto s = settings({{"max server memory (MB)", 2147483646},
                           {"max degree of parallelism", std::nullopt},
                           {"max degree of parallelism", 4},
                           {"cost threshold for parallelism", 50}},
                          8, 0);
  EXPECT_EQ(fact(passport::text(Value::object(), {}, {s, std::nullopt}), "Настройки SQL Server"),
            "память до 2147483646 МБ · порог параллельности 50 · файлов данных tempdb: 8");
}

TEST(PassportText, InfobasesAndConfiguration) {
  // A has no in_reports field and counts as included; B opts out with false. The entry with a
  // blank name and the bare number 5 are skipped.
  const Value profile{{"infobases", Value::array({{{"name", "A"}, {"purpose", " учёт "}},
                                                  {{"name", "B"}, {"in_reports", false}},
                                                  {{"name", "  "}},
                                                  5})}};
  const auto p = passport::text(profile, {}, {});
  EXPECT_EQ(fact(p, "Базы"), "в отчёты входят: A; ещё в кластере: B");
  EXPECT_EQ(fact(p, "Конфигурация"),
            "по назначению из онбординга: A — учёт. Имя и версия конфигурации появятся со служебным пользователем 1С");
  const auto excluded = passport::text(Value{{"infobases", Value::array({{{"name", "B"}, {"in_reports", false}}})}}, {}, {});
  EXPECT_EQ(fact(excluded, "Базы"), "в отчёты не входит ни одна: B");
  EXPECT_EQ(fact(excluded, "Конфигурация"),
            "назначение баз в онбординге не записано. Имя и версия конфигурации появятся со служебным пользователем 1С");
  const auto none = passport::text(Value{{"infobases", Value::array()}}, {}, {});
  EXPECT_EQ(fact(none, "Базы"), std::nullopt);
  EXPECT_EQ(fact(none, "Конфигурация"), std::nullopt);
}

TEST(PassportText, HostsInTheirOrder) {
  build::LocalFacts local;
  local.host_name = "local";
  // A blank os_hostname counts as missing, and then the machine's own name beats winrm_host.
  EXPECT_EQ(passport::hosts(Value{{"os_hostname", "   "}, {"winrm_host", "w"}}, local), "local");
  EXPECT_EQ(passport::hosts(Value{{"os_hostname", " os "}}, local), "os");
  EXPECT_EQ(passport::hosts(Value{{"cluster_address", "srv:1541"}}, {}), "srv");
  EXPECT_EQ(passport::hosts(Value{{"ssh_host", "s"}, {"cluster_address", "srv:1541"}}, {}), "s");
  EXPECT_EQ(passport::hosts(Value::object(), {}), std::nullopt);
}

TEST(PassportText, NamesOfPartsOfTheServer) {
  // The name is cut at "CPU", so a model number written after that word does not appear; a name
  // without the word passes unchanged.
  EXPECT_EQ(passport::cpu_name("Intel(R) Xeon(R) CPU E5-2690 v4 @ 2.60GHz"), "Intel Xeon");
  EXPECT_EQ(passport::cpu_name("AMD EPYC 7763 64-Core Processor"), "AMD EPYC 7763 64-Core Processor");
  EXPECT_EQ(passport::sql_server_name("15.0.2000.5"), "SQL Server 2019");
  EXPECT_EQ(passport::sql_server_name("+17.0.1"), "SQL Server 2025");
  // Major version 10 is given no year, so the full version string follows the product name, as it
  // does for text that is no number.
  EXPECT_EQ(passport::sql_server_name("10.50.6000.34"), "SQL Server 10.50.6000.34");
  EXPECT_EQ(passport::sql_server_name("x"), "SQL Server x");
  // A path part with a letter among its numbers is no version. On the next line the explicit
  // platform_version wins over the path.
  EXPECT_EQ(passport::platform(Value{{"platform_path", "/opt/1cv8/8.3.x.1/bin"}}), std::nullopt);
  EXPECT_EQ(passport::platform(Value{{"platform_version", "8.3.25.1"}, {"platform_path", "/opt/8.3.24.1548"}}), "8.3.25.1");
}

// One row of the advice table. The name becomes part of the test's name, so it must be unique and
// made of letters, digits and underscores. Expected texts are written as "id: text" in the order
// the rules emit them.
struct AdviceCase {
  std::string name;
  std::optional<passport::ServerSettings> settings;
  std::optional<passport::ErrorLog> log;
  std::vector<std::string> texts;
};

class Advice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(Advice, WarningsInRuleOrder) {
  const auto& c = GetParam();
  std::vector<std::string> texts;
  // Id and text are joined into one string, so the final comparison covers wording, order and the
  // absence of extra warnings at once.
  for (const auto& w : passport::dbms_advice(c.settings, c.log)) {
    EXPECT_EQ(w.source, reports::EnableSource::Dbms);
    texts.push_back(w.id + ": " + w.text);
  }
  EXPECT_EQ(texts, c.texts);
}

passport::ErrorLog entries(std::size_t n, bool truncated = false, std::optional<std::string> warning = std::nullopt) {
  return {std::vector<Value>(n, Value::object()), truncated, std::move(warning)};
}

const std::string kMemory =
    "mssql_memory_unlimited: Память SQL Server не ограничена: «max server memory» оставлена такой, какой её ставит установка. "
    "Серверу 1С и самой системе может не хватить памяти.";
const std::string kTempdb =
    "mssql_tempdb_single_file: В tempdb один файл данных: на нескольких ядрах сеансы встают в очередь за служебными страницами "
    "этого файла.";

// Neighbouring values mark the thresholds: a memory limit of 2147483647 warns and one less does
// not; MAXDOP 0 warns at 9 processors but not at 8; one tempdb file warns, 0 does not; a cost
// threshold of 5 warns, 6 does not. An empty log stays silent even when marked truncated. In the
// last case three rules fire, as its settings list neither MAXDOP nor the cost threshold.
INSTANTIATE_TEST_SUITE_P(
    Cases, Advice,
    ::testing::Values(
        AdviceCase{"nothing", std::nullopt, std::nullopt, {}},
        AdviceCase{"memory_limit", settings({{"max server memory (MB)", 2147483646}}), std::nullopt, {}},
        AdviceCase{"memory_unlimited", settings({{"max server memory (MB)", 2147483647}}), std::nullopt, {kMemory}},
        AdviceCase{"maxdop_eight", settings({{"max degree of parallelism", 0}}, 4, 8), std::nullopt, {}},
        AdviceCase{"maxdop_nine",
                   settings({{"max degree of parallelism", 0}}, 4, 9),
                   std::nullopt,
                   {"mssql_maxdop_zero: MAXDOP = 0 при 9 логических процессорах: один запрос может занять все ядра, и "
                    "остальные сеансы будут его ждать."}},
        AdviceCase{"maxdop_one", settings({{"max degree of parallelism", 1}}, 4, 64), std::nullopt, {}},
        AdviceCase{"tempdb", settings({}, 1), std::nullopt, {kTempdb}},
        AdviceCase{"tempdb_none", settings({}, 0), std::nullopt, {}},
        AdviceCase{"cost_five",
                   settings({{"cost threshold for parallelism", 5}}),
                   std::nullopt,
                   {"mssql_cost_threshold_default: Порог включения параллельного плана — 5: столько ставит установка SQL "
                    "Server. Для баз 1С этого мало, в параллель уходят и лёгкие запросы."}},
        AdviceCase{"cost_six", settings({{"cost threshold for parallelism", 6}}), std::nullopt, {}},
        AdviceCase{"log_one", std::nullopt, entries(1),
                   {"mssql_error_log_entries: В журнале ошибок SQL Server за период 1 запись."}},
        AdviceCase{"log_21", std::nullopt, entries(21),
                   {"mssql_error_log_entries: В журнале ошибок SQL Server за период 21 запись."}},
        AdviceCase{"log_112", std::nullopt, entries(112),
                   {"mssql_error_log_entries: В журнале ошибок SQL Server за период 112 записей."}},
        AdviceCase{"log_truncated", std::nullopt, entries(200, true, "  журнал велик \n"),
                   {"mssql_error_log_entries: В журнале ошибок SQL Server за период 200 записей, показаны самые новые. "
                    "журнал велик"}},
        AdviceCase{"log_empty", std::nullopt, entries(0, true, "w"), {}},
        AdviceCase{"all_five", settings({{"max server memory (MB)", 2147483647}}, 1), entries(3),
                   {kMemory, kTempdb, "mssql_error_log_entries: В журнале ошибок SQL Server за период 3 записи."}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qel_exec_reports::testing
