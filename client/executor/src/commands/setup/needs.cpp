/*
 * Answers a setup.needs request: it checks the payload, writes the rebuild mark if asked, has
 * build_needs make the cards and stamps the reply. The mark is written before the cards are built,
 * so the technological-log card in the same reply already counts the new retry. If writing fails
 * the request still succeeds, and the reason takes the place of that card's summary.
 */
#include "commands/setup/needs.hpp"

#include "qel_executor/commands/payload_records.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::setup {
namespace {

namespace log = qel_observability;
constexpr std::string_view kType = "qel/setup.needs";

// The rebuild mark the operations history takes as a request; the card's
// text when it could not be written.
std::optional<std::string> request_retry(const NeedsDeps& deps) {
  if (!deps.metrics) {
    log::warn("qel::setup", "setup.needs: index retry not requested, metrics store is not open");
    return "Хранилище рядов не открыто — повторить построение пока нельзя.";
  }
  // Stored as whole seconds in decimal; techlog_card measures the retry's age from this number.
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(deps.clock->now().time_since_epoch()).count();
  std::lock_guard lock(deps.metrics->mutex);
  auto written = deps.metrics->store.meta_set("techlog.index.retry_requested", std::to_string(now));
  if (written) return std::nullopt;
  log::warn("qel::setup", "setup.needs: index retry not requested", {{"error", qel_metrics_store::to_string(written.error())}});
  return "Не удалось запустить повторное построение индекса. Нажмите «Проверить снова» ещё раз; если это повторится, "
         "перезапустите программу.";
}

struct Body {
  NeedsDeps deps;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const auto start = deps.clock->steady_now();
    if (!request.payload.is_object()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(std::string(kType), "expected an object"));
    }
    auto decoded = payload_records::decode<payload_records::NeedsRequest>(request.payload);
    if (!decoded) co_return IpcOutcome::failure(IpcError::invalid_payload(std::string(kType), decoded.error().message));
    // Both flags are optional in the payload, and a missing one means false.
    const bool retry = decoded->retry_techlog.value_or(false);
    const bool techlog_only = decoded->techlog_only.value_or(false);
    const auto retry_text = retry ? request_retry(deps) : std::nullopt;
    auto building = build_needs(deps, techlog_only);
    Value reply = co_await std::move(building);
    if (retry_text) {
      // The card is found by id, not by position. Only its summary is replaced; the state, steps
      // and `checking` flag stay as build_needs set them.
      for (auto& item : reply["items"]) {
        if (item["id"] == "techlog") {
          item["summary"] = *retry_text;
          break;
        }
      }
    }
    log::info(kIpcTarget, "setup.needs",
              {{"trace_id", request.trace_id.to_string()}, {"techlog_only", techlog_only}, {"retry_techlog", retry},
               {"items", reply["items"].size()}, {"duration_ms", whole_ms(deps.clock->steady_now() - start)}});
    co_return stamp.result(request, std::move(reply));
  }
};

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> needs_handler(NeedsDeps deps, Stamp stamp) {
  return make_handler(Body{std::move(deps), std::move(stamp)});
}

}  // namespace qel_executor::commands::setup
