// The one answer every accepted tool call of the service gets: tool_result
// with the masked result, or tool_error with a code and a Russian text that
// carries no real value restored for the call.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/tool_run_error.hpp"
#include "qel_exec_core/anonymizer/echo_shield.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_proto/envelope.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_desktop::bridge::replies {

inline constexpr std::string_view kMaskBuildFailureText =
    "Не удалось подготовить маску журнала переходника. Вызов не выполнен.";

inline constexpr std::string_view kBusyText =
    "Клиент занят: уже ждут выполнения другие вызовы инструментов. Вызов не выполнен; повторите его, когда придут "
    "ответы на предыдущие.";

inline constexpr std::string_view kOversizedText =
    "Вызов не выполнен: его аргументы занимают больше 16 МиБ. Передайте данные частями поменьше.";

inline constexpr std::string_view kClearTextCallText =
    "Вызов не выполнен: в его аргументах больше 16 значений, которые клиент скрывает от ассистента (адреса, почта, "
    "пользователи, пути). Передавайте такие значения псевдонимами из ответов клиента.";

inline constexpr std::string_view kClearTextConversationText =
    "Вызов не выполнен: вызовы этого разговора уже принесли 256 значений, которые клиент скрывает от ассистента "
    "(адреса, почта, пользователи, пути). Передавайте такие значения псевдонимами из ответов клиента.";

inline constexpr std::string_view kClearWordsCallText =
    "Вызов не выполнен: в нём есть значение, переданное псевдонимом, и больше 32 разных слов открытым текстом. "
    "Передавайте псевдонимы в вызовах без длинных списков и текстов.";

inline constexpr std::string_view kClearWordsConversationText =
    "Вызов не выполнен: вызовы этого разговора, в которых были псевдонимы, уже принесли 256 разных слов открытым "
    "текстом. Передавайте псевдонимы в вызовах без длинных списков и текстов.";

inline constexpr std::string_view kClearCharsCallText =
    "Вызов не выполнен: в нём больше 1024 знаков открытым текстом (псевдонимы из ответов клиента не в счёт). "
    "Передавайте данные частями поменьше. Разговор может передать открытым текстом до 8192 знаков; новый разговор "
    "начинается с нового запаса.";

inline constexpr std::string_view kClearCharsConversationText =
    "Вызов не выполнен: вызовы этого разговора уже передали 8192 знака открытым текстом (псевдонимы из ответов "
    "клиента не в счёт). Новый разговор начинается с нового запаса в 8192 знака.";

// A call naming what the program does not know never runs, and its answer
// quotes no part of the name: a name is text the service chose.
inline constexpr std::string_view kUnknownServerText =
    "Вызов не выполнен: такого переходника клиент не знает. Вызывайте переходники только по их именам из списка "
    "клиента.";

inline constexpr std::string_view kUnknownToolText =
    "Вызов не выполнен: у переходника нет такого инструмента. Вызывайте только инструменты из списка, который "
    "переходник объявил.";

inline constexpr std::string_view kResultTooLargeText =
    "Результат инструмента не отправлен: он занимает больше 16 МиБ. Сузьте запрос (отбор, период, число строк) и "
    "повторите его.";

// The chat's line in place of an assistant_message too large to decode.
inline constexpr std::string_view kOversizedMessageText =
    "Ответ ассистента не показан: он занимает больше 16 МиБ.";

// Hides what must not leave the machine in a text for the service: the
// call's own pairs and every known value in one pass, but where the text
// repeats what the service wrote in the clear (the shield; null for none).
using Echoes = qel_exec_core::anonymizer::echo_shield::EchoShield;
using TextMask = std::function<std::string(std::string_view, const std::vector<qel_exec_core::anonymizer::RemaskPair>&,
                                           const Echoes*)>;

// The stamps of a new envelope.
struct Stamps {
  qel_platform::Clock& clock;
  qel_platform::Random& random;
};

// The code for the service: "QEL_E_TIMEOUT", "QEL_E_INTERNAL", …, or a
// server's own code when it has the program's shape.
std::string tool_error_code(const ToolRunError& error);

// The Russian text before masking.
std::string human_text(const ToolRunError& error);

// What a failure's texts are masked with: the call's own pairs, and the
// secrets it handed the server hidden.
std::vector<qel_exec_core::anonymizer::RemaskPair> text_pairs(const ToolCallRequest& request,
                                                              const ToolRunError& error);

// "QEL_E_" and at least one more byte, each a capital letter, digit or "_".
bool is_program_code(std::string_view code);

qel_exec_proto::Envelope build_tool_result(Stamps stamps, const qel_base::Uuid& trace_id,
                                           const ToolCallRequest& request, Json masked_result,
                                           std::uint64_t duration_ms);

// The human text goes through `mask` with `text_pairs` and `echoes`.
qel_exec_proto::Envelope build_tool_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                          const ToolCallRequest& request, const ToolRunError& error,
                                          const TextMask& mask, const Echoes* echoes);

qel_exec_proto::Envelope build_mask_build_failure_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                                        std::string_view tool_call_id,
                                                        const std::optional<qel_base::Uuid>& session_id);

// The answer to a tool call that arrived while the client could take no more.
qel_exec_proto::Envelope build_busy_error(Stamps stamps, const qel_base::Uuid& trace_id, std::string_view tool_call_id,
                                          const std::optional<qel_base::Uuid>& session_id);

// The answer to a tool call whose arguments are over the size a call may have.
qel_exec_proto::Envelope build_oversized_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                               std::string_view tool_call_id,
                                               const std::optional<qel_base::Uuid>& session_id);

// The answer to a tool call that carried more in the clear than it may;
// `text` is one of the kClearText, kClearWords and kClearChars texts.
qel_exec_proto::Envelope build_clear_text_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                                const ToolCallRequest& request, std::string_view text);

// The answer to a tool call that failed its checks.
qel_exec_proto::Envelope build_malformed_error(Stamps stamps, const qel_base::Uuid& trace_id,
                                               const route::Malformed& call);

}  // namespace qel_desktop::bridge::replies
