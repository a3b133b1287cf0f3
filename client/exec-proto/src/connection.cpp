#include <array>
#include <exception>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "qel_exec_proto/connection.hpp"
#include "qel_exec_proto/resume_table.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_proto/transport.hpp"
#include "qel_exec_proto/ws_client.hpp"
#include "qel_exec_proto/ws_sender.hpp"
#include "qel_observability/log.hpp"
#include "qel_platform/memory.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_proto {
namespace {

namespace log = qel_observability;
namespace asio = boost::asio;
constexpr std::string_view target = "qel::ws";

// The three sources of the main loop, in the order they are checked.
struct Incoming {
  std::expected<WsIncoming, WsError> result;
};
struct Outbound {
  std::optional<Envelope> envelope;  // none: the channel has closed
};
struct Tick {};
using Event = std::variant<Incoming, Outbound, Tick>;

std::string uuid_text(const std::optional<qel_base::Uuid>& id) { return id ? id->to_string() : std::string(); }


std::string close_code_text(const std::optional<std::uint16_t>& code) {
  return code ? fmt::format("Some({})", *code) : std::string("None");
}


void log_frame(std::string_view message, const FrameMeta& meta) {
  log::info(target, message,
            {{"type", meta.type},
             {"msg_id", uuid_text(meta.msg_id)},
             {"trace_id", uuid_text(meta.trace_id)},
             {"session_id", uuid_text(meta.session_id)},
             {"payload_size", meta.payload_size}});
}

SessionEnd ended(std::string reason, bool received_text) {
  return SessionEnd{SessionEnd::Ended{std::move(reason), received_text}};
}

class Session {
 public:
  explicit Session(SessionInputs inputs) : in_(inputs) {}

  asio::awaitable<SessionEnd> run() {
    auto failed = co_await start();
    if (failed) co_return ended(std::move(*failed), false);
    next_tick_ = in_.timer.now();  // the first ping goes out at once
    for (;;) {
      // The sources are awaited only here. A frame is served (its hooks and
      // the inbound handler awaited) after the wait is over, so no recv is
      // pending while the handler runs: the handler holds up the reading of
      // the next frame, as well as outbound envelopes and pings.
      Event event = co_await next_event();
      auto end = co_await serve(std::move(event));
      if (end) co_return std::move(*end);
    }
  }

 private:
  // hello, then one session_resume per known conversation; an end reason on failure.
  asio::awaitable<std::optional<std::string>> start() {
    const Envelope hello = new_message(in_.clock, in_.random, "hello", qel_platform::random_uuid(in_.random), std::nullopt,
                                       qel_base::json::Value{{"client_role", in_.config.client_role},
                                                             {"client_version", in_.config.client_version},
                                                             {"protocol_version", in_.config.protocol_version},
                                                             {"api_key", in_.config.api_key}});
    auto text = to_text(hello);
    if (!text) co_return "hello encode: " + text.error().text();
    if (in_.hooks) {
      FrameMeta meta = frame_meta(hello, text->size());
      co_await in_.hooks->on_frame_sent(std::move(meta));
    }
    auto sent = co_await send_text(std::move(*text));
    if (!sent) co_return "hello failed: " + sent.error();
    for (const ResumeTable::Entry& entry : in_.resume_table.snapshot()) {
      auto failed = co_await resume(entry);
      if (failed) co_return failed;
    }
    co_return std::nullopt;
  }

  asio::awaitable<std::optional<std::string>> resume(const ResumeTable::Entry& entry) {
    const Envelope message =
        new_message(in_.clock, in_.random, "session_resume", qel_platform::random_uuid(in_.random), entry.session_id,
                    qel_base::json::Value{{"session_id", entry.session_id.to_string()},
                                          {"last_seen_server_msg_id", entry.last_seen_msg_id.to_string()}});
    auto text = to_text(message);
    if (!text) co_return "session_resume encode: " + text.error().text();
    log::info(target, "sending session_resume",
              {{"session_id", entry.session_id.to_string()}, {"last_seen_msg_id", entry.last_seen_msg_id.to_string()}});
    auto sent = co_await send_text(std::move(*text));
    if (!sent) co_return "session_resume failed: " + sent.error();
    resumed_.push_back(entry.session_id);
    co_return std::nullopt;
  }

