/*
 * Gives each profile error its forms: a short English text, a QEL code, a JSON-RPC code and a
 * Russian message for people. tool_error_reply puts all four into one reply, with the QEL code and
 * the Russian message in its data. Both codes follow from a single question, whether the error is
 * internal, so they cannot disagree.
 */
#include "qel_exec_core/profile_mcp/error.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace qel_exec_core::profile_mcp {

namespace {

// Gathers the call operators of several lambdas into one visitor, and std::visit picks the one for
// the held type. An error type without a lambda does not compile, so a new one must be given its
// text in both visitors below.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

// A database failure is the one internal error; all the others are put down to the call, including
// a profile that is not initialized or already committed.
bool is_internal(const ProfileMcpError& error) { return std::holds_alternative<Database>(error); }

}  // namespace

std::string to_string(const ProfileMcpError& error) {
  return std::visit(
      Overloaded{
          [](const UnknownTool&) { return std::string("unknown tool"); },
          [](const InvalidArguments& e) { return "invalid arguments: " + e.detail; },
          [](const NotInitialized&) { return std::string("profile not initialized"); },
          [](const Committed&) {
            return std::string("profile is committed; reopen required to modify (not implemented on MVP)");
          },
          [](const ClosedToModel& e) { return fmt::format("keys closed to the model: {}", fmt::join(e.keys, ", ")); },
          [](const SchemaMismatch& e) {
            return fmt::format("arguments do not match inputSchema: {}",
                               fmt::join(tool_args::rejection_fields(e.rejection), ", "));
          },
          [](const Database& e) { return "database error: " + db::to_string(e.error); },
      },
      error);
}

std::string_view qel_code(const ProfileMcpError& error) {
  return is_internal(error) ? "QEL_E_INTERNAL" : "QEL_E_INVALID_ARGS";
}

// In JSON-RPC, -32603 is an internal error and -32602 means invalid parameters. An unknown tool
// name therefore also answers -32602.
std::int64_t json_rpc_code(const ProfileMcpError& error) { return is_internal(error) ? -32603 : -32602; }

std::string human_message(const ProfileMcpError& error) {
  return std::visit(
      Overloaded{
          [](const UnknownTool&) { return std::string("Такого инструмента в profile-MCP нет."); },
          [](const InvalidArguments& e) { return "Невалидные аргументы: " + e.detail; },
          [](const NotInitialized&) {
            return std::string("Профиль ещё не заведён — его заводит приложение (мастер первого запуска).");
          },
          [](const Committed&) { return std::string("Профиль зафиксирован (committed); изменение запрещено на MVP."); },
          [](const ClosedToModel& e) {
            return fmt::format(
                "Эти поля модель в профиль не пишет: {}. Адреса, порты, учётные записи, базы, пути и имена записей "
                "хранилища заполняет человек в окне — мастер первого запуска или раздел «Доступы».",
                fmt::join(e.keys, ", "));
          },
          [](const SchemaMismatch& e) { return tool_args::to_string(e.rejection); },
          [](const Database&) { return std::string("Внутренняя ошибка локальной БД."); },
      },
      error);
}

mcp_host::McpError tool_error_reply(const ProfileMcpError& error) {
  return mcp_host::McpError::json_rpc(
      json_rpc_code(error), to_string(error),
      nlohmann::json{{"qel_code", qel_code(error)}, {"human_message", human_message(error)}});
}

}  // namespace qel_exec_core::profile_mcp
