/*
 * Checks the built-in dictionary that explains system log events, how an entry is chosen for an
 * event, and how the parser answers malformed text. The built-in text is parsed once into a shared
 * constant that both the content test and the lookup cases read. Each lookup case sends one event
 * through lookup_entry and compares the title found, or expects null. The parser test uses short
 * YAML texts of its own, so it does not depend on the built-in entries. Nothing shared is
 * modified, so the tests may run in any order.
 */
#include <gtest/gtest.h>

#include "qel_exec_history/oslog/dictionary.hpp"

namespace qel_exec_history::oslog {
namespace {

// Parsed on the first call and kept until the program ends, so an entry pointer into this file
// stays valid through a test. A built-in text that does not parse fails at value(), in whichever
// test asks first.
const File& builtin() {
  static const File file = parse_dictionary(builtin_dictionary()).value();
  return file;
}

// Leaves the journal flag at its default, so a case built here is told apart as journal or Windows
// by its channel alone. An absent code differs from code 0, and an absent message from an empty
// one: the cases rely on both differences.
OsEvent event(std::string channel, std::string source, std::optional<std::uint32_t> code,
              std::optional<std::string> message = std::nullopt, std::string data = "") {
  // Designated initializers must follow the declaration order of OsEvent's members, which is why
  // this order differs from that of the parameters.
  return {.channel = std::move(channel), .source = std::move(source), .data = std::move(data),
          .message = std::move(message), .code = code};
}

TEST(Dictionary, BuiltInHasEveryEntryWithRussianTexts) {
  // Exact counts, so adding or removing an entry means changing the number here too. ASSERT ends
  // the test at a wrong count, before the per-entry checks.
  ASSERT_EQ(builtin().windows.size(), 57u);
  ASSERT_EQ(builtin().linux_entries.size(), 37u);
  // Compared byte by byte from the very start: the file's leading comment is part of the text, and
  // neither a blank line nor a byte order mark may come before it.
  EXPECT_TRUE(builtin_dictionary().starts_with("# Словарь пояснений к событиям системных журналов"));
  for (const auto* list : {&builtin().windows, &builtin().linux_entries}) {
    for (const auto& e : *list) {
      EXPECT_FALSE(e.title.empty()) << e.source;
      EXPECT_FALSE(e.hint.empty()) << e.source;
      // A source alone is not enough: an entry also needs a code or at least one text in matches
      // or any. The title is printed here because many entries can share a source.
      EXPECT_TRUE(e.code || !e.matches.empty() || !e.any.empty()) << e.title;
    }
  }
}

struct LookupCase {
  // Becomes the last part of the test's name, so it must be unique among the cases and hold only
  // letters, digits and underscores.
  std::string name;
  OsEvent event;
  // No value means that no entry may be found for the event.
  std::optional<std::string> title;
};

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, FindsTheEntryOfHighestWeight) {
  const Entry* entry = lookup_entry(builtin(), GetParam().event);
  if (!GetParam().title) {
    EXPECT_EQ(entry, nullptr) << (entry ? entry->title : "");
  } else {
    // Stops the case on null, since the next line reads through the pointer.
    ASSERT_NE(entry, nullptr);
    // Only the title is compared, so rewording one in the dictionary means changing its cases
    // here.
    EXPECT_EQ(entry->title, *GetParam().title);
  }
}

// Cases come in near pairs that differ in one condition. Code 129 from storahci is found in System
// but not in Application. The source ignores ASCII case, yet "Ntfs " with a trailing space finds
// nothing. "could not write to file" in the data counts when there is no message, but not beside
// the message "other". With "out of memory; deadlock detected" two entries compete and the
// deadlock one wins. The Linux list is used for the channel "journal", not "Journal", or when the
// journal flag is set, even with the channel System.
INSTANTIATE_TEST_SUITE_P(
    Cases, Lookup,
    ::testing::Values(
        LookupCase{"MssqlDefault", event("Application", "MSSQLSERVER", 833), "Медленный ввод-вывод СУБД"},
        LookupCase{"MssqlNamedLowerCase", event("Application", "mssql$ERP", 833), "Медленный ввод-вывод СУБД"},
        LookupCase{"AnyStorage129", event("System", "storahci", 129), "Сброс устройства хранения"},
        LookupCase{"Storage129InApplication", event("Application", "storahci", 129), std::nullopt},
        LookupCase{"Disk129", event("System", "disk", 129), "Сброс устройства хранения"},
        LookupCase{"PostgresLaterWins", event("Application", "PostgreSQL", 0, "out of memory; deadlock detected"),
                   "Взаимоблокировка в PostgreSQL"},
        LookupCase{"OneCLaterWins",
                   event("Application", "1C:Enterprise 8.3 Server", 0, "rphost памяти: Аварийное завершение"),
                   "Аварийное завершение процесса 1С"},
        LookupCase{"OneCDbmsAnyCase", event("Application", "1C:Enterprise 8.3", 0, "ошибка субд"),
                   "Ошибка СУБД в сервере 1С"},
        LookupCase{"DataWhenNoMessage", event("Application", "PostgreSQL", 0, std::nullopt, "could not write to file"),
                   "Не удалось записать файл"},
        // PostgreSQL in Russian, as its catalogue writes the messages.
        LookupCase{"PostgresCrashRecoveryInRussian",
                   event("Application", "PostgreSQL", 0, "система БД была остановлена нештатно; производится автоматическое восстановление"),
                   "PostgreSQL был остановлен аварийно"},
        LookupCase{"PostgresSlotsInRussian",
                   event("Application", "PostgreSQL", 0,
                         "ВАЖНО:  оставшиеся слоты подключений зарезервированы для подключений суперпользователя (не для репликации)"),
                   "Исчерпаны подключения PostgreSQL"},
        LookupCase{"PostgresTooManyClients", event("Application", "PostgreSQL", 0, "FATAL:  sorry, too many clients already"),
                   "Исчерпаны подключения PostgreSQL"},
        LookupCase{"PostgresWriteInRussian",
                   event("Application", "PostgreSQL", 0,
                         "ОШИБКА:  не удалось записать в файл \"base/pgsql_tmp/pgsql_tmp4242.0\": На устройстве не осталось свободного места"),
                   "Не удалось записать файл"},
        LookupCase{"JournalPostgresSlotsInRussian",
                   event("journal", "postgres", std::nullopt,
                         "ВАЖНО:  оставшиеся слоты подключений зарезервированы для подключений суперпользователя (не для репликации)"),
                   "Исчерпаны подключения PostgreSQL"},
        LookupCase{"JournalPostgresWriteFailureInRussian",
                   event("journal", "postgres", std::nullopt,
                         "ПАНИКА:  не удалось записать в файл \"pg_wal/xlogtemp.100\": На устройстве не осталось свободного места"),
                   "Не удалось записать файл"},
        LookupCase{"MessageHidesData", event("Application", "PostgreSQL", 0, "other", "could not write to file"),
                   std::nullopt},
        LookupCase{"SourceAsciiCase", event("System", "ntfs", 55), "Повреждение файловой системы"},
        LookupCase{"SourceTrailingSpace", event("System", "Ntfs ", 55), std::nullopt},
        LookupCase{"CodeNeeded", event("System", "disk", std::nullopt), std::nullopt},
        LookupCase{"JournalUsesLinux", event("journal", "kernel", std::nullopt, "XFS (sda): I/O error"),
                   "Ошибка ввода-вывода файловой системы XFS"},
        LookupCase{"OomOfRphost", event("journal", "kernel", std::nullopt, "Out of memory: Killed process 4242 (rphost) total-vm:9000kB"),
                   "Нехватка памяти: ядро убило процесс сервера 1С"},
        LookupCase{"OomOfOther", event("journal", "kernel", std::nullopt, "Out of memory: Killed process 77 (java)"),
                   "Нехватка памяти: процесс убит ядром"},
        LookupCase{"SegfaultOfRmngr", event("journal", "kernel", std::nullopt, "rmngr[901]: segfault at 0 ip 7f error 4"),
                   "Процесс сервера 1С упал с нарушением памяти"},
        LookupCase{"GeneralProtectionFaultOfRphost",
                   event("journal", "kernel", std::nullopt,
                         "traps: rphost[4242] general protection fault ip:7f1c2a4b5c6d sp:7ffd1e2f3a40 error:0 in libc.so.6[7f1c2a400000+155000]"),
                   "Процесс сервера 1С упал с нарушением памяти"},
        LookupCase{"TrapOfOther", event("journal", "kernel", std::nullopt, "traps: less[77] trap invalid opcode ip:55d5"), std::nullopt},
        LookupCase{"CoreOfRagent", event("journal", "systemd-coredump", std::nullopt, "Process 12 (ragent) of user 999 dumped core."),
                   "Процесс сервера 1С упал с дампом памяти"},
        LookupCase{"OneCUnitFailed",
                   event("journal", "systemd", std::nullopt, "srv1cv8-8.3.24.1467@default.service: Failed with result 'signal'."),
                   "Служба сервера 1С завершилась с ошибкой"},
        LookupCase{"OtherUnitFailed", event("journal", "systemd", std::nullopt, "cron.service: Failed with result 'exit-code'."),
                   "Служба завершилась с ошибкой"},
        LookupCase{"ClockStepped", event("journal", "chronyd", std::nullopt, "System clock was stepped by -3600.2 seconds"),
                   "Скачок системного времени"},
        LookupCase{"ReadOnlyRemount", event("journal", "kernel", std::nullopt, "EXT4-fs (sdb1): Remounting filesystem read-only"),
                   "Файловая система переведена в режим только чтения"},
        LookupCase{"CapitalJournalIsWindows", event("Journal", "kernel", std::nullopt, "segfault"), std::nullopt},
        LookupCase{"JournalEntryOfItsOwnChannel",
                   {.channel = "System", .source = "kernel", .message = "segfault", .journal = true},
                   "Процесс упал с нарушением памяти"}),
    [](const auto& info) { return info.param.name; });

TEST(Dictionary, FaultsFailTheWholeParse) {
  // The smallest text used as valid: one complete entry and both lists present, the Linux one
  // empty. It must parse first, so that the failures below come from the fault each text adds.
  const std::string ok = "windows:\n  - source: a\n    code: 1\n    title: t\n    hint: h\nlinux: []\n";
  ASSERT_TRUE(parse_dictionary(ok).has_value());
  struct Bad {
    std::string text;
    // A fragment of the expected error, so the parser may add more around it, such as a position.
    std::string error;
  };
  // One fault per text. The code 4294967296 is 2^32, one past the largest 32-bit unsigned value.
  // "---" is one document with no content, so it lacks `windows`, while an empty text holds no
  // document and the joined text holds two; both of these break the rule of exactly one.
  for (const Bad& b : std::vector<Bad>{
           {"windows:\n  - source: a\n    hint: h\nlinux: []\n", "missing field `title`"},
           {"windows:\n  - source: a\n    source: b\n    title: t\n    hint: h\nlinux: []\n", "duplicate field `source`"},
           {"windows:\n  - source: a\n    code: 4294967296\n    title: t\n    hint: h\nlinux: []\n", "expected u32"},
           {"windows:\n  - source: a\n    matches: x\n    title: t\n    hint: h\nlinux: []\n", "expected a sequence"},
           {"windows: []\nlinux:\n  - source: a\n    info_as: info\n    title: t\n    hint: h\n",
            "invalid value of `info_as`: expected critical, error or warning"},
           {"---\n", "missing field `windows`"},
           {"", "exactly one document"},
           {ok + "---\n" + ok, "exactly one document"},
       }) {
    const auto parsed = parse_dictionary(b.text);
    // Must come before error() is read, which is valid only on a failed parse.
    ASSERT_FALSE(parsed.has_value()) << b.text;
    EXPECT_NE(parsed.error().find(b.error), std::string::npos) << parsed.error();
  }
  // The accepted counterpart of the `info` case above: `warning` is a permitted value and arrives
  // as the matching level.
  const auto raised = parse_dictionary("windows: []\nlinux:\n  - source: a\n    info_as: warning\n    title: t\n    hint: h\n");
  ASSERT_TRUE(raised.has_value()) << raised.error();
  EXPECT_EQ(raised->linux_entries[0].info_as, OsEventLevel::Warning);
  // Without the key the field stays empty rather than taking a default level. The result is used
  // unchecked because the same text was asserted to parse at the top of the test.
  EXPECT_EQ(parse_dictionary(ok)->windows[0].info_as, std::nullopt);
  // An unknown key is accepted, unlike a duplicate or a missing one, so a misspelled optional key
  // raises no error.
  const auto unknown = parse_dictionary("windows:\n  - source: a\n    extra: 1\n    title: t\n    hint: h\nlinux: []\n");
  EXPECT_TRUE(unknown.has_value());
}

}  // namespace
}  // namespace qel_exec_history::oslog
