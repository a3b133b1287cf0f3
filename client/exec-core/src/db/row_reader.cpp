/*
 * Reads typed columns from a statement's current row and remembers the first error, so that a
 * caller can read a whole row and check once at the end. After a failure the remaining reads skip
 * the row and return an empty or zero value, so nothing read may be used before ok() or finish()
 * has been consulted.
 */
#include "qel_exec_core/db/row_reader.hpp"

#include "qel_exec_core/db/time_text.hpp"

namespace qel_exec_core::db {

namespace {
// A failed name lookup hands this on; reads of it are skipped.
constexpr int kNoColumn = -1;
}  // namespace

std::string RowReader::text(int column) {
  if (!ok()) return {};
  return take(row_.text_at(column));
}

std::optional<std::string> RowReader::optional_text(int column) {
  if (!ok()) return {};
  return take(row_.optional_text_at(column));
}

std::int64_t RowReader::integer(int column) {
  if (!ok()) return 0;
  return take(row_.int_at(column));
}

std::optional<std::int64_t> RowReader::optional_integer(int column) {
  if (!ok()) return {};
  return take(row_.optional_int_at(column));
}

double RowReader::real(int column) {
  if (!ok()) return 0;
  return take(row_.real_at(column));
}

std::optional<double> RowReader::optional_real(int column) {
  if (!ok()) return {};
  return take(row_.optional_real_at(column));
}

std::chrono::system_clock::time_point RowReader::instant(int column) {
  if (!ok()) return {};
  return take(instant_at(row_, column));
}

int RowReader::index(std::string_view name) {
  if (!ok()) return kNoColumn;
  auto found = row_.column_named(name);
  if (!found) {
    error_ = std::move(found.error());
    return kNoColumn;
  }
  return *found;
}

void RowReader::fail(int column, std::string_view cause) {
  // Keeps an earlier error: a range check made on a placeholder value must not hide the read that
  // failed first.
  if (ok()) error_ = row_.conversion_error(column, cause);
}

}  // namespace qel_exec_core::db
