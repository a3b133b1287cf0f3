// The one error of the metrics store, with the source chain that the busy
// test walks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

#include "qel_sqlite/error.hpp"

namespace qel_metrics_store {

// A failed SQLite call: its primary and extended result codes and text.
using SqliteFailure = qel_sqlite::Error;

class MetricsStoreError {
 public:
  enum class Kind : std::uint8_t {
    Sqlite,
    Migration,
    UnknownSchema,
    Io,
    Validation,
    RollupSourceChanging,
    Cancelled,
    NotAStore,
    UnreadableFile
  };
  // What stands where the store should, beside a schema this build cannot read.
  enum class Unreadable : std::uint8_t { Damaged, NotSqlite, Folder, NotAFile, ForeignWal };

  // A failed SQLite call is a failure of the store.
  MetricsStoreError(SqliteFailure failure);
  static MetricsStoreError sqlite(SqliteFailure failure);
  static MetricsStoreError migration(unsigned version, SqliteFailure source);
  static MetricsStoreError unknown_schema(std::int64_t found, unsigned known);
  // A SQLite file without the store's own tables, `found` its user_version.
  static MetricsStoreError not_a_store(std::int64_t found, unsigned known);
  // A file this build cannot read as a store; `detail` is what was found
  // (SQLite's text, the log's name).
  static MetricsStoreError unreadable(Unreadable what, std::string detail);
  static MetricsStoreError io(std::error_code error);
  static MetricsStoreError validation(std::string text);
  static MetricsStoreError rollup_source_changing(std::string layer, unsigned attempts);
  static MetricsStoreError cancelled();

  Kind kind() const { return static_cast<Kind>(detail_.index()); }
  // The SQLite failure behind Sqlite and Migration; null for the others.
  const SqliteFailure* sqlite_source() const;
  // The operating-system error behind Io; null for the others.
  const std::error_code* io_source() const;
  // Migration: the failed script; UnknownSchema and NotAStore: the found version.
  std::int64_t number() const;
  // Validation: the text; RollupSourceChanging: the layer; UnreadableFile: what was found.
  const std::string& text() const;
  // UnreadableFile: what stands in the store's place; none for the others.
  std::optional<Unreadable> unreadable_what() const;
  // A failure of reading that shows the file damaged (SQLite's corrupt or not-a-database codes).
  bool shows_damage() const;

 private:
  struct Migration {
    unsigned version;
    SqliteFailure source;
  };
  struct UnknownSchema {
    std::int64_t found;
    unsigned known;
  };
  struct Validation {
    std::string text;
  };
  struct RollupSourceChanging {
    std::string layer;
    unsigned attempts;
  };
  struct Cancelled {};
  struct NotAStore {
    std::int64_t found;
    unsigned known;
  };
  struct UnreadableFile {
    Unreadable what;
    std::string detail;
  };
  using Detail = std::variant<SqliteFailure, Migration, UnknownSchema, std::error_code, Validation,
                              RollupSourceChanging, Cancelled, NotAStore, UnreadableFile>;
  explicit MetricsStoreError(Detail detail) : detail_(std::move(detail)) {}
  friend std::string to_string(const MetricsStoreError& error);
  friend std::string debug_string(const MetricsStoreError& error);
  friend std::optional<std::string> unreadable_reason(const MetricsStoreError& error);
  Detail detail_;
};

// "sqlite error: …", "migration V0003 failed: …", and the other display texts.
std::string to_string(const MetricsStoreError& error);
// The variant name with its fields, as `Migration { version: 3, source: … }`.
std::string debug_string(const MetricsStoreError& error);
// Why this build cannot read the file, in the Russian every reader answers
// with (its version and the newest this build reads, or what was found in
// its place, a read's damage too); none for the other errors.
std::optional<std::string> unreadable_reason(const MetricsStoreError& error);

template <class T>
using StoreResult = std::expected<T, MetricsStoreError>;

}  // namespace qel_metrics_store