  // Named locals around every co_await: g++ 12 mishandles temporaries that
  // live across a suspension.
  asio::awaitable<std::expected<void, WsError>> send_text(std::string text) {
    WsOutgoing message{WsOutgoing::Text{std::move(text)}};
    auto sent = co_await in_.transport.send(std::move(message));
    co_return sent;
  }

  asio::awaitable<Event> wait_incoming() {
    auto result = co_await in_.transport.recv();
    co_return Incoming{std::move(result)};
  }
  asio::awaitable<Event> wait_outbound() {
    auto envelope = co_await in_.outbound->receive();
    co_return Outbound{std::move(envelope)};
  }
  asio::awaitable<Event> wait_tick() {
    co_await in_.timer.wait_until(next_tick_);
    co_return Tick{};
  }

  // Waits for the first ready source and takes the highest-priority one of
  // those that completed. The others are cancelled; an envelope that was
  // taken meanwhile goes back to the receiver, and a tick stays due because
  // its deadline moves only when a tick is served.
  asio::awaitable<Event> next_event() {
    const auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, std::declval<asio::awaitable<Event>>(), asio::deferred));
    std::vector<Op> ops;
    ops.push_back(asio::co_spawn(executor, wait_incoming(), asio::deferred));
    if (in_.outbound) ops.push_back(asio::co_spawn(executor, wait_outbound(), asio::deferred));
    ops.push_back(asio::co_spawn(executor, wait_tick(), asio::deferred));

