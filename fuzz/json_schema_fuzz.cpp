// The JSON Schema compiler and validator, where the schema comes from an
// outside server's tool list and the instance from the service. The input's
// first line is the schema, the rest the instance. Never a crash or an
// exception; the validator agrees with itself (a verdict and its errors),
// with a compile of the schema written out and read again, and on the
// instance written out and read again; every error's path leads to a value
// of the instance; the tool-argument check refuses exactly what the
// validator rejects.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_core/json_schema.hpp"
#include "qel_exec_core/tool_args.hpp"

namespace json_schema = qel_exec_core::json_schema;
namespace tool_args = qel_exec_core::tool_args;
using Json = json_schema::Json;

namespace {

// What the validator says about one instance, in comparable form.
struct Verdict {
  bool valid = false;
  std::vector<std::string> errors;  // pointer, keyword and location of each
  friend bool operator==(const Verdict&, const Verdict&) = default;
};

Verdict verdict_of(const json_schema::Validator& validator, const Json& instance) {
  Verdict verdict{validator.is_valid(instance), {}};
  for (const auto& error : validator.validate(instance)) {
    const std::string pointer = error.instance_pointer();
    // The pointer must parse and name a value of the instance.
    if (!instance.contains(Json::json_pointer(pointer))) __builtin_trap();
    verdict.errors.push_back(pointer + " " + error.keyword + " " + error.schema_location);
  }
  if (verdict.valid != verdict.errors.empty()) __builtin_trap();
  return verdict;
}

Json read_again(const Json& value) {
  auto again = qel_base::json::parse(qel_base::json::write_compact(value));
  if (!again) __builtin_trap();
  return std::move(*again);
}

void check_tool_args(const Json& schema, const Json& instance) {
  const auto compiled = tool_args::compile_schema(schema);
  if (!compiled || !*compiled) return;
  const auto& validator = ***compiled;
  Json arguments = instance;
  if (arguments.is_object()) arguments.erase("_meta");
  const auto rejection = tool_args::check_arguments(validator, "tool", instance);
  if (rejection.has_value() == validator.is_valid(arguments)) __builtin_trap();
  if (!rejection) return;
  if (rejection->issues.empty() || rejection->issues.size() > 100) __builtin_trap();
  if (tool_args::to_string(*rejection).empty()) __builtin_trap();
  (void)tool_args::rejection_fields(*rejection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto line_end = input.find('\n');
  if (line_end == std::string_view::npos) return 0;
  const auto schema = qel_base::json::parse(input.substr(0, line_end));
  const auto instance = qel_base::json::parse(input.substr(line_end + 1));
  if (!schema || !instance) return 0;

  const auto validator = json_schema::Validator::compile(*schema);
  const auto again = json_schema::Validator::compile(read_again(*schema));
  if (validator.has_value() != again.has_value()) __builtin_trap();
  if (!validator) return 0;
  const Verdict verdict = verdict_of(*validator, *instance);
  if (verdict_of(*validator, read_again(*instance)) != verdict) __builtin_trap();
  if (verdict_of(*again, *instance) != verdict) __builtin_trap();
  check_tool_args(*schema, *instance);
  return 0;
}
