// The web-view application shell: one window showing the built-in page,
// commands from the page answered by id, events to the page, and the few
// window operations the program needs. Back ends: a WebKitGTK window, and a
// loopback bridge that lets a browser drive the program in tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_web_view/page_files.hpp"

namespace qel_web_view {

// Answers one command of the page, once; later calls are ignored. Safe to
// call from any thread: the answer is carried to the shell's own loop.
class Responder {
 public:
  using Deliver = std::function<void(std::expected<qel_base::json::Value, std::string>)>;
  explicit Responder(Deliver deliver);

  void resolve(qel_base::json::Value value) const;
  void reject(std::string text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

struct Invocation {
  std::string command;
  qel_base::json::Value args;  // always an object
  Responder responder;
};

// Takes the invocation and answers it later through its responder; false
// means the name is not one of the program's, and the shell answers the
// page with its unknown-command error.
using Dispatcher = std::function<bool(Invocation&)>;

struct WindowSpec {
  std::string label = "main";
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
};

// What the program gives a back end before its loop starts.
class Shell;
struct ShellHooks {
  // Runs once on the loop's thread, after the window exists and before any
  // command is handled.
  std::function<void(Shell&)> setup;
  Dispatcher dispatch;
};

class Shell {
 public:
  virtual ~Shell() = default;

  // "webkitgtk", "test-bridge" or "webview2"; the page reads it too.
  virtual std::string_view platform() const = 0;

  // Sends a window event to the page; safe from any thread. The payload is
  // JSON text, so that the program's own member order reaches the page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Window operations; called off the loop's thread they wait until the
  // loop has answered.
  virtual std::expected<bool, std::string> is_visible(std::string_view label) = 0;
  virtual std::expected<void, std::string> unminimize(std::string_view label) = 0;
  virtual std::expected<void, std::string> show(std::string_view label) = 0;
  virtual std::expected<void, std::string> focus(std::string_view label) = 0;

  // Opens a folder in the file manager or an http(s) address in the browser,
  // both started by absolute path.
  virtual std::expected<void, std::string> open_folder(const std::string& path) = 0;
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;

  // Ends the loop; the process exits with the status.
  virtual void exit(int status) = 0;

  // Runs the loop on the calling thread until exit; returns the status.
  virtual int run(ShellHooks hooks) = 0;
};

// The unknown-command and argument error texts of every back end.
std::string unknown_command_text(std::string_view command);
std::string argument_error_text(std::string_view command, std::string_view key, std::string_view expected);

}  // namespace qel_web_view
