// qel/profile.compact_techlog_index: a compaction request left for the next
// calm round of the operations history, unless one is already waiting.
#include <mutex>

#include <fmt/format.h>

#include "commands/techlog_index/commands.hpp"
#include "qel_exec_history/ops_history/compact_request.hpp"
#include "qel_executor/commands/payload_records.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::techlog_index {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace compact = qel_exec_history::ops_history::compact_request;

// What one request came to, in three shapes: refused, already waiting, or newly written. Both
// accepted shapes must set at, because reply dereferences it without a test; a refusal leaves it
// empty and is looked at first.
struct Outcome {
  bool requested = false;
  std::optional<std::int64_t> at;
  std::optional<CommandRefusal> refusal;  // with requested false
  bool already = false;

  // The three shapes carry the same four keys, with null where there is nothing to tell, so a
  // client reads one form. A request that is already waiting counts as success and is told apart
  // by its code and detail.
  Value reply() const {
    if (refusal) return Value{{"requested", false}, {"code", refusal->code}, {"detail", refusal->message}, {"requested_at", nullptr}};
    if (already) {
      return Value{{"requested", true}, {"code", "already"}, {"detail", "просьба уже принята и ждёт ближайшего круга"}, {"requested_at", *at}};
    }
    return Value{{"requested", true}, {"code", nullptr}, {"detail", nullptr}, {"requested_at", *at}};
  }
  std::string debug() const {
    if (refusal) return fmt::format("Refused {{ code: {:?}, detail: {:?} }}", refusal->code, refusal->message);
    if (already) return fmt::format("Already {{ at: {} }}", *at);
    return "Requested";
  }
};

Outcome refused(std::string code, std::string_view detail) { return {.refusal = CommandRefusal{std::move(code), std::string(detail)}}; }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

struct CompactBody {
  ContextHandle context;

  Outcome compact(const Envelope& request, std::int64_t now) const {
    // A successful decode is not enough: an object that holds a member, say {"force": true}, is
    // refused as well, and nothing is written for it.
    if (!payload_records::decode<payload_records::EmptyRequest>(request.payload) ||
        (request.payload.is_object() && !request.payload.empty())) {
      return refused("invalid_request", payload_records::kEmptyObjectRefusal);
    }
    if (!context->metrics) return refused("no_store", "хранилище рядов не открыто — просить сжатие некуда");
    // One lock from the look to the write, so two commands write one request.
    std::lock_guard lock(context->metrics->mutex);
    // With a request left at 1000 and still waiting, a command at 1060 answers requested true,
    // code already and requested_at 1000, and writes nothing new.
    if (const auto waiting = compact::take(context->metrics->store, now)) return {.requested = true, .at = *waiting, .already = true};
    if (auto written = compact::request(context->metrics->store, now); !written) {
      log::warn(kIpcTarget, "compact_techlog_index: request not written", {{"error", to_string(written.error())}});
      return refused("write_failed", "просьба не записалась — подробности в журнале программы");
    }
    return {.requested = true, .at = now};
  }

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    // The steady clock measures the duration, so a change of the system time cannot distort it;
    // the request itself is stamped in Unix seconds.
    const auto started = context->stamp.clock->steady_now();
    const auto now = unix_now(*context);
    // There is no co_await inside, so the store's mutex is never held across a suspension.
    const Outcome outcome = compact(request, now);
    log::info(kIpcTarget, "profile.compact_techlog_index answered",
              {{"trace_id", request.trace_id.to_string()},
               {"outcome", outcome.debug()},
               {"duration_ms", whole_ms(context->stamp.clock->steady_now() - started)}});
    co_return context->stamp.result(request, outcome.reply());
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> compact_handler(ContextHandle context) {
  return make_handler(CompactBody{std::move(context)});
}

}  // namespace qel_executor::commands::techlog_index
