/*
 * Turns dotted series keys into display text and a unit. key_matches compares a key with a pattern
 * and may capture one segment; lookup walks the label table with it and puts the captured segment
 * into the text, and label_for falls back to the bare key when no row matches. disk_label works
 * apart from the table: it builds its text from a path kept in the store's meta records, and each
 * call reads that record anew.
 */
#include "qel_metrics_store/labels.hpp"

#include <array>

#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_metrics_store {

namespace {

struct LabelRow {
  std::string_view pattern;
  std::string_view text;
  std::string_view unit;
};

// Rows are tried from the top and the first match wins, so a specific pattern has to stand above a
// general one that also covers its keys. The array size is written out and must grow with each
// added row, or the table does not compile.
constexpr std::array<LabelRow, 65> kLabels{{
    {"cpu.total", "Загрузка процессора", "%"},
    {"cpu.queue", "Очередь к процессору", "шт"},
    {"cpu.cores.max", "Самое загруженное ядро", "%"},
    {"cpu.cores.busy", "Ядер загружено от 90 %", "шт"},
    {"cpu.core.{}", "Загрузка ядра {}", "%"},
    {"mem.used", "Занятая память", "МБ"},
    {"mem.available", "Доступная память", "МБ"},
    {"mem.swap", "Файл подкачки", "МБ"},
    {"net.rx", "Сеть: приём", "МБ/с"},
    {"net.tx", "Сеть: передача", "МБ/с"},
    {"disk.{}.free", "Свободно на томе {}", "МБ"},
    {"disk.{}.read_bytes", "Том {}: чтение", "МБ/с"},
    {"disk.{}.write_bytes", "Том {}: запись", "МБ/с"},
    {"disk.{}.read_ms", "Том {}: время чтения", "мс"},
    {"disk.{}.write_ms", "Том {}: время записи", "мс"},
    {"disk.{}.queue", "Том {}: очередь к диску", "шт"},
    {"proc.rphost.{}.cpu", "Рабочий процесс {}: процессор", "%"},
    {"proc.rphost.{}.mem", "Рабочий процесс {}: память", "МБ"},
    {"proc.rmngr.{}.cpu", "Менеджер кластера {}: процессор", "%"},
    {"proc.rmngr.{}.mem", "Менеджер кластера {}: память", "МБ"},
    {"proc.ragent.{}.cpu", "Агент сервера {}: процессор", "%"},
    {"proc.ragent.{}.mem", "Агент сервера {}: память", "МБ"},
    {"cluster.sessions", "Сеансы в кластере", "шт"},
    {"cluster.connections", "Соединения с кластером", "шт"},
    {"cluster.licenses", "Занятые лицензии", "шт"},
    {"cluster.{}.sessions", "База {}: сеансы в кластере", "шт"},
    {"db.sessions", "СУБД: активные сеансы", "шт"},
    {"db.sessions.blocked", "СУБД: сеансы, ждущие блокировку", "шт"},
    {"db.base.{}.active", "База {}: работа СУБД", "шт"},
    {"db.base.{}.blocked", "База {}: ожидание блокировок СУБД", "шт"},
    {"db.io.read_bytes", "СУБД: чтение диска", "МБ"},
    {"db.io.write_bytes", "СУБД: запись на диск", "МБ"},
    {"db.base.{}.read_bytes", "База {}: чтение диска СУБД", "МБ"},
    {"db.base.{}.write_bytes", "База {}: запись на диск СУБД", "МБ"},
    {"db.base.{}.data_bytes", "База {}: размер файлов данных", "МБ"},
    {"db.base.{}.log_bytes", "База {}: размер журнала транзакций", "МБ"},
    {"db.wait.lock.count", "СУБД: ожидания блокировок", "шт"},
    {"db.wait.lock.ms", "СУБД: время ожидания блокировок", "мс"},
    {"db.wait.io.count", "СУБД: ожидания ввода-вывода", "шт"},
    {"db.wait.io.ms", "СУБД: время ожидания ввода-вывода", "мс"},
    {"db.wait.cpu.count", "СУБД: ожидания процессора", "шт"},
    {"db.wait.cpu.ms", "СУБД: время ожидания процессора", "мс"},
    {"db.wait.other.count", "СУБД: прочие ожидания", "шт"},
    {"db.wait.other.ms", "СУБД: время прочих ожиданий", "мс"},
    {"eventlog.{}.errors", "База {}: ошибки в журнале регистрации", "шт"},
    {"eventlog.{}.warnings", "База {}: предупреждения в журнале регистрации", "шт"},
    {"eventlog.{}.session_starts", "База {}: входы в сеансы", "шт"},
    {"eventlog.{}.session_finishes", "База {}: выходы из сеансов", "шт"},
    {"eventlog.{}.sessions_estimate", "База {}: сеансов за интервал (оценка снизу)", "шт"},
    {"eventlog.{}.jobs_started", "База {}: запущено фоновых заданий", "шт"},
    {"eventlog.{}.jobs_failed", "База {}: фоновых заданий с ошибкой", "шт"},
    {"eventlog.{}.jobs_avg_seconds", "База {}: средняя длительность фонового задания", "с"},
    {"eventlog.{}.jobs_max_seconds", "База {}: самое долгое фоновое задание", "с"},
    {"eventlog.{}.transaction_rollbacks", "База {}: отмены транзакций", "шт"},
    {"techlog.{}.count", "Техжурнал, событий {}", "шт"},
    {"techlog.{}.avg_ms", "Техжурнал, {}: средняя длительность", "мс"},
    {"techlog.{}.p95_ms", "Техжурнал, {}: длительность, 95-й перцентиль", "мс"},
    {"techlog.{}.active_users", "База {}: активные пользователи за час", "шт"},
    {"collector.cpu", "Сборщик: процессор", "%"},
    {"collector.ops.cpu", "Сборщик: процессор разбора операций", "%"},
    {"collector.techlog_index.cpu", "Сборщик: процессор индексации техжурнала", "%"},
    {"collector.techlog_index.paused", "Сборщик: паузы индексации техжурнала (сервер занят)", "с"},
    {"collector.mem", "Сборщик: рабочий набор процесса (вместе с интерфейсом)", "МБ"},
    {"collector.written_bytes", "Сборщик: запись на диск", "МБ/с"},
    {"collector.tick_ms", "Сборщик: длительность опроса", "мс"},
}};

// The search resumes behind the inserted text, so a replacement that itself contains the
// placeholder is not expanded again and cannot keep the loop running. The searched text must not
// be empty; lookup passes "{}".
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

}  // namespace

