// The handler table in its fixed order. A neighbouring subsystem adds its
// entry as one line at its place.
#include "qel_executor/commands/mod.hpp"

#include <string>
#include <utility>
#include <vector>

#include "commands/handler.hpp"
#include "commands/health.hpp"
#include "commands/tool_call.hpp"

namespace qel_executor::commands {
namespace {

namespace asio = boost::asio;
using qel_exec_proto::IpcHandler;
using qel_exec_proto::IpcRouter;
using Entries = std::vector<std::pair<std::string, std::shared_ptr<const IpcHandler>>>;

// One after the other, each registration awaited before the next.
asio::awaitable<void> register_all(IpcRouter& router, Entries entries) {
  for (auto& [type, handler] : entries) {
    auto registration = router.register_owned(std::move(type), std::move(handler));
    co_await std::move(registration);
  }
}

// Entries up to qel/profile.set_infobase_db.
Entries before_adoption(const CommandContext& context, const Stamp& stamp) {
  (void)context;
  return {
      {"qel/health", health::handler(stamp)},
  };
}

// From qel/profile.set_default_access to the knowledge-base sync setting.
Entries after_adoption(const CommandContext& context, const Stamp& stamp) {
  return {
      {"tool_call_local", tool_call::handler({context.launcher, context.gate, context.db, stamp})},
      {"confirmation_response", context.confirmation_handler},
  };
}

}  // namespace

asio::awaitable<std::shared_ptr<IpcRouter>> register_handlers(CommandContext context) {
  auto router = std::make_shared<IpcRouter>(context.clock);
  const Stamp stamp{context.clock, context.random};

  auto first = register_all(*router, before_adoption(context, stamp));
  co_await std::move(first);
  auto rest = register_all(*router, after_adoption(context, stamp));
  co_await std::move(rest);
  co_return router;
}

}  // namespace qel_executor::commands
