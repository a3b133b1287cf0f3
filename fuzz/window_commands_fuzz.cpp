// The page's calls as the desktop program takes them: the call text read by
// the shell's wire, then handed to the program's dispatcher, which runs the
// command against a client database in memory, a secret store in a folder
// of its own and a window that only records. Every call the dispatcher takes
// is answered exactly once, one it refuses is not answered, and an
// `ipc_send` of a type the executor registers reaches its handler.
//
// The router holds the executor's real handler table, but only requests of
// the types below are passed on: they read and write the client database
// alone, while others start programs, change the machine's settings or
// move folders named in the payload. The service is out of reach: every
// connect is refused.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "command_rig.hpp"
#include "qel_desktop/setup.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_web_view/wire.hpp"

namespace desktop = qel_desktop;

namespace {

const std::set<std::string, std::less<>>& passed_types() {
  static const std::set<std::string, std::less<>> types = {
      "qel/health",           "qel/mapping.list",        "qel/mapping.reset",   "qel/mapping.events_recent",
      "qel/advisory.record",  "qel/advisory.latest",     "qel/report_summary.get", "qel/report_summary.save",
      "qel/profile.set_report_baseline",
  };
  return types;
}

struct Rig {
  qel_platform::testing::TempDir root{"qel-window-commands-fuzz-"};
  desktop::Runtime runtime{2};
  desktop::testing::RecordingWindow window;
  desktop::ShellState state;
  qel_web_view::Dispatcher dispatch;

  Rig() {
    ::setenv("LOCALAPPDATA", (root.path() / "local").c_str(), 1);
    ::setenv("PROGRAMDATA", (root.path() / "program-data").c_str(), 1);
    state = desktop::testing::command_shell_state(root.path(), runtime, window);
    auto sessions = desktop::testing::refused_sessions(state, window, runtime, std::make_shared<std::atomic<int>>(0));
    auto router = runtime.block_on(desktop::register_ipc_handlers(state));
    dispatch = desktop::commands::make_dispatcher(std::make_shared<desktop::commands::CommandContext>(
        desktop::commands::CommandContext{state, desktop::RouterState{std::move(router)}, runtime, window, sessions}));
  }
};

// The type of an `ipc_send` request, when it has a text one.
std::string_view request_type(const qel_web_view::PageCall& call) {
  if (!call.args.is_object()) return {};
  const auto request = call.args.find("request");
  if (request == call.args.end() || !request->is_object()) return {};
  const auto type = request->find("type");
  return type != request->end() && type->is_string() ? std::string_view(type->get_ref<const std::string&>())
                                                      : std::string_view{};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  auto call = qel_web_view::decode_call(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  const bool ipc_send = call->command == "ipc_send";
  const std::string type(request_type(*call));
  if (ipc_send && !passed_types().contains(type)) return 0;

  auto answers = std::make_shared<std::atomic<int>>(0);
  auto answer = std::make_shared<std::promise<std::expected<qel_base::json::Value, std::string>>>();
  qel_web_view::Invocation invocation{call->command, std::move(call->args),
                                      qel_web_view::Responder([answers, answer](auto outcome) {
                                        if (answers->fetch_add(1) == 0) answer->set_value(std::move(outcome));
                                      })};
  if (!invocation.args.is_object()) invocation.args = qel_base::json::Value::object();
  if (!rig.dispatch(invocation)) {
    if (answers->load() != 0) __builtin_trap();
    return 0;
  }
  const auto outcome = answer->get_future().get();
  if (answers->load() != 1) __builtin_trap();
  // The router answers a type it has no handler for with this text.
  if (ipc_send && outcome && outcome->dump().find("no handler registered") != std::string::npos) __builtin_trap();
  return 0;
}
