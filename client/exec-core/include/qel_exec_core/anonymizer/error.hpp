// The replacement record and the error of every anonymizer operation.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/db/error.hpp"

namespace qel_exec_core::anonymizer {

// Where the value of a finding was named.
enum class FindingSource : std::uint8_t {
  Schema = 0,    // the output schema's category
  Freetext = 1,  // the free-text patterns
};

// One replacement made by masking.
struct MaskFinding {
  std::string real_value;   // the exact text that was replaced
  std::string replacement;  // the pseudonym, or the secret text
  FindingSource source = FindingSource::Schema;
  MaskCategory category = MaskCategory::User;
  friend bool operator==(const MaskFinding&, const MaskFinding&) = default;
};

class AnonymizerError {
 public:
  enum class Kind : std::uint8_t { Db, Schema, UnknownMaskCategory, Internal, Remask };

  static AnonymizerError db(db::ClientDbError error);
  static AnonymizerError schema(std::string text);
  static AnonymizerError unknown_mask_category(std::string text);
  static AnonymizerError internal(std::string text);
  static AnonymizerError remask(std::string text);

  Kind kind() const { return kind_; }
  // The store's error; only for Kind::Db.
  const db::ClientDbError* db_error() const { return std::get_if<db::ClientDbError>(&detail_); }
  // The carried text; for Kind::Db the inner error's display text.
  std::string text() const;

 private:
  using Detail = std::variant<std::string, db::ClientDbError>;
  AnonymizerError(Kind kind, Detail detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  Detail detail_;
};

// "anonymizer db error: …", "anonymizer schema error: …",
// "anonymizer unknown mask category: …", "anonymizer internal error: …",
// "anonymizer remask failed: …".
std::string to_string(const AnonymizerError& error);

}  // namespace qel_exec_core::anonymizer
