// confirmation_response: the window's answer to a confirmation request,
// delivered to the gate that waits for it.
#include <boost/asio/awaitable.hpp>
#include <fmt/format.h>

#include "commands/handler.hpp"
#include "qel_base/unicode.hpp"
#include "qel_executor/commands/confirmation.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::confirmation {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
constexpr std::string_view kConfirmationResponseTarget = "qel::confirmation";
constexpr std::string_view kType = "confirmation_response";
constexpr std::size_t kMaxTechlogDir = 4096;

struct Answer {
  qel_base::Uuid request_id;
  ConfirmationOutcome outcome;
};

IpcError invalid(std::string detail) { return IpcError::invalid_payload(std::string(kType), std::move(detail)); }

bool blank(std::string_view text) { return qel_base::unicode::trim(text).empty(); }

std::expected<Answer, IpcError> read_answer(const Value& payload, const qel_platform::Clock& clock) {
  const Value* id_text = member(payload, "request_id");
  if (id_text == nullptr || !id_text->is_string()) return std::unexpected(invalid("payload.request_id (uuid string) is required"));
  auto id = qel_base::Uuid::parse(id_text->get_ref<const std::string&>());
  if (!id) return std::unexpected(invalid("payload.request_id must be a valid UUID: " + id.error()));
  const Value* confirmed = member(payload, "confirmed");
  if (confirmed == nullptr || !confirmed->is_boolean()) return std::unexpected(invalid("payload.confirmed (boolean) is required"));

  if (const Value* dir = member(payload, "techlog_dir")) {
    if (!dir->is_string() || dir->get_ref<const std::string&>().size() > kMaxTechlogDir ||
        blank(dir->get_ref<const std::string&>())) {
      return std::unexpected(invalid("payload.techlog_dir must be a non-empty path"));
    }
    if (confirmed->get<bool>()) return std::unexpected(invalid("directory selection requires confirmed=false"));
    return Answer{*id, TechlogDirectory{dir->get<std::string>()}};
  }
  if (!confirmed->get<bool>()) return Answer{*id, Declined{}};
  const Value* stamp = member(payload, "timestamp");
  if (stamp != nullptr && stamp->is_string()) return Answer{*id, Confirmed{stamp->get<std::string>()}};
  return Answer{*id, Confirmed{qel_exec_proto::now_ts(clock)}};
}

struct ResponseBody {
  std::shared_ptr<PendingConfirmations> pending;
  std::shared_ptr<const qel_platform::Clock> clock;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto answer = read_answer(request.payload, *clock);
    if (!answer) co_return IpcOutcome::failure(std::move(answer.error()));
    const std::string request_id = answer->request_id.to_string();
    log::info(kConfirmationResponseTarget, "confirmation_response received",
              {{"trace_id", request.trace_id.to_string()}, {"request_id", request_id},
               {"outcome", debug_text(answer->outcome)}});
    const auto channel = pending->take(answer->request_id);
    if (!channel) {
      log::warn(kConfirmationResponseTarget, "confirmation_response had no matching pending request", {{"request_id", request_id}});
      co_return IpcOutcome::failure(invalid(fmt::format("no pending confirmation for request_id={}", request_id)));
    }
    if (!channel->try_send(boost::system::error_code{}, std::move(answer->outcome))) {
      log::warn(kConfirmationResponseTarget, "confirmation_response arrived after waiter was dropped", {{"request_id", request_id}});
    }
    co_return IpcOutcome::ack();
  }
};

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> confirmation_response_handler(
    std::shared_ptr<PendingConfirmations> pending, std::shared_ptr<const qel_platform::Clock> clock) {
  return make_handler(ResponseBody{std::move(pending), std::move(clock)});
}

}  // namespace qel_executor::commands::confirmation
