/*
 * Answers calls to an unavailable tool with an error, and counts the `.log` files that lie exactly
 * one level below a directory. A count without any log file becomes an error, so a DirCounts that
 * is returned has at least one.
 */
#include "tools/pending.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

namespace qel_techlog_server::tools::pending {
namespace {

namespace fs = std::filesystem;
using tool_table::RpcError;
using tool_table::ToolContext;
using tool_table::ToolResult;
using tool_table::Value;

RpcError not_available(std::string_view name) {
  return RpcError::internal_error(fmt::format("Инструмент `{}` пока недоступен в этой сборке.", name));
}

tool_table::ToolHandler needs_initialize(std::string_view name) {
  // The lambda copies the view and not its characters, so the text behind `name` must outlive the
  // handler; handlers() passes a string literal.
  return [name](const ToolContext& context, const Value&) -> ToolResult {
    if (context.config == nullptr) {
      return std::unexpected(
          RpcError::invalid_args("tools/call: сервер не инициализирован (нужен initialize._meta.qel_config)."));
    }
    return std::unexpected(not_available(name));
  };
}

bool has_log_extension(const fs::path& file) {
  const auto name = file.filename().string();
  const auto dot = name.rfind('.');
  // A name that only starts with a dot has no extension here: `.log` is refused, while `a.LOG`
  // passes and `a.log.1` does not.
  if (dot == std::string::npos || dot == 0) return false;
  auto ext = name.substr(dot + 1);
  // Lowers ASCII letters only, so the result does not depend on the locale.
  for (auto& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return ext == "log";
}

}  // namespace

std::vector<std::pair<std::string_view, tool_table::ToolHandler>> handlers() {
  return {
      {"aggregate_by_operation", needs_initialize("aggregate_by_operation")},
  };
}

std::expected<DirCounts, std::string> count_techlog_dir(const std::string& techlog_dir) {
  const fs::path root(techlog_dir);
  std::error_code ec;
  const auto status = fs::status(root, ec);
  if (ec || !fs::exists(status)) return std::unexpected("techlog directory not found: " + techlog_dir);
  if (!fs::is_directory(status)) return std::unexpected("techlog path is not a directory: " + techlog_dir);

  DirCounts counts;
  std::optional<std::string> first_issue;
  fs::directory_iterator top(root, ec);
  if (ec) return std::unexpected(fmt::format("io error reading techlog directory {}: {}", techlog_dir, ec.message()));
  for (const auto& entry : top) {
    // Files directly in the root are not counted.
    if (!entry.is_directory(ec)) continue;
    // Counted before it is opened, so a subdirectory that can't be read is still in
    // `process_dirs`.
    ++counts.process_dirs;
    fs::directory_iterator inner(entry.path(), ec);
    if (ec) {
      // Only the first failure is kept, and it is reported only when no log file was found at all.
      // One unreadable subdirectory therefore does not spoil the count of the others.
      if (!first_issue) first_issue = fmt::format("io error reading techlog directory {}: {}", entry.path().string(), ec.message());
      continue;
    }
    for (const auto& file : inner) {
      if (!file.is_directory(ec) && has_log_extension(file.path())) ++counts.log_files;
    }
  }
  if (counts.log_files == 0) {
    if (first_issue) return std::unexpected(*first_issue);
    return std::unexpected("techlog directory contains no `.log` files in process subdirs: " + techlog_dir);
  }
  return counts;
}

}  // namespace qel_techlog_server::tools::pending
