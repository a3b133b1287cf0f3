// Reads the columns of one result row, by position or by name, and keeps the
// first failure: a row mapping reads its fields one after the other and
// checks once at the end, and the column read first decides the error.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "qel_exec_core/db/statement.hpp"

namespace qel_exec_core::db {

class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  // After a failure every read gives an empty value and changes nothing.
  std::string text(int column);
  std::string text(std::string_view name) { return text(index(name)); }
  std::optional<std::string> optional_text(int column);
  std::optional<std::string> optional_text(std::string_view name) { return optional_text(index(name)); }
  std::int64_t integer(int column);
  std::int64_t integer(std::string_view name) { return integer(index(name)); }
  std::optional<std::int64_t> optional_integer(int column);
  double real(int column);
  std::optional<double> optional_real(int column);
  // A form A or form B time text.
  std::chrono::system_clock::time_point instant(int column);
  std::chrono::system_clock::time_point instant(std::string_view name) { return instant(index(name)); }

  // A text column through a parser that gives a DbResult; its refusal fails
  // the row as a conversion error of the column.
  template <class Parse>
  auto parsed_text(int column, Parse&& parse) {
    using T = typename std::invoke_result_t<Parse, std::string_view>::value_type;
    const std::string stored = text(column);
    if (!ok()) return T{};
    DbResult<T> value = parse(std::string_view(stored));
    if (!value) {
      fail(column, to_string(value.error()));
      return T{};
    }
    return std::move(*value);
  }
  template <class Parse>
  auto parsed_text(std::string_view name, Parse&& parse) {
    return parsed_text(index(name), std::forward<Parse>(parse));
  }

  // The column's index; a missing name fails the row.
  int index(std::string_view name);
  // Fails the row with a conversion error of the column.
  void fail(int column, std::string_view cause);
  bool ok() const { return !error_.has_value(); }

  // The mapped value, or the first failure.
  template <class T>
  DbResult<T> finish(T value) {
    if (error_) return std::unexpected(std::move(*error_));
    return value;
  }

 private:
  template <class T, class E>
  T take(std::expected<T, E> read) {
    if (!read) {
      error_ = std::move(read.error());
      return T{};
    }
    return std::move(*read);
  }

  const Statement& row_;
  std::optional<ClientDbError> error_;
};

}  // namespace qel_exec_core::db
