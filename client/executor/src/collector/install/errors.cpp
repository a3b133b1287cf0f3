/*
 * Converts scheduler failures into the installer's own error type and turns that type into text
 * for the user. The error kind decides which of the other fields carry data, so the conversion and
 * the text have to agree on them for each kind.
 */
#include <fmt/format.h>

#include "qel_executor/collector/install/install.hpp"

namespace qel_executor::collector::install {

// Three kinds have no scheduler counterpart and do not come from here: BinaryNotFound,
// DataDirUnknown and SourceRefused.
CollectorTaskError CollectorTaskError::from(const qel_platform::scheduler::SchedulerError& error) {
  using From = qel_platform::scheduler::SchedulerError::Kind;
  switch (error.kind) {
    case From::Unsupported:
      return of(Kind::Unsupported);
    case From::ElevationDeclined:
      return of(Kind::ElevationDeclined);
    case From::UserUnknown:
      return of(Kind::UserUnknown);
    case From::Io:
      return {.kind = Kind::Io, .io = error.io};
    case From::CommandFailed:
      // The scheduler's detail moves into text, which display_error prints after the command and
      // its exit code.
      return {.kind = Kind::CommandFailed, .what = error.what, .code = error.code, .text = error.detail};
    case From::Unparsed:
      return {.kind = Kind::Unparsed, .text = error.detail};
    case From::TimedOut:
      return {.kind = Kind::TimedOut, .what = error.what};
  }
  // Reached only if the value matches no enumerator. Without a default label, the compiler can
  // warn when a new kind is not handled.
  return of(Kind::Unsupported);
}

// Reads only the fields that belong to the kind: path for a missing binary, io for input and
// output, what for a command. Whoever builds an error must fill these, or the text ends in a
// blank.
std::string display_error(const CollectorTaskError& error) {
  using Kind = CollectorTaskError::Kind;
  switch (error.kind) {
    case Kind::Unsupported:
      return "на этой платформе фоновое задание не поддерживается";
    case Kind::ElevationDeclined:
      return "запрос на повышение прав отклонён — задание не изменено";
    case Kind::BinaryNotFound:
      return "двоичный файл сборщика не найден: " + error.path.string();
    case Kind::UserUnknown:
      return "не удалось определить учётную запись пользователя";
    case Kind::DataDirUnknown:
      return "каталог данных пользователя неизвестен";
    case Kind::Io:
      return "ввод-вывод: " + error.io.message();
    case Kind::CommandFailed:
      return fmt::format("команда «{}» завершилась с кодом {}: {}", error.what, error.code, error.text);
    case Kind::Unparsed:
      return "вывод команды не разобран: " + error.text;
    case Kind::SourceRefused:
      return "копия сборщика не принята: " + error.text;
    case Kind::TimedOut:
      return fmt::format("команда «{}» не ответила вовремя и остановлена", error.what);
  }
  return {};
}

}  // namespace qel_executor::collector::install
