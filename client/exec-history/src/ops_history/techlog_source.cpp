/*
 * Fetches tech log aggregates and refreshes the tech log index by calling tools of a server
 * process through a ServerLink. Both paths first read the environment, and an error there ends the
 * call before a link is made or used. Aggregate calls share one link, private_, made on first need
 * and kept until release_tool takes it, while an index job gets a fresh link of its own and evicts
 * it when the job loop ends. CPU time is read from the process before its link is evicted; what a
 * timed-out aggregate process used waits in dropped_tool_cpu_ until release() hands it over.
 * mutex_ guards both fields and is never held over a co_await.
 */
#include "qel_exec_history/ops_history/techlog_source.hpp"

#include <fmt/format.h>

#include "ops_history/opt_field.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/profile_mcp/snapshot.hpp"
#include "qel_exec_history/ops_history/cpu.hpp"
#include "qel_exec_history/ops_history/index_report.hpp"
#include "qel_exec_history/ops_history/meta.hpp"
#include "qel_exec_history/ops_history/source.hpp"
#include "qel_observability/log.hpp"

// g++ 12 takes the frames that Asio's recycling allocator gives the
// coroutines here for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace qel_exec_history::ops_history {

namespace asio = boost::asio;
namespace log = qel_observability;

namespace {

constexpr std::string_view kTechlogSourceTarget = "qel::ops_history";
constexpr std::string_view kTool = "aggregate_by_operation";

// The error kind comes from both the code and the text of the failure. Timeouts do not pass
// through here, since they carry no CallFailure; the callers build an Unavailable error for them.
SourceError failed_call(const CallFailure& f) { return classify_error(f.code, f.text); }

// The index job's server as the job loop sees it.
class LinkJobClient final : public IndexJobClient {
 public:
  // Holds its own copies of the arguments and the profile, so run_job can still log its args after
  // the loop is done.
  LinkJobClient(std::shared_ptr<ServerLink> link, Json args, Json profile, nanoseconds limit,
                cluster_busy::ClusterBusy gate)
      : link_(std::move(link)), args_(std::move(args)), profile_(std::move(profile)), limit_(limit), gate_(std::move(gate)) {}

  // The outcome has three cases: an answer, a failure that the server or the link reported, and
  // otherwise a timeout. The first two are tested for, and whatever is left counts as the timeout.
  asio::awaitable<std::expected<Json, SourceError>> start() override {
    auto call = co_await link_->call_tool("index_techlog", args_, profile_, limit_);
    if (auto* answer = std::get_if<Json>(&call.outcome)) co_return std::move(*answer);
    if (auto* failure = std::get_if<CallFailure>(&call.outcome)) co_return std::unexpected(failed_call(*failure));
    co_return std::unexpected(SourceError{SourceError::Kind::Unavailable,
                                          fmt::format("переходник не ответил за {} с", whole_seconds(limit_))});
  }

  asio::awaitable<std::expected<Json, SourceError>> status(std::string job_id) override {
    co_return co_await method("qel/job_status", std::move(job_id));
  }

  // The body of the answer is dropped; the job loop learns just whether the request went through.
  asio::awaitable<std::expected<void, SourceError>> cancel(std::string job_id) override {
    auto answer = co_await method("qel/job_cancel", std::move(job_id));
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    co_return std::expected<void, SourceError>{};
  }

  std::optional<cluster_busy::HoldReason> cluster_busy() override { return gate_.hold_reason(); }

 private:
  // Shared by status and cancel. Unlike start(), a failure here is not classified by its code: it
  // becomes Unavailable, with the method's name put before the text.
  asio::awaitable<std::expected<Json, SourceError>> method(std::string name, std::string job_id) {
    Json params = Json::object();
    params["job_id"] = std::move(job_id);
    // The name is passed without a move because the error text below still needs it.
    auto answer = co_await link_->request(name, std::move(params), profile_);
    if (auto* value = std::get_if<Json>(&answer)) co_return std::move(*value);
    co_return std::unexpected(
        SourceError{SourceError::Kind::Unavailable, fmt::format("{}: {}", name, std::get<CallFailure>(answer).text)});
  }

