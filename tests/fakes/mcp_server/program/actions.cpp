/*
 * Carries out the side effects a script asks for: writing raw or line output, appending to files,
 * sleeping, closing the output, or ending or blocking the process. `run_actions` takes a list or a
 * single object and hands each object to `run_action`, which picks the effect by member name.
 * Everything runs on the calling thread, so a sleep or a hang also holds up the caller.
 */
#include "actions.hpp"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "wire.hpp"

namespace qel_fake_mcp {

namespace {

// Numbers pass through unchanged; a name outside the table becomes SIGKILL.
int signal_number(const nlohmann::json& value) {
  if (value.is_number_integer()) return value.get<int>();
  static const std::map<std::string, int> names{
      {"SIGSEGV", SIGSEGV}, {"SIGABRT", SIGABRT}, {"SIGKILL", SIGKILL}, {"SIGTERM", SIGTERM}, {"SIGBUS", SIGBUS}};
  const auto it = names.find(value.get<std::string>());
  return it == names.end() ? SIGKILL : it->second;
}

// "a a a …": text without line feeds that no mask takes for a secret.
std::string words(std::size_t bytes) {
  // Letters stand at even positions and spaces at odd ones: 5 bytes give "a a a".
  std::string text(bytes, 'a');
  for (std::size_t i = 1; i < bytes; i += 2) text[i] = ' ';
  return text;
}

// One line at the end of a file, so that tests can count what ran across
// processes.
void append_line(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::app) << text << '\n';
}

void run_action(const nlohmann::json& action) {
  // The JSON object iterates by sorted name, not as written: "append" runs before "exit" wherever
  // it stands. A script that needs another order must use a list of objects. Unknown names are
  // skipped.
  for (const auto& [what, value] : action.items()) {
    if (what == "stderr") write_line(STDERR_FILENO, value.get<std::string>());
    else if (what == "stderr_hex") write_bytes(STDERR_FILENO, from_hex(value.get<std::string>()));
    else if (what == "stdout") write_line(STDOUT_FILENO, value.get<std::string>());
    else if (what == "stdout_hex") write_bytes(STDOUT_FILENO, from_hex(value.get<std::string>()));
    else if (what == "stdout_run") write_bytes(STDOUT_FILENO, std::string(value.get<std::size_t>(), 'a'));
    else if (what == "stderr_run") write_bytes(STDERR_FILENO, words(value.get<std::size_t>()));
    else if (what == "append") append_line(value.at("path").get<std::string>(), value.value("text", std::string()));
    else if (what == "send") write_line(STDOUT_FILENO, value.dump());
    else if (what == "sleep_ms") std::this_thread::sleep_for(std::chrono::milliseconds(value.get<int>()));
    else if (what == "close_stdout") ::close(STDOUT_FILENO);
    else if (what == "exit") ::_exit(value.get<int>());
    else if (what == "signal") {
      // The default disposition is restored first, so that an ignored or handled signal still has
      // its usual effect.
      const int number = signal_number(value);
      ::signal(number, SIG_DFL);
      ::raise(number);
    } else if (what == "hang") {
      hang();
    } else if (what == "hold") {
      hold_until_eof();
    }
  }
}

}  // namespace

void run_actions(const nlohmann::json& actions) {
  if (actions.is_object()) return run_action(actions);
  // A missing script member arrives as null and does nothing.
  if (!actions.is_array()) return;
  for (const auto& action : actions) run_action(action);
}

void hold_until_eof() {
  for (std::string rest; std::getline(std::cin, rest);) {
  }
  ::_exit(0);
}

void hang() {
  // `pause` returns after a handled signal, hence the loop.
  for (;;) ::pause();
}

}  // namespace qel_fake_mcp
