/*
 * Builds the envelopes that answer a tool call, a tool_result on success or a tool_error on
 * failure. A ToolRunError is visited twice, by Code for the machine code and by Human for the
 * Russian wording; build_tool_error then masks the wording and appends the structured content. The
 * other error builders skip both visitors and the mask, and hand their own code and text straight
 * to error_envelope. Both message types end in envelope_of, which stamps them and writes the
 * session id. The functions share no state, so the order of calls matters only inside
 * build_tool_error.
 */
#include "qel_desktop/bridge/replies.hpp"

#include <fmt/format.h>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launch_spec.hpp"

namespace qel_desktop::bridge::replies {

namespace {

using qel_exec_core::db::DbmsKind;
using qel_exec_core::mcp_host::McpError;

// The error body of a JSON-RPC error whose data is an object.
std::optional<qel_exec_core::mcp_host::ErrorBody> body_of(const McpError& error) {
  // A null pointer means the failure was not a JSON-RPC error, so there is no body to read.
  const auto* rpc = error.json_rpc_error();
  if (!rpc) return std::nullopt;
  return qel_exec_core::mcp_host::parse_error_body(rpc->message, rpc->data);
}

// Spawn keeps only the OS text; "not found" is error 2 on both systems.
bool program_missing(const McpError& error) {
  // The suffix test ties this to the exact ending of the spawn text. If that wording changes, a
  // missing program is reported as QEL_E_INTERNAL and loses its install hint.
  return error.kind() == McpError::Kind::Spawn && error.text().ends_with("(os error 2)");
}

// A non-empty code sent by the server wins over the kind of the error. A malformed one does not
// fall through to the checks below: "QEL_E_TIMEOUT" is passed on, while "timeout" becomes
// QEL_E_INTERNAL at once.
std::string code_of_mcp_error(const McpError& error) {
  if (const auto body = body_of(error); body && body->qel_code && !body->qel_code->empty()) {
    return is_program_code(*body->qel_code) ? *body->qel_code : "QEL_E_INTERNAL";
  }
  // Both cases mean that the server is not installed here, and mcp_failure_text words the same two
  // cases. Keep the two functions in step, or the code and the text will disagree.
  if (error.kind() == McpError::Kind::PackageNotInstalled || program_missing(error)) return "QEL_E_NOT_CONFIGURED";
  return "QEL_E_INTERNAL";
}

// std::visit needs a match for each alternative of the variant, so a new kind of ToolRunError does
// not compile until both this visitor and Human handle it.
struct Code {
  std::string operator()(const ToolRunError::PreludeDeadline&) const { return "QEL_E_TIMEOUT"; }
  std::string operator()(const ToolRunError::MaskFailed&) const { return "QEL_E_INTERNAL"; }
  std::string operator()(const ToolRunError::MaskImpossible&) const { return "QEL_E_INTERNAL"; }
  std::string operator()(const ToolRunError::ResultTooLarge&) const { return "QEL_E_INVALID_ARGS"; }
  std::string operator()(const ToolRunError::Declined&) const { return "QEL_E_USER_DECLINED"; }
  std::string operator()(const ToolRunError::UnknownTool&) const { return "QEL_E_INVALID_ARGS"; }
  std::string operator()(const ToolRunError::ToolFailed& e) const {
    // The code comes from the tool, so it is passed on only when it has the program's own form; an
    // absent or odd one becomes QEL_E_INTERNAL.
    if (e.qel_code && is_program_code(*e.qel_code)) return *e.qel_code;
    return "QEL_E_INTERNAL";
  }
  std::string operator()(const ToolRunError::Launch& e) const {
    const LaunchError& error = e.error;
    if (error.is<LaunchError::SecretUnavailable>()) return "QEL_E_INTERNAL";
    if (error.is<LaunchError::InvalidArgs>()) return "QEL_E_INVALID_ARGS";
    // Only a failure of the launched server itself is looked into further; its code may come from
    // the server's error body.
    if (const auto* failed = error.as<LaunchError::Launch>()) return code_of_mcp_error(failed->error);
    // Launch errors not tested above end here, among them UnknownMcp, DbmsMismatch, NotConfigured
    // and DataDirUnavailable. A new kind of launch error gets this code too unless it is given its
    // own line.
    return "QEL_E_NOT_CONFIGURED";
  }
};

std::string dbms_mismatch_text(const LaunchError::DbmsMismatch& e) {
  // Any kind other than Mssql is worded as PostgreSQL, so a further DbmsKind would need its own
  // branch. For Mssql the text names "Microsoft SQL Server" and points to `1c-db-mssql`.
  const bool mssql = e.environment == DbmsKind::Mssql;
  return fmt::format(
      "На этой среде СУБД — {}, а переходник `{}` работает с другой СУБД, поэтому он не запускался. Используйте "
      "инструменты `{}` — они дают те же данные (активность, блокировки, медленные запросы) для этой СУБД.",
      mssql ? "Microsoft SQL Server" : "PostgreSQL", e.mcp_id, mssql ? "1c-db-mssql" : "1c-db-pg");
}

std::string no_description_text(const std::string& mcp_id) {
  return fmt::format("Переходник `{}` вернул ошибку без описания.", mcp_id);
}

// Returns nullopt when there is nothing better to say than the general text, and launch_text then
// falls back to to_string.
std::optional<std::string> mcp_failure_text(const std::string& mcp_id, const McpError& error) {
  // Only an RPC error with object data is answered here, and then always with some text: the
  // body's human_message, else the RPC message, else the stock sentence. Without object data the
  // block is skipped.
  if (const auto* rpc = error.json_rpc_error(); rpc && rpc->data && rpc->data->is_object()) {
    const auto body = body_of(error);
    if (body && !body->human_message.empty()) return body->human_message;
    if (!rpc->message.empty()) return rpc->message;
    return no_description_text(mcp_id);
  }
  if (program_missing(error)) {
    return fmt::format(
        "Переходник `{}` не установлен на этом компьютере: его программу не удалось найти ни рядом с "
        "программой-клиентом, ни в её подпапке `bin`, ни в системном PATH. Положите файл переходника рядом с "
        "клиентом и повторите запрос.",
        mcp_id);
  }
  if (error.kind() == McpError::Kind::PackageNotInstalled) {
    // For this kind of error, text() is put into the sentence as the name of the package.
    return fmt::format(
        "Переходник `{}` не установлен на этом компьютере: на нём нет пакета `{}`. Установите пакет переходника "
        "из поставки Кел и повторите запрос.",
        mcp_id, error.text());
  }
  return std::nullopt;
}

// Picks the wording by the kind of launch error, the specific sentences first. The result may
// quote the server's own words, which is why build_tool_error masks it afterwards.
std::string launch_text(const LaunchError& error) {
  if (error.is<LaunchError::UnknownMcp>()) return std::string(kUnknownServerText);
  if (const auto* e = error.as<LaunchError::DbmsMismatch>()) return dbms_mismatch_text(*e);
  if (const auto* e = error.as<LaunchError::NotConfigured>()) {
    return fmt::format("Переходник `{}` не запускался — {}.", e->mcp_id, e->reason);
  }
  if (const auto* e = error.as<LaunchError::DataDirUnavailable>()) {
    return fmt::format(
        "Переходник `{}` не запускался — не определилась папка данных программы, где по умолчанию лежит индекс "
        "техжурнала. Укажите в профиле поле `index_db_path` с абсолютным путём, например `{}`.",
        e->mcp_id, qel_exec_launcher::local_mcp_launcher::launch_spec::index_db_path_example());
  }
  if (const auto* e = error.as<LaunchError::Launch>()) {
    if (auto text = mcp_failure_text(e->mcp_id, e->error)) return *std::move(text);
  }
  // Reached by the kinds without a sentence above, such as SecretUnavailable and InvalidArgs, and
  // by a Launch failure for which mcp_failure_text returned nothing.
  return qel_exec_launcher::local_mcp_launcher::launch_spec::to_string(error);
}

// Gives the words before masking. Names, reasons and server text are put in as they are, so the
// result must pass through the mask in build_tool_error before it is sent.
struct Human {
  std::string operator()(const ToolRunError::PreludeDeadline&) const { return "Срок выполнения шага предсбора истёк."; }
  std::string operator()(const ToolRunError::MaskImpossible& e) const {
    return fmt::format(
        "Результат инструмента не отправлен: переходник `{}` не объявил схему ответа для `{}`, поэтому скрыть в нём "
        "чувствительные данные нечем. Обновите переходник до поставки, где схема объявлена.",
        e.mcp_id, e.tool_name);
  }
  std::string operator()(const ToolRunError::MaskFailed& e) const {
    // Remask has its own text because the same arguments would be refused again, whereas the
    // general text below invites a retry.
    if (e.error.kind() == qel_exec_core::anonymizer::AnonymizerError::Kind::Remask) {
      return "Результат инструмента не отправлен: в нём не удалось скрыть значения из запроса, не потеряв часть "
             "данных. Повтор с теми же аргументами даст тот же отказ — нужен другой запрос.";
    }
    return fmt::format(
        "Результат инструмента не отправлен: не удалось применить маски приватности ({}). Повторите запрос; если "
        "повторяется — проверьте локальную базу клиента.",
        qel_exec_core::anonymizer::to_string(e.error));
  }
  std::string operator()(const ToolRunError::ResultTooLarge&) const { return std::string(kResultTooLargeText); }
  std::string operator()(const ToolRunError::Declined& e) const {
    return fmt::format(
        "Пользователь не подтвердил действие `{}` переходника `{}` или не ответил вовремя, поэтому оно не "
        "выполнялось.",
        e.tool_name, e.mcp_id);
  }
  std::string operator()(const ToolRunError::ToolFailed& e) const {
    // The stock sentence is used only when both parts are empty. With structured content alone
    // this returns an empty string, and build_tool_error then sends that content without a leading
    // line break.
    return e.text.empty() && e.structured.empty() ? no_description_text(e.mcp_id) : e.text;
  }
  std::string operator()(const ToolRunError::UnknownTool&) const { return std::string(kUnknownToolText); }
  std::string operator()(const ToolRunError::Launch& e) const { return launch_text(e.error); }
};

// The payload must be a JSON object, since a string key cannot be set on an array or a plain
// value. Without a session the key is left out, not written as null.
Json session_member(Json payload, const std::optional<qel_base::Uuid>& session_id) {
  if (session_id) payload["session_id"] = session_id->to_string();
  return payload;
}

// The session id goes out twice, as an argument of the message and as a member of its payload.
// Building both from one value keeps them from differing.
qel_exec_proto::Envelope envelope_of(Stamps stamps, std::string type, const qel_base::Uuid& trace_id,
                                     const std::optional<qel_base::Uuid>& session_id, Json payload) {
  return qel_exec_proto::new_message(stamps.clock, stamps.random, std::move(type), trace_id, session_id,
                                     session_member(std::move(payload), session_id));
}

// The human text is sent exactly as given. Whatever needs masking must be masked by the caller
// before this point.
qel_exec_proto::Envelope error_envelope(Stamps stamps, const qel_base::Uuid& trace_id, std::string_view tool_call_id,
                                        const std::optional<qel_base::Uuid>& session_id, std::string code,
                                        std::string human) {
  Json payload{{"tool_call_id", tool_call_id}, {"qel_code", std::move(code)}, {"human_message", std::move(human)}};
  return envelope_of(stamps, "tool_error", trace_id, session_id, std::move(payload));
}

}  // namespace

// Accepts the prefix followed by at least one capital Latin letter, digit or underscore.
// "QEL_E_BUSY" passes; "QEL_E_busy" fails on its first small letter.
bool is_program_code(std::string_view code) {
  constexpr std::string_view prefix = "QEL_E_";
  // The size test uses <= so that the bare prefix, which names no error, is rejected too.
  if (code.size() <= prefix.size() || !code.starts_with(prefix)) return false;
  for (const char c : code.substr(prefix.size())) {
    // Explicit ranges keep the test independent of the locale, and bytes outside ASCII fail
    // whether char is signed or not.
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

std::string tool_error_code(const ToolRunError& error) { return std::visit(Code{}, error.value); }

std::string human_text(const ToolRunError& error) { return std::visit(Human{}, error.value); }

// Lists what the mask must hide again in an error text: the values unmasked for this request and,
// for a failed tool, the secrets sent to it, which the tool may have repeated in its message.
std::vector<qel_exec_core::anonymizer::RemaskPair> text_pairs(const ToolCallRequest& request,
                                                              const ToolRunError& error) {
  std::vector<qel_exec_core::anonymizer::RemaskPair> pairs = request.unmasked;
  if (const auto* failed = error.as<ToolRunError::ToolFailed>()) {
    for (const std::string& secret : failed->secrets_sent) {
      // The replacement comes first and the clear value second. All secrets share one replacement,
      // so the text does not tell which of them stood there.
      pairs.push_back({std::string(qel_exec_core::anonymizer::kSecretReplacement), secret});
    }
  }
  return pairs;
}

// The result must arrive already masked, because it is only wrapped here. It is moved into the
// payload.
qel_exec_proto::Envelope build_tool_result(Stamps stamps, const qel_base::Uuid& trace_id,
                                           const ToolCallRequest& request, Json masked_result,
                                           std::uint64_t duration_ms) {
  Json payload{{"tool_call_id", request.tool_call_id}, {"result", std::move(masked_result)}, {"duration_ms", duration_ms}};
  return envelope_of(stamps, "tool_result", trace_id, request.session_id, std::move(payload));
}

qel_exec_proto::Envelope build_tool_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                          const ToolCallRequest& request, const ToolRunError& error,
                                          const TextMask& mask, const Echoes* echoes) {
  // Masking comes before the structured content is appended; the next step relies on that order.
  std::string human = mask(human_text(error), text_pairs(request, error), echoes);
  // The structured content follows the words masked by its schema already:
  // read again as words, its JSON escapes would cut the values it holds.
  if (const auto* failed = error.as<ToolRunError::ToolFailed>(); failed && !failed->structured.empty()) {
    // The line break only separates two parts. With words "failed" and content "{}" the text is
    // "failed", a break, then "{}"; without words it is just "{}".
    if (!human.empty()) human += '\n';
    human += failed->structured;
  }
  return error_envelope(stamps, trace_id, request.tool_call_id, request.session_id, tool_error_code(error),
                        std::move(human));
}

// Takes no mask and needs none, as its wording is a constant. The ids are passed one by one, so no
// whole ToolCallRequest is required.
qel_exec_proto::Envelope build_mask_build_failure_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                                        std::string_view tool_call_id,
                                                        const std::optional<qel_base::Uuid>& session_id) {
  return error_envelope(stamps, trace_id, tool_call_id, session_id, "QEL_E_INTERNAL",
                        std::string(kMaskBuildFailureText));
}

qel_exec_proto::Envelope build_busy_error(Stamps stamps, const qel_base::Uuid& trace_id, std::string_view tool_call_id,
                                          const std::optional<qel_base::Uuid>& session_id) {
  return error_envelope(stamps, trace_id, tool_call_id, session_id, "QEL_E_BUSY", std::string(kBusyText));
}

qel_exec_proto::Envelope build_oversized_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                               std::string_view tool_call_id,
                                               const std::optional<qel_base::Uuid>& session_id) {
  return error_envelope(stamps, trace_id, tool_call_id, session_id, "QEL_E_INVALID_ARGS", std::string(kOversizedText));
}

// The text is sent as passed, with no mask applied, so it must not quote the values it complains
// about.
qel_exec_proto::Envelope build_clear_text_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                                const ToolCallRequest& request, std::string_view text) {
  return error_envelope(stamps, trace_id, request.tool_call_id, request.session_id, "QEL_E_INVALID_ARGS",
                        std::string(text));
}

qel_exec_proto::Envelope build_malformed_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                               const route::Malformed& call) {
  // Keeps the part of the field before the first space: "tool_call_id is missing" gives
  // "tool_call_id". Without a space, find returns npos and substr keeps the whole string.
  const std::string_view field = std::string_view(call.field).substr(0, call.field.find(' '));
  return error_envelope(stamps, trace_id, call.tool_call_id, call.session_id, "QEL_E_INVALID_MESSAGE",
                        fmt::format("Вызов инструмента не принят: поле `{}` отсутствует или задано неверно.", field));
}

}  // namespace qel_desktop::bridge::replies