  std::shared_ptr<ServerLink> link_;
  Json args_;
  Json profile_;
  nanoseconds limit_;
  cluster_busy::ClusterBusy gate_;
};

// The start must come from the same timer. Part milliseconds are cut off, so 1999 µs gives 1.
std::int64_t since_ms(qel_exec_proto::Timer& timer, qel_exec_proto::Timer::TimePoint start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(timer.now() - start).count();
}

void log_job(const std::expected<IndexJobOutcome, SourceError>& outcome, const Json& args,
             const index_limit::IndexLimits& limits, nanoseconds cpu, std::int64_t duration_ms) {
  // A Busy error is logged as information, because the round is merely skipped while readers hold
  // the index; other errors are warnings.
  if (!outcome) {
    if (outcome.error().kind == SourceError::Kind::Busy) {
      log::info(kTechlogSourceTarget, "tech log index is held by readers; round skipped",
                {{"error", display(outcome.error())}, {"duration_ms", duration_ms}});
    } else {
      log::warn(kTechlogSourceTarget, "tech log index not refreshed", {{"error", display(outcome.error())}, {"duration_ms", duration_ms}});
    }
    return;
  }
  const auto& o = *outcome;
  // The read limits are taken from the arguments the job was started with, so the line shows what
  // was asked next to what was done. An argument that was not set is logged as 0 or false.
  log::info(kTechlogSourceTarget, "tech log index refreshed",
            {{"complete", o.complete},
             {"events", o.total_events},
             {"stop", stop_text(o.read_stats.append_stop)},
             {"read_bytes", o.read_stats.read_bytes},
             {"read_cap_bytes", args.value("max_read_bytes", std::uint64_t{0})},
             {"heavy_allowed", args.value("heavy_allowed", false)},
             opt_field("used_bytes", o.report.used_bytes),
             {"max_bytes", limits.cap_bytes},
             {"load_paused_ms", o.read_stats.load_paused_ms},
             {"load_pauses", o.read_stats.load_pauses},
             {"load_stopped", o.read_stats.load_stopped},
             {"read_bytes_per_sec", args.value("max_read_bytes_per_sec", std::uint64_t{0})},
             {"read_paused_ms", o.read_stats.read_paused_ms},
             {"read_pauses", o.read_stats.read_pauses},
             {"cpu_ms", whole_ms(cpu)},
             {"duration_ms", duration_ms}});
}

}  // namespace

namespace source {

EnvironmentReader profile_environment(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db) {
  // The coroutine reaches db through the closure, not through its own frame, so the
  // EnvironmentReader must stay alive until the awaitable it returned has finished.
  return [db]() -> asio::awaitable<std::expected<SourceEnvironment, SourceError>> {
    auto snapshot = co_await qel_exec_core::profile_mcp::read_snapshot(*db);
    if (!snapshot) {
      co_return std::unexpected(SourceError{SourceError::Kind::Unavailable,
                                            "профиль среды не прочитан: " + qel_exec_core::db::to_string(snapshot.error())});
    }
    // A snapshot that was read but has no profile is NotEnabled, which keeps an environment that
    // was not set up apart from a failed read, reported above as Unavailable.
    if (!snapshot->profile) {
      co_return std::unexpected(SourceError{SourceError::Kind::NotEnabled,
                                            "профиль среды не настроен — путь к технологическому журналу неизвестен"});
    }
    co_return SourceEnvironment{snapshot->profile->tenant_id, snapshot->profile->extra};
  };
}

std::expected<Answer, SourceError> parse_answer(const Json& answer) {
  auto decoded = decode_answer(answer);
  if (!decoded) return std::unexpected(SourceError{SourceError::Kind::BadAnswer, decoded.error()});
  return std::move(*decoded);
}

}  // namespace source

asio::awaitable<std::expected<std::vector<InfobaseEntry>, SourceError>> TechlogOpsSource::environment() {
  auto env = co_await parts_.environment();
  if (!env) co_return std::unexpected(std::move(env.error()));
  co_return source::infobases(env->extra);
}

// The check and the creation are under one lock, so calls running at once get the same link. The
// caller receives a shared reference, which stays valid even if release_tool empties private_
// meanwhile.
std::shared_ptr<ServerLink> TechlogOpsSource::private_link() {
  std::lock_guard lock(mutex_);
  if (!private_) private_ = parts_.link->fresh(parts_.call_timeout);
  return private_;
}

