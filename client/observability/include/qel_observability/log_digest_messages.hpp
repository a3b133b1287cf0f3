// How the digest tells problems apart and what it shows for them.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace qel_observability::log_digest {

namespace messages {

// An English message other parts of the program log, and the Russian text
// the user sees for it.
struct KnownMessage {
  std::string_view logged;
  std::string_view display;
};

// Searched in this order.
inline constexpr std::array<KnownMessage, 13> kKnownMessages{{
    {"rac poll failed", "Не удалось опросить сервер 1С"},
    {"database is locked", "База данных занята другой операцией"},
    {"techlog history: index mark not read", "Не удалось прочитать отметку индекса техжурнала"},
    {"techlog history: bookmark not read", "Не удалось прочитать закладку техжурнала"},
    {"techlog history: tool unavailable", "Переходник техжурнала недоступен"},
    {"techlog history: write failed", "Не удалось сохранить данные техжурнала"},
    {"MCP subprocess died while importing", "Переходник не запустился: не установлен нужный пакет"},
    {"failed to spawn MCP subprocess", "Не удалось запустить переходник"},
    {"MCP adapter exited on its own", "Переходник самостоятельно завершил работу"},
    {"MCP call timed out", "Переходник не ответил вовремя"},
    {"local MCP transport broken", "Связь с переходником прервалась, программа повторяет запуск"},
    {"ws.connect.failed", "Не удалось соединиться с сервером"},
    {"ws session ended; reconnecting", "Связь с сервером прервалась, программа соединяется заново"},
}};

// Stands for every variable part of a message.
inline constexpr std::string_view kPlaceholder = "<…>";

}  // namespace messages

// Replaces paths, addresses, names, times and numbers by the placeholder, so
// that repetitions of one problem share a key. A whole-text dotted event code
// ("ws.connect.failed") stays as it is: it would otherwise collapse into the
// placeholder like a host name.
std::string normalize_message(std::string_view text);

// The Russian text of the first known message found before the cause, else
// the whole message.
std::string display_message(std::string_view message);

}  // namespace qel_observability::log_digest
