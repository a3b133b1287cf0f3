/*
 * Builds the anonymizer's errors and turns them into text. Five factories pair a kind with its
 * detail, a database error or a plain string, and `to_string` joins the kind's prefix to whatever
 * `text()` gives for that detail.
 */
#include "qel_exec_core/anonymizer/error.hpp"

#include <utility>

namespace qel_exec_core::anonymizer {

namespace {

std::string_view prefix(AnonymizerError::Kind kind) {
  switch (kind) {
    case AnonymizerError::Kind::Db: return "anonymizer db error: ";
    case AnonymizerError::Kind::Schema: return "anonymizer schema error: ";
    case AnonymizerError::Kind::UnknownMaskCategory: return "anonymizer unknown mask category: ";
    case AnonymizerError::Kind::Internal: return "anonymizer internal error: ";
    case AnonymizerError::Kind::Remask: return "anonymizer remask failed: ";
  }
  // Reached only by a kind outside the enumerators, which then reads as an internal error.
  return "anonymizer internal error: ";
}

}  // namespace

AnonymizerError AnonymizerError::db(db::ClientDbError error) { return {Kind::Db, std::move(error)}; }
AnonymizerError AnonymizerError::schema(std::string text) { return {Kind::Schema, std::move(text)}; }
AnonymizerError AnonymizerError::unknown_mask_category(std::string text) {
  return {Kind::UnknownMaskCategory, std::move(text)};
}
AnonymizerError AnonymizerError::internal(std::string text) { return {Kind::Internal, std::move(text)}; }
AnonymizerError AnonymizerError::remask(std::string text) { return {Kind::Remask, std::move(text)}; }

std::string AnonymizerError::text() const {
  // A database error is kept as a value and worded only here; the other four factories store a
  // string, so `std::get` below finds one.
  if (const db::ClientDbError* inner = db_error()) return db::to_string(*inner);
  return std::get<std::string>(detail_);
}

std::string to_string(const AnonymizerError& error) { return std::string(prefix(error.kind())) + error.text(); }

}  // namespace qel_exec_core::anonymizer
