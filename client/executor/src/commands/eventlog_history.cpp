/*
 * Decodes a request naming one infobase, reads the infobase list from the profile snapshot,
 * applies the resume to the metrics store under its mutex and answers with three flags. A payload
 * that does not decode, a snapshot that cannot be read and a failed resume end as IPC failures. An
 * absent metrics store is no failure: it gets a normal result with every flag false.
 */
#include "commands/eventlog_history.hpp"

#include "commands/payload.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_history/eventlog_history/resume.hpp"
#include "qel_executor/commands/entries.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::eventlog_history {

struct ResumeRequest {
  std::string infobase_id;
};

// One required field and no others: a payload with an extra member fails to decode instead of
// having it ignored.
constexpr auto qel_record(qel_base::records::Tag<ResumeRequest>) {
  using namespace qel_base::records;
  return struct_record<ResumeRequest>("ResumeRequest", required("infobase_id", &ResumeRequest::infobase_id))
      .refuse_unknown();
}

namespace {

namespace asio = boost::asio;

// With nothing resumed all three flags are false. The optional is tested before it is read, and
// the keys are present in either case.
Value reply(const std::optional<qel_exec_history::eventlog_history::Resumed>& resumed) {
  Value out = Value::object();
  entries::put_entry(out, "found", resumed.has_value());
  entries::put_entry(out, "catch_up", resumed && resumed->catch_up);
  entries::put_entry(out, "backfill", resumed && resumed->backfill);
  return out;
}

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct ResumeBody {
  ResumeDeps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto decoded = qel_base::records::from_value<ResumeRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(invalid_record(request.type, "", decoded.error()));
    // Comes after decoding, so a malformed request is refused even when there is no store, and
    // before the database is read for nothing.
    if (!deps.metrics) co_return deps.stamp.result(request, reply(std::nullopt));
    // Awaited before the mutex is taken. The locked block below must stay free of co_await: a
    // coroutine may resume on another thread, while a mutex has to be released by the thread that
    // locked it.
    const auto snapshot = co_await qel_exec_core::profile_mcp::read_snapshot(*deps.db);
    if (!snapshot) {
      co_return IpcOutcome::failure(IpcError::handler_failed(request.type, qel_exec_core::db::to_string(snapshot.error())));
    }
    // No profile, or a profile without the list, gives an empty array, and the resume still runs
    // with it.
    const Value infobases = snapshot->profile ? snapshot->profile->extra.value("infobases", Value::array()) : Value::array();
    std::optional<qel_exec_history::eventlog_history::Resumed> resumed;
    {
      std::lock_guard lock(deps.metrics->mutex);
      auto done = qel_exec_history::eventlog_history::resume(deps.metrics->store, infobases, decoded->infobase_id);
      if (!done) co_return IpcOutcome::failure(IpcError::handler_failed(request.type, to_string(done.error())));
      resumed = *done;
    }
    qel_observability::info(kIpcTarget, "eventlog_history.resume",
                            {{"trace_id", request.trace_id.to_string()},
                             {"found", resumed.has_value()},
                             {"catch_up", resumed && resumed->catch_up},
                             {"backfill", resumed && resumed->backfill}});
    co_return deps.stamp.result(request, reply(resumed));
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> resume_handler(ResumeDeps deps) {
  return make_handler(ResumeBody{std::move(deps)});
}

}  // namespace qel_executor::commands::eventlog_history
