// The passport's warnings about four SQL Server settings and about the
// entries of its error log in the report period.
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_reports/reports/blocks/format.hpp"
#include "qel_exec_reports/reports/passport.hpp"

namespace qel_exec_reports::reports::blocks::passport {

namespace {

constexpr format::PluralForms kEntries{"запись", "записи", "записей"};

// Looks for the exact name and returns the first match. A setting absent from the list gives
// nothing, which keeps it apart from a setting whose value is 0.
std::optional<std::int64_t> value_of(const ServerSettings& settings, std::string_view name) {
  for (const auto& setting : settings.settings)
    if (setting.name == name) return setting.value_in_use;
  return std::nullopt;
}

// The count is the number of entries held in the log; when the log is marked truncated, the
// sentence adds that these are the newest ones.
std::string error_log_sentence(const ErrorLog& log) {
  const std::uint64_t n = log.entries.size();
  std::string text = fmt::format("В журнале ошибок SQL Server за период {} {}", n, format::plural(n, kEntries));
  if (log.truncated) text += ", показаны самые новые";
  text += ".";
  if (log.warning) {
    text += " ";
    text += qel_base::unicode::trim(*log.warning);
  }
  return text;
}

}  // namespace

// Warnings come out in a fixed order, each with its own id. Missing settings skip the four
// settings checks but not the error log check.
std::vector<PassportWarning> dbms_advice(const std::optional<ServerSettings>& settings, const std::optional<ErrorLog>& error_log) {
  std::vector<PassportWarning> out;
  const auto add = [&](const char* id, std::string text) { out.push_back({id, std::move(text), EnableSource::Dbms}); };
  if (settings) {
    // Any value from 2147483647 up counts as unlimited, so a limit of 16384 adds nothing.
    if (const auto memory = value_of(*settings, "max server memory (MB)"); memory && *memory >= 2147483647) {
      add("mssql_memory_unlimited",
          "Память SQL Server не ограничена: «max server memory» оставлена такой, какой её ставит установка. Серверу 1С и "
          "самой системе может не хватить памяти.");
    }
    // An absent setting does not equal 0, so it raises no warning. With MAXDOP 0, 8 processors
    // pass and 9 are reported.
    if (const auto maxdop = value_of(*settings, "max degree of parallelism"); maxdop == 0 && settings->cpu_count >= 9) {
      add("mssql_maxdop_zero",
          fmt::format("MAXDOP = 0 при {} логических процессорах: один запрос может занять все ядра, и остальные сеансы "
                      "будут его ждать.",
                      settings->cpu_count));
    }
    if (settings->tempdb_data_file_count == 1) {
      add("mssql_tempdb_single_file",
          "В tempdb один файл данных: на нескольких ядрах сеансы встают в очередь за служебными страницами этого файла.");
    }
    // The presence test must come first: an empty optional has no value to compare or print. A
    // threshold of 5 is reported, 6 is not.
    if (const auto threshold = value_of(*settings, "cost threshold for parallelism"); threshold && *threshold <= 5) {
      add("mssql_cost_threshold_default",
          fmt::format("Порог включения параллельного плана — {}: столько ставит установка SQL Server. Для баз 1С этого "
                      "мало, в параллель уходят и лёгкие запросы.",
                      *threshold));
    }
  }
  // An empty log adds nothing, so the sentence is never written for zero entries.
  if (error_log && !error_log->entries.empty()) add("mssql_error_log_entries", error_log_sentence(*error_log));
  return out;
}

}  // namespace qel_exec_reports::reports::blocks::passport
