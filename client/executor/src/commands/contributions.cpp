#include "commands/contributions.hpp"

#include "qel_base/uuid.hpp"
#include "qel_exec_wiki/contribution_identity.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::contributions {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace http = qel_exec_wiki::contributions_http;
namespace session = qel_exec_wiki::contributions_session;

struct Deps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  ContributionsCommands contributions;
  Stamp stamp;
};

IpcError http_failure(const std::string& type, const http::ContributionsError& error) {
  const bool caller = error.is_client_fault();
  log::warn(kIpcTarget, "contributions http error",
            {{"kind", type}, {"qel_code", caller ? "QEL_E_INVALID_ARGS" : "QEL_E_INTERNAL"}, {"error", error.text()}});
  return caller ? IpcError::invalid_payload(type, error.text()) : IpcError::handler_failed(type, error.text());
}

// The context and the pseudonym every command needs.
struct Acting {
  session::ContributionsContext context;
  std::string pseudonym;
};

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<std::expected<Acting, IpcError>> acting(const Deps& deps, std::string type) {
  auto context = co_await session::acquire_context_for_command(*deps.contributions.state, *deps.db, type);
  if (!context) co_return std::unexpected(std::move(context.error()));
  auto pseudonym = co_await qel_exec_wiki::contribution_identity::load_pseudonym(
      deps.contributions.blocking, context->secret_store, deps.stamp.random, context->tenant_id);
  if (!pseudonym) {
    const std::string text = pseudonym.error().text();
    log::warn(kIpcTarget, "contributor pseudonym load failed", {{"kind", type}, {"error", text}});
    co_return std::unexpected(IpcError::handler_failed(std::move(type), text));
  }
  co_return Acting{std::move(*context), std::move(pseudonym->value)};
}

Value summary_json(const http::MyContributionSummary& item) {
  return Value{{"contribution_id", item.contribution_id},
               {"status", item.status},
               {"related_skill_id", item.related_skill_id ? Value(*item.related_skill_id) : Value()},
               {"received_at", item.received_at},
               {"retraction_until_at", item.retraction_until_at ? Value(*item.retraction_until_at) : Value()},
               {"bonus_granted", item.bonus_granted}};
}

struct ListBody {
  Deps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto actor = co_await acting(deps, request.type);
    if (!actor) co_return IpcOutcome::failure(std::move(actor.error()));
    auto listed = co_await actor->context.client->list_my(actor->context.access_key, actor->pseudonym);
    if (!listed) co_return IpcOutcome::failure(http_failure(request.type, listed.error()));
    Value items = Value::array();
    for (const auto& item : listed->items) items.push_back(summary_json(item));
    log::info(kIpcTarget, "wiki.list_my_contributions ok",
              {{"trace_id", request.trace_id.to_string()}, {"count", listed->items.size()}});
    co_return deps.stamp.result(request, Value{{"contributions", std::move(items)}});
  }
};

// The id in its lower-case hyphenated form.
std::expected<std::string, IpcError> contribution_id(const Envelope& request) {
  const Value* id = member(request.payload, "contribution_id");
  if (id == nullptr || !id->is_string()) {
    const std::string reason = !request.payload.is_object() ? "invalid type: expected struct RetractRequest"
                               : id == nullptr               ? "missing field `contribution_id`"
                                                             : "invalid type: expected a string";
    return std::unexpected(IpcError::invalid_payload(request.type, "payload.contribution_id required: " + reason));
  }
  const auto& text = id->get_ref<const std::string&>();
  if (text.empty()) return std::unexpected(IpcError::invalid_payload(request.type, "payload.contribution_id must not be empty"));
  auto parsed = qel_base::Uuid::parse(text);
  if (!parsed) return std::unexpected(IpcError::invalid_payload(request.type, "payload.contribution_id must be a UUID"));
  return parsed->to_string();
}

struct RetractBody {
  Deps deps;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto id = contribution_id(request);
    if (!id) co_return IpcOutcome::failure(std::move(id.error()));
    auto actor = co_await acting(deps, request.type);
    if (!actor) co_return IpcOutcome::failure(std::move(actor.error()));
    auto retracted = co_await actor->context.client->retract(actor->context.access_key, actor->pseudonym, *id);
    if (!retracted) co_return IpcOutcome::failure(http_failure(request.type, retracted.error()));
    log::info(kIpcTarget, "wiki.retract_contribution ok",
              {{"trace_id", request.trace_id.to_string()}, {"contribution_id", *id}, {"status", retracted->status}});
    co_return deps.stamp.result(request,
                                Value{{"status", retracted->status}, {"retraction_at", retracted->retraction_at}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

HandlerEntries entries(const CommandContext& context, const Stamp& stamp) {
  if (!context.contributions) return {};
  const Deps deps{context.db, *context.contributions, stamp};
  return {
      {"qel/wiki.list_my_contributions", make_handler(ListBody{deps})},
      {"qel/wiki.retract_contribution", make_handler(RetractBody{deps})},
  };
}

}  // namespace qel_executor::commands::contributions