// Two pattern forms exist. A trailing star matches by prefix, across dots and without a capture:
// "cpu.*" takes "cpu.total" and "cpu.core.0". Otherwise the segments between dots are compared in
// pairs, and "{}" stands for exactly one whole segment: "disk.{}.free" against "disk.c.free"
// captures "c".
std::optional<KeyMatch> key_matches(std::string_view pattern, std::string_view key) {
  if (pattern.ends_with('*')) {
    const std::string_view prefix = pattern.substr(0, pattern.size() - 1);
    // At least one character must follow the prefix, so "cpu.*" does not match "cpu." itself.
    if (key.size() > prefix.size() && key.starts_with(prefix)) return KeyMatch{};
    return std::nullopt;
  }
  KeyMatch match;
  for (;;) {
    const std::size_t p_dot = pattern.find('.');
    const std::size_t k_dot = key.find('.');
    // On the last segment the dot position is npos, and substr then takes the whole remainder.
    const std::string_view p_segment = pattern.substr(0, p_dot);
    const std::string_view k_segment = key.substr(0, k_dot);
    if (p_segment == "{}") {
      // An empty segment is captured too, as in "disk..free". With several placeholders in one
      // pattern the last capture is the one returned.
      match.capture = std::string(k_segment);
    } else if (p_segment != k_segment) {
      return std::nullopt;
    }
    // One side has run out of segments before the other, so the counts differ: "cluster.sessions"
    // never matches "cluster.{}.sessions".
    if ((p_dot == std::string_view::npos) != (k_dot == std::string_view::npos)) return std::nullopt;
    if (p_dot == std::string_view::npos) return match;
    pattern.remove_prefix(p_dot + 1);
    key.remove_prefix(k_dot + 1);
  }
}

namespace labels {

// For "disk.c.read_bytes" the row "disk.{}.read_bytes" matches with capture "c", which replaces
// each placeholder in the row's text.
std::optional<SeriesLabel> lookup(std::string_view key) {
  for (const LabelRow& row : kLabels) {
    const auto match = key_matches(row.pattern, key);
    if (!match) continue;
    std::string text(row.text);
    if (match->capture) text = replace_all(std::move(text), "{}", *match->capture);
    return SeriesLabel{std::move(text), std::string(row.unit)};
  }
  return std::nullopt;
}

// A key without a row still gets a usable label, and the warning names the key that the table
// lacks.
SeriesLabel label_for(std::string_view key) {
  if (auto label = lookup(key)) return *label;
  qel_observability::warn("qel::metrics", "нет подписи для ряда, показываю ключ", {{"series_key", key}});
  return SeriesLabel{std::string(key), ""};
}

// The label names the directory recorded for the key instead of the key's own segment. Each
// failure on the way, from a different key shape to a blank path, ends in nullopt, so the caller
// has to bring its own fallback.
std::optional<std::string> disk_label(MetricsStore& store, std::string_view key) {
  const std::size_t dot = key.rfind('.');
  // The part after the last dot must be exactly "free", which keeps other metrics of the same
  // volume out.
  if (key.size() < 8 || !key.starts_with("disk.1c_") || dot == std::string_view::npos || key.substr(dot + 1) != "free") {
    return std::nullopt;
  }
  // The whole key is appended, so "disk.1c_x.free" is looked up as
  // "techlog.disk.target.disk.1c_x.free".
  auto value = store.meta_get("techlog.disk.target." + std::string(key));
  // A failed read and an absent record are treated alike, and neither is logged here.
  if (!value || !*value) return std::nullopt;
  auto parsed = qel_base::json::parse(**value);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto path = parsed->find("path");
  if (path == parsed->end() || !path->is_string()) return std::nullopt;
  const std::string text = path->get<std::string>();
  // The trimmed view points into the local text, which therefore has to live until the label is
  // built.
  const std::string_view trimmed = qel_base::unicode::trim(text);
  if (trimmed.empty()) return std::nullopt;
  return "Свободно на томе техжурнала (" + std::string(trimmed) + ")";
}

}  // namespace labels
}  // namespace qel_metrics_store
