/*
 * Takes inbound envelopes from the connection and hands them through a bounded queue to one
 * worker, which restores masked values and routes them to the bridge. The caller is held back in
 * two ways: by a full queue, and by a byte bound past which handle waits until its own envelope is
 * routed. The queue, the byte count and the contour live in State, shared by the receiver and its
 * detached worker. Closing the queue is what ends the worker.
 */
#include "qel_desktop/bridge/session_receiver.hpp"

#include <atomic>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "qel_desktop/bridge/classify.hpp"
#include "qel_desktop/bridge/clear_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_desktop::bridge {

namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace contour_reverse = qel_exec_core::anonymizer::contour_reverse;
using qel_exec_proto::Envelope;
using qel_exec_proto::WsHandlerError;
using Done = asio::experimental::concurrent_channel<void(boost::system::error_code)>;

constexpr std::string_view kReceiverTarget = "qel::ws";

// One envelope waiting for the worker.
struct WaitingEnvelope {
  Envelope envelope;
  std::size_t held = 0;     // of the bridge's budget
  std::size_t weight = 0;   // of the receiver's own bound
  std::shared_ptr<Done> done;  // told once routed, when the loop waits for it
};

contour_reverse::ReverseContour::Handles handles_of(Bridge& bridge, const asio::any_io_executor& blocking) {
  const BridgeContext& context = bridge.context();
  return {*context.db, *context.events, *context.clock, blocking, bridge};
}

}  // namespace

// Owned jointly by the receiver and the worker coroutine, so it stays valid while the worker
// finishes an envelope after the receiver is gone.
struct SessionReceiver::State {
  State(std::shared_ptr<Bridge> b, const asio::any_io_executor& blocking)
      : bridge(std::move(b)), contour(handles_of(*bridge, blocking)), queue(blocking, kWaitingEnvelopes) {}
  // Must stay declared before contour: members are initialised in this order, and contour is built
  // from *bridge.
  std::shared_ptr<Bridge> bridge;
  contour_reverse::ReverseContour contour;
  asio::experimental::concurrent_channel<void(boost::system::error_code, WaitingEnvelope)> queue;
  std::atomic<std::size_t> waiting_bytes{0};
};

namespace {

asio::awaitable<void> unmask_and_route(SessionReceiver::State& state, WaitingEnvelope& waiting) {
  // Before unmasking: a value restored from its pseudonym is not the service's own clear text.
  SentClear sent = clear_text::sent_clear(waiting.envelope);
  std::optional<WsHandlerError> rejected = co_await state.contour.prepare(waiting.envelope);
  // A rejection is only logged. The envelope is still routed, and its share of the budget goes
  // with it.
  if (rejected) log::warn(kReceiverTarget, "handler rejected envelope", {{"error", rejected->text()}});
  co_await state.bridge->route(std::move(waiting.envelope), waiting.held, std::move(sent));
}

// Ends when the receiver closes the queue.
asio::awaitable<void> work(std::shared_ptr<SessionReceiver::State> state) {
  for (;;) {
    WaitingEnvelope waiting;
    try {
      waiting = co_await state->queue.async_receive(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      co_return;
    }
    // Copied first because routing moves the envelope away, and the error log below still needs
    // the id.
    const std::string trace_id = waiting.envelope.trace_id.to_string();
    try {
      co_await unmask_and_route(*state, waiting);
    } catch (const std::exception& failure) {
      // Catching here keeps one bad envelope from ending the worker, which would leave the rest of
      // the queue unread.
      log::error(kReceiverTarget, "inbound worker failed on an envelope", {{"trace_id", trace_id}, {"error", failure.what()}});
    }
    // Runs after success and failure alike. If it were skipped, the count would stay high and
    // later calls to handle would wait without need.
    state->waiting_bytes -= waiting.weight;
    if (waiting.done) waiting.done->try_send(boost::system::error_code{});
  }
}

}  // namespace

SessionReceiver::SessionReceiver(std::shared_ptr<Bridge> bridge, const asio::any_io_executor& blocking)
    : state_(std::make_shared<State>(std::move(bridge), blocking)) {
  // A single worker is started, so envelopes are routed one after another in queue order. It holds
  // its own reference to the state.
  asio::co_spawn(blocking, work(state_), asio::detached);
}

// The worker's pending receive fails on the closed queue, and it returns and drops its reference.
SessionReceiver::~SessionReceiver() { state_->queue.close(); }

asio::awaitable<bool> SessionReceiver::answer_undecoded(const std::string& text) {
  const bool answered = co_await state_->bridge->answer_undecoded(text);
  co_return answered;
}

// g++ 12 takes the frame that Asio's recycling allocator gives this
// coroutine for one from aligned_alloc and reports its release as mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
asio::awaitable<std::expected<void, WsHandlerError>> SessionReceiver::handle(Envelope envelope) {
  // An empty result means the bridge did not admit the envelope. It is not queued, and the caller
  // still gets success.
  const std::optional<std::size_t> held = co_await state_->bridge->admit(envelope);
  if (!held) co_return std::expected<void, WsHandlerError>{};
  // A tool call is held by the bridge's budget already.
  const std::size_t weight = envelope.type == "tool_call" ? 0 : argument_bytes(envelope.payload);
  WaitingEnvelope waiting{.envelope = std::move(envelope), .held = *held, .weight = weight};
  // fetch_add returns the old count, so adding the weight again gives the new total. With a bound
  // of 100, 70 waiting and a weight of 40, the total is 110 and this call waits. The envelope is
  // queued either way.
  if (state_->waiting_bytes.fetch_add(weight) + weight > kWaitingBytes) {
    // Room for one signal lets the worker's try_send succeed even if it finishes before this side
    // starts to receive.
    waiting.done = std::make_shared<Done>(state_->queue.get_executor(), 1);
  }
  // Kept aside because the next line moves the envelope and its pointer into the queue.
  const std::shared_ptr<Done> done = waiting.done;
  co_await state_->queue.async_send(boost::system::error_code{}, std::move(waiting), asio::use_awaitable);
  if (done) co_await done->async_receive(asio::use_awaitable);
  co_return std::expected<void, WsHandlerError>{};
}
#pragma GCC diagnostic pop

}  // namespace qel_desktop::bridge
