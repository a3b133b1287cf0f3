#include "qel_desktop/bridge/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "qel_desktop/bridge/clear_text.hpp"
#include "qel_desktop/bridge/frame_head.hpp"
#include "qel_desktop/bridge/pipeline.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop::bridge {

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
using qel_exec_proto::Envelope;
using qel_exec_proto::WsHandlerError;

constexpr std::string_view target = "qel::ws";

// One call for the worker: the envelope and what classification made of it.
struct Job {
  Envelope envelope;
  std::variant<route::ToolCall, route::MaskBuildFailed, route::Malformed> call;
  std::size_t argument_bytes = 0;  // held of the queue's budget until served
};

std::string session_text(const std::optional<qel_base::Uuid>& id) { return id ? id->to_string() : std::string(); }

void log_not_routed(const Envelope& envelope, const std::string& reason) {
  log::info(target, "ws inbound: not routed",
            {{"trace_id", envelope.trace_id.to_string()},
             {"kind", envelope.type},
             {"session_id", session_text(envelope.session_id)},
             {"reason", reason}});
}

void log_stripped(const ToolCallRequest& request) {
  if (request.stripped.empty()) return;
  std::string names;
  for (const std::string& name : request.stripped) names += (names.empty() ? "" : ",") + name;
  log::warn("qel::confirmation", "reserved members from the service dropped from tool_call",
            {{"mcp_id", request.mcp_id}, {"tool", request.tool_name}, {"members", names}});
}

}  // namespace

struct Bridge::State {
  State(BridgeContext c, const asio::any_io_executor& executor) : context(std::move(c)), queue(executor, kQueuedCalls) {}
  BridgeContext context;
  asio::experimental::concurrent_channel<void(boost::system::error_code, Job)> queue;
  std::atomic<std::size_t> queued_bytes{0};
};

