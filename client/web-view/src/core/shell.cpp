/*
 * Settles a page command at most once: resolve and reject share one atomic flag, and the first
 * call through hands its outcome to the deliver callback while later ones are dropped.
 */
#include "qel_web_view/shell.hpp"

#include <atomic>

namespace qel_web_view {

struct Responder::State {
  Deliver deliver;
  std::atomic<bool> answered{false};
};

Responder::Responder(Deliver deliver) : state_(std::make_shared<State>()) { state_->deliver = std::move(deliver); }

void Responder::resolve(qel_base::json::Value value) const {
  // `exchange` returns the old value, so of two racing calls just one sees false and delivers.
  if (state_->answered.exchange(true)) return;
  state_->deliver(std::move(value));
}

void Responder::reject(std::string text) const {
  if (state_->answered.exchange(true)) return;
  state_->deliver(std::unexpected(std::move(text)));
}

std::string unknown_command_text(std::string_view command) {
  return "Command " + std::string(command) + " not found";
}

std::string argument_error_text(std::string_view command, std::string_view key, std::string_view expected) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: expected " +
         std::string(expected);
}

}  // namespace qel_web_view
