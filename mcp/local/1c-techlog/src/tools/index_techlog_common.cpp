/*
 * Holds helpers for checking tool input: one turns a failed directory scan into an error answer,
 * the other reads an optional boolean argument.
 */
#include "tools/index_techlog_common.hpp"

#include <fmt/format.h>

namespace qel_techlog_server::tools::common {

using format::stream::ScanError;
using jsonrpc::RpcError;
using jsonrpc::Value;

// Each kind of failure sets a message for people and a short fixed reason for programs; the reason
// goes into the details together with the path. Only the Io case adds the text of the underlying
// error. A new kind needs its own case, or both texts stay empty.
RpcError check_techlog_dir(const ScanError& error) {
  const auto dir = error.path.string();
  std::string message;
  std::string reason;
  switch (error.kind) {
    case ScanError::Kind::NotFound:
      message = fmt::format("Каталог техжурнала не существует: {}", dir);
      reason = "not_found";
      break;
    case ScanError::Kind::NotADirectory:
      message = fmt::format("Путь techlog_dir не является директорией: {}", dir);
      reason = "not_a_directory";
      break;
    case ScanError::Kind::NoLogFiles:
      message = fmt::format(
          "В каталоге {} нет подпапок процессов с `.log`. Проверьте, что путь указывает на корень техжурнала (где "
          "лежат `rphost_<pid>/`, `1cv8_<pid>/` и т.п.).",
          dir);
      reason = "no_log_files";
      break;
    case ScanError::Kind::Io:
      message = fmt::format("Ошибка чтения каталога {}: {}", dir, error.io.text);
      reason = "io_error";
      break;
  }
  return jsonrpc::invalid_techlog_dir(std::move(message)).with_details(Value{{"path", dir}, {"reason", reason}});
}

// Returns the value itself, or an error for a wrong type. Null counts as missing and gives the
// fallback; 1 and "true" are refused, not converted.
std::expected<bool, RpcError> arg_type_error(const Value& arguments, std::string_view name, bool fallback) {
  const auto member = arguments.find(name);
  if (member == arguments.end() || member->is_null()) return fallback;
  if (member->is_boolean()) return member->get<bool>();
  return std::unexpected(jsonrpc::invalid_args(fmt::format("index_techlog: `{}` должен быть boolean или null.", name)));
}

}  // namespace qel_techlog_server::tools::common
