// JSON Schema draft 2020-12: a schema document is compiled once into a
// Validator, which any number of threads may then use at once.
//
// References resolve within the document (JSON pointers, anchors, `$id`
// base URIs). Documents outside it come only from a loader the caller
// passes in; without one such references stay unresolved and fail every
// instance that reaches them. `format` and the content keywords are
// annotations only.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_core::json_schema {

using Json = nlohmann::json;

// A property name, or an array index.
using PathSegment = std::variant<std::string, std::size_t>;

struct ValidationError {
  // Segments from the root of the instance to the failing value.
  std::vector<PathSegment> instance_path;
  // The failing keyword; "falseSchema" for the schema `false`.
  std::string keyword;
  // Absolute location of the keyword: base URI, "#", JSON pointer. A
  // document without `$id` has no base URI, so its locations start at "#".
  std::string schema_location;
  // `type`: the allowed types, in the order the schema lists them.
  std::vector<std::string> allowed_types;
  // `additionalProperties`, `unevaluatedProperties`: the unexpected names;
  // `required`, `dependentRequired`: the one missing name.
  std::vector<std::string> properties;

  // The instance path as a JSON pointer ("" for the root).
  std::string instance_pointer() const;
};

struct CompileError {
  std::string message;
};

// Answers the document stored under an absolute URI (without fragment), or
// none when it does not know one.
using DocumentLoader = std::function<std::optional<Json>(std::string_view uri)>;

struct CompileOptions {
  DocumentLoader loader;
};

class Registry;

class Validator {
 public:
  static std::expected<Validator, CompileError> compile(const Json& schema, const CompileOptions& options = {});

  bool is_valid(const Json& instance) const;
  // Every error, in the order the keywords were evaluated.
  std::vector<ValidationError> validate(const Json& instance) const;
  // The schema document it was compiled from.
  const Json& schema() const;

 private:
  explicit Validator(std::shared_ptr<const Registry> registry) : registry_(std::move(registry)) {}
  std::shared_ptr<const Registry> registry_;
};

}  // namespace qel_exec_core::json_schema