namespace {

// The size of the result a tool call weighed, none for other jobs.
asio::awaitable<std::size_t> serve(const BridgeContext& context, Job job) {
  if (auto* call = std::get_if<route::ToolCall>(&job.call)) {
    co_return co_await run_tool_call(context, job.envelope, std::move(call->request));
  } else if (auto* failed = std::get_if<route::MaskBuildFailed>(&job.call)) {
    co_await answer_mask_build_failure(context, job.envelope, std::move(*failed));
  } else {
    co_await answer_malformed(context, job.envelope, std::move(std::get<route::Malformed>(job.call)));
  }
  co_return 0;
}

// Ends when the bridge closes the queue.
asio::awaitable<void> work(std::shared_ptr<Bridge::State> state) {
  for (;;) {
    Job job;
    try {
      job = co_await state->queue.async_receive(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      co_return;
    }
    const std::string trace_id = job.envelope.trace_id.to_string();
    const std::size_t bytes = job.argument_bytes;
    try {
      const std::size_t weighed = co_await serve(state->context, std::move(job));
      give_back_after(weighed);
    } catch (const std::exception& failure) {
      log::error(target, "tool_call worker failed on a call", {{"trace_id", trace_id}, {"error", failure.what()}});
    }
    state->queued_bytes -= bytes;
  }
}

asio::awaitable<void> send_refusal(const BridgeContext& context, Envelope reply) {
  auto sent = co_await context.sender->send(std::move(reply));
  if (!sent) log::warn(target, "failed to send tool_error for a refused tool_call", {{"error", sent.error()}});
}

// What the answer to a call that is not queued names.
struct Refused {
  qel_base::Uuid trace_id;
  std::string tool_call_id;
  std::optional<qel_base::Uuid> session_id;
};

Refused refused_of(const Job& job) {
  struct Of {
    const Envelope& envelope;
    Refused operator()(const route::ToolCall& c) const {
      return {envelope.trace_id, c.request.tool_call_id, c.request.session_id};
    }
    Refused operator()(const route::MaskBuildFailed& c) const { return {envelope.trace_id, c.tool_call_id, c.session_id}; }
    Refused operator()(const route::Malformed& c) const { return {envelope.trace_id, c.tool_call_id, c.session_id}; }
  };
  return std::visit(Of{job.envelope}, job.call);
}

// A call the queue has no room for is answered at once rather than waited for.
asio::awaitable<void> answer_busy(const BridgeContext& context, const Refused& call) {
  log::warn(target, "tool_call refused: the queue of calls is full", {{"trace_id", call.trace_id.to_string()}});
  Envelope reply =
      replies::build_busy_error({*context.clock, *context.random}, call.trace_id, call.tool_call_id, call.session_id);
  co_await send_refusal(context, std::move(reply));
}

asio::awaitable<void> answer_oversized(const BridgeContext& context, const Refused& call) {
  log::warn(target, "tool_call refused: its arguments are too large", {{"trace_id", call.trace_id.to_string()}});
  Envelope reply = replies::build_oversized_error({*context.clock, *context.random}, call.trace_id, call.tool_call_id,
                                                  call.session_id);
  co_await send_refusal(context, std::move(reply));
}

// The budget a call holds grows to what its unmasked arguments weigh; false,
// with `held` as it was, when the queue has no room for the difference.
bool hold_unmasked(std::atomic<std::size_t>& queued, std::size_t& held, std::size_t bytes) {
  if (bytes <= held) return true;
  const std::size_t more = bytes - held;
  if (queued.fetch_add(more) + more > Bridge::kQueuedArgumentBytes) {
    queued -= more;
    return false;
  }
  held = bytes;
  return true;
}

// False when the envelope is not to be acted on.
bool book(const BridgeContext& context, const Envelope& envelope) {
  const Recorded recorded = record_inbound(*context.tables, envelope);
  const auto& ended = recorded.ended;
  if (ended && !context.tables->infobase_in_use(ended->id)) context.tool_run->forget_infobase(ended->id);
  return !recorded.refused;
}

// The limit of a frame of this type, as argument_bytes weighs it.
std::size_t frame_limit(std::string_view type) {
  return type == "tool_call" ? Bridge::kCallArgumentBytes : Bridge::kMessageBytes;
}

void log_dropped(const FrameHead& head, std::size_t text_bytes) {
  log::warn(target, "ws inbound: frame dropped: too large to decode",
            {{"kind", head.type},
             {"trace_id", head.trace_id ? head.trace_id->to_string() : std::string()},
             {"payload_size", text_bytes},
             {"weight", head.frame_bytes}});
}

// The chat says that a message was left out, rather than nothing.
void show_dropped_message(const BridgeContext& context, const FrameHead& head) {
  const Json line{{"session_id", head.session_id ? Json(head.session_id->to_string()) : Json(nullptr)},
                  {"trace_id", head.trace_id ? Json(head.trace_id->to_string()) : Json(nullptr)},
                  {"text", replies::kOversizedMessageText},
                  {"result", nullptr},
                  {"confirmation", nullptr},
                  {"ask_input", nullptr}};
  auto emitted = window_events::emit_json(*context.window, session_events::kAssistantTurn, line);
  if (!emitted) log::warn(target, "ws inbound: failed to emit session event", {{"error", emitted.error()}});
}

}  // namespace

std::shared_ptr<Bridge> Bridge::create(BridgeContext context, const asio::any_io_executor& executor) {
  auto state = std::make_shared<State>(std::move(context), executor);
  asio::co_spawn(executor, work(state), asio::detached);
  return std::shared_ptr<Bridge>(new Bridge(std::move(state)));
}

Bridge::~Bridge() { state_->queue.close(); }

const BridgeContext& Bridge::context() const { return state_->context; }

asio::awaitable<bool> Bridge::answer_undecoded(const std::string& text) {
  // Every value takes two bytes of text at least, so a shorter frame never
  // weighs more than a frame of any type may.
  static constexpr std::size_t kWeighedFrom = std::min(kCallArgumentBytes, kMessageBytes) / (kNodeBytes / 2 + 1);
  if (text.size() < kWeighedFrom) co_return false;
  const std::optional<FrameHead> head = read_frame_head(text);
  if (!head) {
    // The decoder would refuse it too, after building what came before the fault.
    log::warn(target, "ws.protocol.error", {{"reason", "invalid JSON"}, {"payload_size", text.size()}});
    co_return true;
  }
  const std::size_t limit = frame_limit(head->type);
  if (text.size() <= limit && head->frame_bytes <= limit) co_return false;
  log_dropped(*head, text.size());
  if (head->type == "assistant_message") show_dropped_message(state_->context, *head);
  if (head->type != "tool_call" || !head->trace_id) co_return true;
  // Named: g++ 12 mishandles temporaries that live across a suspension.
  const Refused call{*head->trace_id, head->tool_call_id, head->session_id};
  co_await answer_oversized(state_->context, call);
  co_return true;
}

asio::awaitable<std::optional<std::size_t>> Bridge::admit(const Envelope& envelope) {
  if (envelope.type != "tool_call") co_return std::size_t{0};
  const std::size_t bytes = argument_bytes(envelope.payload);
  const auto id = envelope.payload.is_object() ? envelope.payload.find("tool_call_id") : envelope.payload.end();
  const Refused call{envelope.trace_id,
                     id != envelope.payload.end() && id->is_string() ? id->get<std::string>() : std::string(),
                     call_session_id(envelope)};
  if (bytes > kCallArgumentBytes) {
    co_await answer_oversized(state_->context, call);
    co_return std::nullopt;
  }
  if (state_->queued_bytes.fetch_add(bytes) + bytes > kQueuedArgumentBytes) {
    state_->queued_bytes -= bytes;
    co_await answer_busy(state_->context, call);
    co_return std::nullopt;
  }
  co_return bytes;
}

asio::awaitable<std::expected<void, WsHandlerError>> Bridge::handle(Envelope envelope) {
  const std::optional<std::size_t> held = co_await admit(envelope);
  if (held) {
    SentClear sent = clear_text::sent_clear(envelope);
    co_await route(std::move(envelope), *held, std::move(sent));
  }
  co_return std::expected<void, WsHandlerError>{};
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<void> Bridge::route(Envelope envelope, std::size_t held, SentClear clear) {
  const BridgeContext& context = state_->context;
  if (!book(context, envelope)) {
    state_->queued_bytes -= held;
    co_return;
  }
  InboundRoute route = classify_inbound(envelope);
  if (auto* emit = std::get_if<route::Emit>(&route)) {
    state_->queued_bytes -= held;
    auto emitted = window_events::emit_json(*context.window, emit->event, emit->payload);
    if (!emitted) {
      log::warn(target, "ws inbound: failed to emit session event",
                {{"trace_id", envelope.trace_id.to_string()},
                 {"kind", envelope.type},
                 {"event", emit->event},
                 {"error", emitted.error()}});
    }
    co_return;
  }
  if (auto* skipped = std::get_if<route::NotRouted>(&route)) {
    state_->queued_bytes -= held;
    log_not_routed(envelope, skipped->reason);
    co_return;
  }
  Job job{.envelope = std::move(envelope), .call = route::Malformed{}, .argument_bytes = held};
  bool oversized = false;
  bool room = true;
  if (auto* call = std::get_if<route::ToolCall>(&route)) {
    log_stripped(call->request);
    // The real values may have made the arguments heavier than a call may
    // be, or than the queue has room for.
    const std::size_t bytes = argument_bytes(call->request.args);
    oversized = bytes > kCallArgumentBytes;
    room = oversized || hold_unmasked(state_->queued_bytes, held, bytes);
    job.argument_bytes = held;
    call->request.clear = std::move(clear);
    job.call = std::move(*call);
  } else if (auto* failed = std::get_if<route::MaskBuildFailed>(&route)) {
    job.call = std::move(*failed);
  } else {
    auto& malformed = std::get<route::Malformed>(route);
    log_not_routed(job.envelope, malformed.reason);
    job.call = std::move(malformed);
  }
  // The session loop never waits for the worker: the worker's replies leave
  // through the same loop, so a wait here would stop both for good.
  const Refused refused = refused_of(job);
  if (oversized) {
    state_->queued_bytes -= held;
    co_await answer_oversized(context, refused);
  } else if (!room || !state_->queue.try_send(boost::system::error_code{}, std::move(job))) {
    state_->queued_bytes -= held;
    co_await answer_busy(context, refused);
  }
}
#pragma GCC diagnostic pop

asio::awaitable<void> run_session_loop(qel_exec_proto::WsClient client,
                                       std::shared_ptr<qel_exec_proto::WsInboundHandler> receiver) {
  auto ended = co_await qel_exec_proto::WsClient::run(std::move(client), std::move(receiver));
  if (ended) {
    log::info(target, "ws_runtime: run loop exited gracefully");
  } else {
    log::warn(target, "ws_runtime: run loop terminated", {{"error", ended.error().text()}});
  }
}

}  // namespace qel_desktop::bridge
