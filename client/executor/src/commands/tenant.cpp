/*
 * Puts a check of the payload's tenant_id in front of another handler: checked_run wraps that
 * handler in CheckedRun, which refuses a malformed id and passes other requests on, returning the
 * inner outcome unchanged.
 */
#include "commands/tenant.hpp"

#include "commands/handler.hpp"
#include "qel_base/unicode.hpp"

namespace qel_executor::commands::tenant {
namespace {

struct CheckedRun {
  std::shared_ptr<const qel_exec_proto::IpcHandler> run_handler;

  boost::asio::awaitable<IpcOutcome> run(Envelope request) const {
    // Only a non-empty string is judged here; a tenant_id of another type, such as the number 5,
    // also goes on to run_handler.
    const Value* tenant = member(request.payload, "tenant_id");
    // A missing or empty id is the run's own refusal.
    if (tenant != nullptr && tenant->is_string() && !tenant->get_ref<const std::string&>().empty() &&
        !is_valid_tenant_id(tenant->get_ref<const std::string&>())) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, std::string(kTenantRule)));
    }
    auto handling = run_handler->handle(request);
    co_return co_await std::move(handling);
  }
};

}  // namespace

bool is_valid_tenant_id(std::string_view tenant_id) {
  if (tenant_id.empty()) return false;
  for (std::size_t at = 0; at < tenant_id.size();) {
    // Steps by whole code points: in "é1" the first takes two bytes, so at goes 0, 2, 3. Invalid
    // UTF-8 is refused.
    const auto decoded = qel_base::unicode::decode_at(tenant_id, at);
    const char32_t c = decoded.code_point;
    const bool allowed = decoded.valid && (c == U'-' || c == U'_' || c == U'.' || qel_base::unicode::is_alphabetic(c) ||
                                           qel_base::unicode::is_numeric(c));
    if (!allowed) return false;
    at += decoded.length;
  }
  return true;
}

std::shared_ptr<const qel_exec_proto::IpcHandler> checked_run(std::shared_ptr<const qel_exec_proto::IpcHandler> run) {
  return make_handler(CheckedRun{std::move(run)});
}

}  // namespace qel_executor::commands::tenant
