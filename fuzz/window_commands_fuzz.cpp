// The page's calls as the desktop program takes them: the call text read by
// the shell's wire, then the command it names run by the dispatcher against
// a client database in memory, a secret store in a folder of its own and a
// window that only records. Every call gets one answer and nothing crashes.
// The service is out of reach: every connect is refused, and the IPC router
// has no handler, so no call starts a program or touches the machine.
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "command_rig.hpp"
#include "qel_platform/testing/temp_dir.hpp"
#include "qel_web_view/wire.hpp"

namespace desktop = qel_desktop;
namespace proto = qel_exec_proto;

namespace {

struct Rig {
  qel_platform::testing::TempDir root{"qel-window-commands-fuzz-"};
  desktop::Runtime runtime{2};
  desktop::testing::RecordingWindow window;
  desktop::ShellState state;
  std::shared_ptr<desktop::commands::CommandContext> context;

  Rig() {
    ::setenv("LOCALAPPDATA", (root.path() / "local").c_str(), 1);
    ::setenv("PROGRAMDATA", (root.path() / "program-data").c_str(), 1);
    state = desktop::testing::command_shell_state(root.path(), runtime, window);
    auto sessions = desktop::testing::refused_sessions(state, window, runtime, std::make_shared<std::atomic<int>>(0));
    auto router = std::make_shared<const proto::IpcRouter>(qel_platform::system_clock());
    context = std::make_shared<desktop::commands::CommandContext>(
        desktop::commands::CommandContext{state, desktop::RouterState{router}, runtime, window, sessions});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Rig rig;
  auto call = qel_web_view::decode_call(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!call) return 0;
  const auto command = desktop::commands::find_command(call->command);
  if (!command) return 0;
  (void)rig.runtime.block_on(desktop::commands::run_command(rig.context, *command, call->command, std::move(call->args)));
  return 0;
}
