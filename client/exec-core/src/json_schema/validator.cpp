#include <fmt/format.h>

#include "json_schema/compiler.hpp"
#include "json_schema/uri.hpp"

namespace qel_exec_core::json_schema {

std::string ValidationError::instance_pointer() const {
  std::string pointer;
  for (const auto& segment : instance_path) {
    pointer += '/';
    if (const auto* name = std::get_if<std::string>(&segment)) {
      pointer += escape_pointer_token(*name);
    } else {
      pointer += fmt::format("{}", std::get<std::size_t>(segment));
    }
  }
  return pointer;
}

std::expected<Validator, CompileError> Validator::compile(const Json& schema, const CompileOptions& options) {
  auto registry = std::make_shared<Registry>();
  Compiler compiler(*registry, options.loader);
  auto root = compiler.compile_document(schema, std::string(document_base));
  if (!root) return std::unexpected(root.error());
  if (auto linked = compiler.link(); !linked) return std::unexpected(linked.error());
  registry->root = *root;
  return Validator(std::move(registry));
}

const Json& Validator::schema() const { return *registry_->documents.front(); }

bool Validator::is_valid(const Json& instance) const {
  EvalContext ctx;
  Evaluated ignored;
  return evaluate(*registry_->root, instance, ctx, ignored);
}

std::vector<ValidationError> Validator::validate(const Json& instance) const {
  std::vector<ValidationError> errors;
  EvalContext ctx{.errors = &errors, .path = {}, .dynamic_scope = {}, .depth = 0};
  Evaluated ignored;
  evaluate(*registry_->root, instance, ctx, ignored);
  return errors;
}

}  // namespace qel_exec_core::json_schema
