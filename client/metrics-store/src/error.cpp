/*
 * Holds a store failure as one of several alternatives in detail_ and turns it into text for three
 * kinds of reader. The factories build the alternatives, and the accessors look into them and
 * return a null pointer, an empty optional, 0 or an empty string where an alternative has nothing
 * to offer. to_string gives a line for logs, debug_string a structured dump, and unreadable_reason
 * a Russian message for the user, only for errors that mean the file cannot be read as a store. A
 * new alternative needs a branch in both visitors and a decision in the accessors.
 */
#include "qel_metrics_store/error.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

namespace qel_metrics_store {

MetricsStoreError::MetricsStoreError(SqliteFailure failure) : detail_(std::move(failure)) {}

MetricsStoreError MetricsStoreError::sqlite(SqliteFailure failure) { return MetricsStoreError(std::move(failure)); }

// Keeps the SQLite failure inside the migration error, so sqlite_source, and with it shows_damage,
// still sees the cause.
MetricsStoreError MetricsStoreError::migration(unsigned version, SqliteFailure source) {
  return MetricsStoreError(Detail(Migration{version, std::move(source)}));
}

MetricsStoreError MetricsStoreError::unknown_schema(std::int64_t found, unsigned known) {
  return MetricsStoreError(Detail(UnknownSchema{found, known}));
}

MetricsStoreError MetricsStoreError::not_a_store(std::int64_t found, unsigned known) {
  return MetricsStoreError(Detail(NotAStore{found, known}));
}

MetricsStoreError MetricsStoreError::unreadable(Unreadable what, std::string detail) {
  return MetricsStoreError(Detail(UnreadableFile{what, std::move(detail)}));
}

MetricsStoreError MetricsStoreError::io(std::error_code error) { return MetricsStoreError(Detail(error)); }

MetricsStoreError MetricsStoreError::validation(std::string text) {
  return MetricsStoreError(Detail(Validation{std::move(text)}));
}

MetricsStoreError MetricsStoreError::rollup_source_changing(std::string layer, unsigned attempts) {
  return MetricsStoreError(Detail(RollupSourceChanging{std::move(layer), attempts}));
}

MetricsStoreError MetricsStoreError::cancelled() { return MetricsStoreError(Detail(Cancelled{})); }

// The pointer leads into this error and is valid only as long as the error lives and is not
// assigned to.
const SqliteFailure* MetricsStoreError::sqlite_source() const {
  if (const auto* failure = std::get_if<SqliteFailure>(&detail_)) return failure;
  if (const auto* migration = std::get_if<Migration>(&detail_)) return &migration->source;
  return nullptr;
}

const std::error_code* MetricsStoreError::io_source() const { return std::get_if<std::error_code>(&detail_); }

// The schema version the error is about: the one being migrated to, or the one found in the file.
// 0 means either that the error has no number or that the version found was 0, so it does not tell
// the kinds apart. SQLite codes are not returned here; sqlite_source has them.
std::int64_t MetricsStoreError::number() const {
  if (const auto* migration = std::get_if<Migration>(&detail_)) return migration->version;
  if (const auto* schema = std::get_if<UnknownSchema>(&detail_)) return schema->found;
  if (const auto* foreign = std::get_if<NotAStore>(&detail_)) return foreign->found;
  return 0;
}

const std::string& MetricsStoreError::text() const {
  // Static, because the function returns a reference and a local string would be gone by the time
  // the caller reads it.
  static const std::string empty;
  // What the text means depends on the alternative: a message, a layer name or a file detail. A
  // migration error gives the empty string here; its message is reached through sqlite_source.
  if (const auto* validation = std::get_if<Validation>(&detail_)) return validation->text;
  if (const auto* rollup = std::get_if<RollupSourceChanging>(&detail_)) return rollup->layer;
  if (const auto* failure = std::get_if<SqliteFailure>(&detail_)) return failure->message;
  if (const auto* file = std::get_if<UnreadableFile>(&detail_)) return file->detail;
  return empty;
}

std::optional<MetricsStoreError::Unreadable> MetricsStoreError::unreadable_what() const {
  if (const auto* file = std::get_if<UnreadableFile>(&detail_)) return file->what;
  return std::nullopt;
}

// Looks at code, not extended_code. Lock conflicts, a full disk and other SQLite failures say
// nothing about the file's content and give false.
bool MetricsStoreError::shows_damage() const {
  const SqliteFailure* failure = sqlite_source();
  return failure != nullptr && (failure->code == SQLITE_CORRUPT || failure->code == SQLITE_NOTADB);
}

namespace {

// Joins several lambdas into one visitor, with the base types deduced from the braces. std::visit
// needs an answer for each alternative, so one that no lambda accepts stops the build instead of
// getting a default text.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};

std::string_view unreadable_name(MetricsStoreError::Unreadable what) {
  using U = MetricsStoreError::Unreadable;
  // There is no default label, so a compiler can warn when a new enumerator is left out; the
  // return below serves only values outside the enumeration.
  switch (what) {
    case U::Damaged: return "Damaged";
    case U::NotSqlite: return "NotSqlite";
    case U::Folder: return "Folder";
    case U::NotAFile: return "NotAFile";
    case U::ForeignWal: return "ForeignWal";
  }
  return "Unknown";
}

// What to do is the same for every file this build cannot read as a store:
// the file is left for the user, who moves it away to start a new one.
constexpr std::string_view kMoveAway =
    "Файл оставлен как есть; чтобы программа начала новое хранилище, переместите или удалите его.";

// The detail plays a different part in each case: the cause for Damaged, the name of what was
// found for Folder, NotAFile and ForeignWal, and nothing for NotSqlite. The last three carry their
// own advice, because kMoveAway speaks of moving or deleting the store file, and there something
// else has to be moved.
std::string unreadable_text(const MetricsStoreError::Unreadable what, const std::string& detail) {
  using U = MetricsStoreError::Unreadable;
  switch (what) {
    case U::Damaged:
      return fmt::format("Файл хранилища рядов повреждён и не прочитан ({}). {}", detail, kMoveAway);
    case U::NotSqlite:
      return fmt::format("Файл хранилища рядов не прочитан: это не файл SQLite. {}", kMoveAway);
    case U::Folder:
      return fmt::format("Хранилище рядов не прочитано: на месте его файла стоит папка {}. Папка оставлена как есть; "
                         "чтобы программа начала новое хранилище, переместите её.",
                         detail);
    case U::NotAFile:
      return fmt::format("Хранилище рядов не прочитано: на месте его файла стоит не обычный файл {}. Он оставлен как "
                         "есть; чтобы программа начала новое хранилище, уберите его.",
                         detail);
    case U::ForeignWal:
      return fmt::format("Хранилище рядов не прочитано: журнал {} рядом с ним принадлежит другой базе. Файлы "
                         "оставлены как есть; чтобы читать хранилище, переместите этот журнал.",
                         detail);
  }
  return {};
}

}  // namespace

// The version is padded to four digits: version 7 failing with "disk full" reads "migration V0007
// failed: disk full".
std::string to_string(const MetricsStoreError& error) {
  using E = MetricsStoreError;
  return std::visit(
      Overload{
          [](const SqliteFailure& f) { return fmt::format("sqlite error: {}", f.message); },
          [](const E::Migration& m) { return fmt::format("migration V{:04} failed: {}", m.version, m.source.message); },
          [](const E::UnknownSchema& s) {
            return fmt::format("unknown metrics schema version {}, this build knows up to {}", s.found, s.known);
          },
          [](const std::error_code& c) { return fmt::format("io error: {}", c.message()); },
          [](const E::Validation& v) { return fmt::format("validation error: {}", v.text); },
          [](const E::RollupSourceChanging& r) {
            return fmt::format("rollup source {} kept changing after {} attempts", r.layer, r.attempts);
          },
          [](const E::Cancelled&) { return std::string("maintenance cancelled by the stop request"); },
          [](const E::NotAStore& s) {
            return fmt::format("not a metrics store: no store tables (user_version {}), this build knows up to {}", s.found,
                               s.known);
          },
          [](const E::UnreadableFile& f) {
            return fmt::format("unreadable metrics store file ({}): {}", unreadable_name(f.what), f.detail);
          },
      },
      error.detail_);
}

// The {:?} format quotes and escapes strings, so a message with quotes or line breaks stays on one
// line. Doubled braces print as single ones: found 9 and known 7 give "UnknownSchema { found: 9,
// known: 7 }".
std::string debug_string(const MetricsStoreError& error) {
  using E = MetricsStoreError;
  return std::visit(
      Overload{
          [](const SqliteFailure& f) { return fmt::format("Sqlite({} {}: {:?})", f.code, f.extended_code, f.message); },
          [](const E::Migration& m) {
            return fmt::format("Migration {{ version: {}, source: {:?} }}", m.version, m.source.message);
          },
          [](const E::UnknownSchema& s) {
            return fmt::format("UnknownSchema {{ found: {}, known: {} }}", s.found, s.known);
          },
          [](const std::error_code& c) { return fmt::format("Io({:?})", c.message()); },
          [](const E::Validation& v) { return fmt::format("Validation({:?})", v.text); },
          [](const E::RollupSourceChanging& r) {
            return fmt::format("RollupSourceChanging {{ layer: {:?}, attempts: {} }}", r.layer, r.attempts);
          },
          [](const E::Cancelled&) { return std::string("Cancelled"); },
          [](const E::NotAStore& s) { return fmt::format("NotAStore {{ found: {}, known: {} }}", s.found, s.known); },
          [](const E::UnreadableFile& f) {
            return fmt::format("UnreadableFile {{ what: {}, detail: {:?} }}", unreadable_name(f.what), f.detail);
          },
      },
      error.detail_);
}

// An empty result means the error is not about an unreadable file, as with a lock conflict or a
// cancelled pass, and there is nothing to tell the user about it.
std::optional<std::string> unreadable_reason(const MetricsStoreError& error) {
  using E = MetricsStoreError;
  if (const auto* schema = std::get_if<E::UnknownSchema>(&error.detail_)) {
    // Only a newer schema is helped by updating the program. With 7 known, a found 9 takes this
    // branch, while a found 3 gets the text below, which gives no such advice.
    if (schema->found > schema->known) {
      return fmt::format(
          "Хранилище рядов записано более новой версией программы: версия его схемы {}, а эта сборка читает версии до {}. "
          "Файл оставлен как есть; чтобы читать его, обновите программу.",
          schema->found, schema->known);
    }
    return fmt::format(
        "Хранилище рядов не прочитано: версия его схемы {} этой сборке неизвестна, она читает версии до {}. Файл "
        "оставлен как есть.",
        schema->found, schema->known);
  }
  if (const auto* foreign = std::get_if<E::NotAStore>(&error.detail_)) {
    return fmt::format(
        "Файл хранилища рядов не прочитан: это файл SQLite без таблиц хранилища, версия его схемы {}, а эта сборка "
        "читает версии до {}. Файл оставлен как есть.",
        foreign->found, foreign->known);
  }
  if (const auto* file = std::get_if<E::UnreadableFile>(&error.detail_)) return unreadable_text(file->what, file->detail);
  // Damage a read finds after the store opened.
  if (error.shows_damage()) {
    return unreadable_text(E::Unreadable::Damaged, fmt::format("SQLite: {}", error.sqlite_source()->message));
  }
  return std::nullopt;
}

}  // namespace qel_metrics_store