asio::awaitable<std::expected<Json, SourceError>> TechlogOpsSource::aggregate(std::int64_t from, std::int64_t to,
                                                                            std::vector<std::string> infobases) {
  auto env = co_await parts_.environment();
  if (!env) co_return std::unexpected(std::move(env.error()));
  const auto from_text = qel_exec_core::format_local_time(from, parts_.zone);
  const auto to_text = qel_exec_core::format_local_time(to, parts_.zone);
  // Either end of the period failing to convert refuses the whole call, before a link is taken.
  if (!from_text || !to_text) {
    co_return std::unexpected(
        SourceError{SourceError::Kind::BadAnswer, fmt::format("период {}..{} не переводится в местное время", from, to)});
  }
  // Counted before the next line moves the list into the arguments; afterwards the size would no
  // longer be that of the request.
  const std::uint64_t bases = infobases.size();
  Json args{{"from", *from_text}, {"to", *to_text}, {"infobases", std::move(infobases)}};
  auto link = private_link();
  auto call = co_await link->call_tool(std::string(kTool), std::move(args), env->extra, parts_.call_timeout);
  const std::uint64_t ms = call.elapsed_ms;
  if (auto* answer = std::get_if<Json>(&call.outcome)) {
    log::info(kTechlogSourceTarget, "aggregate_by_operation call finished",
              {{"mcp_id", "1c-techlog"}, {"tool", kTool}, {"duration_ms", ms}, {"outcome", "ok"}, {"from", from},
               {"to", to}, {"bases", bases}});
    co_return std::move(*answer);
  }
  // A reported failure leaves private_ in place, so the next call goes to the same link. Only a
  // timeout drops it.
  if (auto* failure = std::get_if<CallFailure>(&call.outcome)) {
    log::debug(kTechlogSourceTarget, "aggregate_by_operation call failed",
               {{"mcp_id", "1c-techlog"}, {"tool", kTool}, {"duration_ms", ms}, {"outcome", "error"}, {"from", from},
                {"to", to}, {"bases", bases}, {"error", failure->text}, {"error_code", failure->code}});
    co_return std::unexpected(failed_call(*failure));
  }
  const auto limit_s = whole_seconds(parts_.call_timeout);
  log::warn(kTechlogSourceTarget, "aggregate_by_operation call timed out; tool process dropped",
            {{"mcp_id", "1c-techlog"}, {"tool", kTool}, {"duration_ms", ms}, {"outcome", "timeout"}, {"from", from},
             {"to", to}, {"bases", bases}, {"timeout_s", limit_s}});
  // This call's reference goes first, so that it does not keep the link alive once release_tool
  // has taken the shared one.
  link.reset();
  const auto cpu = co_await release_tool();
  {
    std::lock_guard lock(mutex_);
    // Added up, not replaced: two timeouts whose processes used 300 ms and 200 ms leave 500 ms for
    // release(). A time that could not be read adds nothing.
    if (cpu) dropped_tool_cpu_ += *cpu;
  }
  co_return std::unexpected(SourceError{SourceError::Kind::Unavailable, fmt::format("переходник не ответил за {} с", limit_s)});
}

// Gives nullopt when there was no link, when the link has no running process, or when the CPU time
// of the process cannot be read.
asio::awaitable<std::optional<nanoseconds>> TechlogOpsSource::release_tool() {
  std::shared_ptr<ServerLink> link;
  {
    std::lock_guard lock(mutex_);
    // Taking the link out under the lock makes this call its sole releaser: a second release_tool
    // finds private_ empty, and a new aggregate makes a fresh link.
    link = std::move(private_);
    private_.reset();
  }
  if (!link) co_return std::nullopt;
  // The pid and its CPU time have to be read before evict(), while there is still a running
  // process to ask.
  const auto pid = co_await link->running_pid();
  const auto cpu = pid ? process_cpu_time(*pid) : std::nullopt;
  link->evict();
  std::optional<std::int64_t> cpu_ms;
  if (cpu) cpu_ms = whole_ms(*cpu);
  log::debug(kTechlogSourceTarget, "ops history: tool process released", {opt_field("pid", pid), opt_field("cpu_ms", cpu_ms)});
  co_return cpu;
}

asio::awaitable<std::optional<nanoseconds>> TechlogOpsSource::release() {
  const auto released = co_await release_tool();
  nanoseconds dropped{0};
  {
    std::lock_guard lock(mutex_);
    // Read and zeroed under one lock, so that time from dropped processes is handed over once.
    dropped = dropped_tool_cpu_;
    dropped_tool_cpu_ = nanoseconds{0};
  }
  // With 500 ms dropped and 200 ms just released the result is 700 ms; with nothing released it is
  // the 500 ms alone. Nullopt means that no time is known, not that a process used none.
  if (released) co_return dropped + *released;
  if (dropped.count() != 0) co_return dropped;
  co_return std::nullopt;
}

asio::awaitable<JobResult> TechlogOpsSource::run_job(JobRequest request) {
  auto env = co_await parts_.environment();
  if (!env) co_return JobResult{std::unexpected(std::move(env.error())), nanoseconds{0}};
  auto link = parts_.link->fresh(parts_.call_timeout);
  auto& timer = *parts_.timer;
  const auto start = timer.now();
  const auto limits = index_limit::read(env->extra, parts_.default_index_path);
  const auto args = build_index_args(request, parts_.job, limits, parts_.zone);
  LinkJobClient client(link, args, env->extra, parts_.call_timeout, parts_.gate);
  auto outcome = co_await job_loop(client, parts_.job, timer);
  // The job loop is not given the limits, so the disk that ran low is filled in here, from the
  // volume they were read for.
  if (outcome && outcome->low_disk) outcome->low_disk->disk = limits.volume;
  nanoseconds cpu{0};
  // A process that has ended or cannot be measured counts as zero, so a zero in the result may
  // also mean unknown. This has to come before evict().
  if (const auto pid = co_await link->running_pid()) cpu = process_cpu_time(*pid).value_or(nanoseconds{0});
  link->evict();
  log_job(outcome, args, limits, cpu, since_ms(timer, start));
  co_return JobResult{std::move(outcome), cpu};
}

}  // namespace qel_exec_history::ops_history

#pragma GCC diagnostic pop
