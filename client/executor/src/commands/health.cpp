/*
 * Answers a probe with a fixed status and the executor version, without touching the database or
 * the secret store.
 */
#include "commands/health.hpp"

#include "qel_observability/log.hpp"

namespace qel_executor::commands::health {
namespace {

struct HealthBody {
  Stamp stamp;

  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    qel_observability::info("qel_executor::commands::health", "qel/health probe",
                            {{"trace_id", request.trace_id.to_string()}});
    Value payload{{"status", "ok"}, {"executor_version", kExecutorVersion}};
    // A null payload adds no echo key; anything else comes back as it was sent, whatever its JSON
    // type.
    if (!request.payload.is_null()) payload["echo"] = request.payload;
    co_return stamp.reply(request, "qel/health.result", std::move(payload));
  }
};

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> handler(Stamp stamp) { return make_handler(HealthBody{std::move(stamp)}); }

}  // namespace qel_executor::commands::health