    auto [order, errors, events] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                       .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    std::optional<std::size_t> chosen;
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (errors[i]) continue;
      if (!chosen) {
        chosen = i;
      } else if (auto* outbound = std::get_if<Outbound>(&events[i]); outbound && outbound->envelope) {
        in_.outbound->put_back(std::move(*outbound->envelope));
      }
    }
    if (!chosen) std::rethrow_exception(errors[order.front()]);
    co_return std::move(events[*chosen]);
  }

  asio::awaitable<std::optional<SessionEnd>> serve(Event event) {
    std::optional<SessionEnd> end;
    if (auto* incoming = std::get_if<Incoming>(&event)) {
      end = co_await serve_incoming(std::move(incoming->result));
    } else if (auto* outbound = std::get_if<Outbound>(&event)) {
      end = co_await serve_outbound(std::move(outbound->envelope));
    } else {
      end = co_await serve_tick();
    }
    co_return end;
  }

  asio::awaitable<std::optional<SessionEnd>> serve_incoming(std::expected<WsIncoming, WsError> result) {
    if (!result) co_return ended("transport error: " + result.error(), received_text_);
    if (auto* closed = std::get_if<WsIncoming::Closed>(&result->value)) co_return on_closed(*closed);
    std::string text = std::move(std::get<WsIncoming::Text>(result->value).text);
    co_await on_text(std::move(text));
    co_return std::nullopt;
  }

  asio::awaitable<void> on_text(std::string text) {
    received_text_ = true;
    const bool answered = co_await in_.handler.answer_undecoded(text);
    if (answered) co_return;
    auto decoded = from_text(text);
    if (!decoded) {
      log::warn(target, "ws.protocol.error", {{"reason", decoded.error().text()}, {"payload_size", text.size()}});
      co_return;
    }
    const FrameMeta meta = frame_meta(*decoded, text.size());
    log_frame("ws.frame.received", meta);
    if (in_.hooks) {
      FrameMeta told = meta;
      co_await in_.hooks->on_frame_received(std::move(told));
    }
    // Seen as soon as it is decoded, whatever the handler makes of it.
    if (decoded->session_id && decoded->type == "session_started") {
      in_.resume_table.start(decoded->trace_id, *decoded->session_id, decoded->msg_id);
    } else if (decoded->session_id && decoded->type != "session_resumed") {
      in_.resume_table.record(*decoded->session_id, decoded->msg_id);
    }
    auto handled = co_await in_.handler.handle(std::move(*decoded));
    if (!handled) log::warn(target, "handler rejected envelope", {{"error", handled.error().text()}});
  }

  SessionEnd on_closed(const WsIncoming::Closed& closed) {
    if (closed.reason == "resume_position_not_found") {
      for (const qel_base::Uuid& session_id : resumed_) {
        in_.resume_table.remove(session_id);
        log::warn(target, "session dropped: server lost resume position",
                  {{"session_id", session_id.to_string()}, {"close_code", log::DebugText{close_code_text(closed.code)}}});
      }
    }
    return ended(fmt::format("server closed connection (code={}, reason={})", close_code_text(closed.code), closed.reason),
                 received_text_);
  }

  asio::awaitable<std::optional<SessionEnd>> serve_outbound(std::optional<Envelope> envelope) {
    if (!envelope) co_return SessionEnd{SessionEnd::OutboundClosed{}};
    auto text = to_text(*envelope);
    if (!text) {
      log::warn(target, "dropping outbound envelope (encode failed)",
                {{"error", WsClientError::codec(text.error()).text()},
                 {"kind", envelope->type},
                 {"trace_id", envelope->trace_id.to_string()}});
      co_return std::nullopt;
    }
    // A conversation the program starts is one to resume later.
    if (envelope->type == "session_start") in_.resume_table.expect_start(envelope->trace_id);
    const FrameMeta meta = frame_meta(*envelope, text->size());
    // A large envelope's tree is a great many small blocks; it goes now so
    // that the heap is trimmed after it is gone, not before.
    envelope.reset();
    log_frame("ws.frame.sent", meta);
    if (in_.hooks) {
      FrameMeta told = meta;
      co_await in_.hooks->on_frame_sent(std::move(told));
    }
    auto sent = co_await send_text(std::move(*text));
    give_back_after(meta);
    if (!sent) co_return ended("outbound send: " + sent.error(), received_text_);
    co_return std::nullopt;
  }

  // The tree freed above would stay resident in the heap's arenas. Whoever
  // built it may trim before this frame is sent; trimming here too means the
  // later of the two runs once everything is freed.
  static void give_back_after(const FrameMeta& meta) {
    if (!qel_platform::give_back_after(meta.payload_size)) return;
    log::info(target, "memory given back after a large frame",
              {{"kind", meta.type}, {"bytes", meta.payload_size}, {"trace_id", uuid_text(meta.trace_id)}});
  }

  asio::awaitable<std::optional<SessionEnd>> serve_tick() {
    next_tick_ += std::chrono::duration_cast<Timer::TimePoint::duration>(in_.config.heartbeat_interval);
    log::debug(target, "ws.heartbeat.ping");
    WsOutgoing ping{WsOutgoing::Ping{}};
    auto sent = co_await in_.transport.send(std::move(ping));
    if (!sent) co_return ended("heartbeat send: " + sent.error(), received_text_);
    co_return std::nullopt;
  }

  SessionInputs in_;
  bool received_text_ = false;
  std::vector<qel_base::Uuid> resumed_;
  Timer::TimePoint next_tick_{};
};

}  // namespace

FrameMeta frame_meta(const Envelope& envelope, std::uint64_t payload_size) {
  return FrameMeta{.type = envelope.type,
                   .payload_size = payload_size,
                   .msg_id = envelope.msg_id,
                   .session_id = envelope.session_id,
                   .trace_id = envelope.trace_id};
}

asio::awaitable<bool> WsInboundHandler::answer_undecoded(const std::string&) { co_return false; }

std::string WsHandlerError::text() const { return fmt::format("handler rejected envelope `{}`: {}", kind_, detail_); }

asio::awaitable<SessionEnd> run_session(SessionInputs inputs) {
  Session session(inputs);
  SessionEnd end = co_await session.run();
  co_return end;
}

}  // namespace qel_exec_proto
