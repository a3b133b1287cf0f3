#include "commands/mapping.hpp"

#include <algorithm>

#include "commands/payload.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/db/audit.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_executor/commands/entries.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::commands::mapping {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
namespace db = qel_exec_core::db;
namespace events = qel_exec_core::anonymizer::mapping_events;
using qel_exec_core::anonymizer::MaskCategory;

// g++ 12 takes the frames that Asio's recycling allocator gives these
// coroutines for ones from aligned_alloc and reports their release as
// mismatched.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

IpcOutcome db_failure(const Envelope& request, const db::ClientDbError& error) {
  const std::string text = db::to_string(error);
  log::warn(kIpcTarget, "db error in mapping handler", {{"kind", request.type}, {"error", text}});
  return IpcOutcome::failure(IpcError::handler_failed(request.type, text));
}

std::expected<std::optional<MaskCategory>, IpcError> read_category(const Envelope& request) {
  const Value* category = member(request.payload, "category");
  if (category == nullptr || category->is_null()) return std::nullopt;
  if (!category->is_string()) return std::unexpected(IpcError::invalid_payload(request.type, "payload.category must be a string"));
  auto parsed = qel_exec_core::anonymizer::parse_alias_category(category->get_ref<const std::string&>());
  if (!parsed) return std::unexpected(IpcError::invalid_payload(request.type, db::to_string(parsed.error())));
  return *parsed;
}

Value item_json(const db::mapping::AliasSummary& row) {
  Value item = Value::object();
  entries::put_entry(item, "pseudonym", row.pseudonym);
  entries::put_entry(item, "category", std::string(qel_exec_core::anonymizer::short_name(row.category)));
  entries::put_entry(item, "first_seen_at", entries::utc_text(row.first_seen_at));
  entries::put_entry(item, "last_used_at", entries::utc_text(row.last_used_at));
  return item;
}

struct ListBody {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto limit = optional_count(request.type, request.payload, "limit");
    if (!limit) co_return IpcOutcome::failure(std::move(limit.error()));
    auto offset = optional_count(request.type, request.payload, "offset");
    if (!offset) co_return IpcOutcome::failure(std::move(offset.error()));
    auto category = read_category(request);
    if (!category) co_return IpcOutcome::failure(std::move(category.error()));
    const auto page_size =
        static_cast<std::uint32_t>(std::clamp<std::int64_t>(limit->value_or(100), 1, db::mapping::kMaxPageSize));
    const auto skip = static_cast<std::uint64_t>(offset->value_or(0));

    const auto started = stamp.clock->steady_now();
    std::optional<db::DbResult<db::mapping::AliasPage>> page;
    {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      page = db::mapping::list_aliases(lock.connection(), page_size, skip, *category);
      if (!*page) co_return db_failure(request, page->error());
    }
    Value items = Value::array();
    for (const auto& row : (*page)->rows) items.push_back(item_json(row));
    log::info(kIpcTarget, "mapping.list",
              {{"trace_id", request.trace_id.to_string()}, {"duration_ms", whole_ms(stamp.clock->steady_now() - started)},
               {"limit", page_size}, {"offset", skip}, {"count", items.size()}, {"total", (*page)->total},
               {"category", *category ? std::string(qel_exec_core::anonymizer::short_name(**category)) : "none"}});
    co_return stamp.result(request, Value{{"items", std::move(items)}, {"total", (*page)->total}});
  }
};

struct ResetBody {
  std::shared_ptr<db::SharedDbHandle> db;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    const Value* confirm = member(request.payload, "confirm");
    if (confirm == nullptr || !confirm->is_boolean() || !confirm->get<bool>()) {
      co_return IpcOutcome::failure(IpcError::invalid_payload(request.type, "payload.confirm must be true"));
    }
    const auto started = stamp.clock->steady_now();
    const std::string trace_id = request.trace_id.to_string();
    std::uint64_t deleted = 0;
    {
      auto locking = db->lock();
      auto lock = co_await std::move(locking);
      auto discarded = db::wiki_sync::discard_backlog(lock.handle());
      if (!discarded) co_return db_failure(request, discarded.error());
      deleted = discarded->aliases;
      const db::audit::NewAuditEvent event{
          .trace_id = trace_id,
          .mcp_server = "anonymizer",
          .tool_name = "mapping.reset",
          .args_hash = qel_base::sha256::hex_digest(std::string_view(R"({"confirm":true})")),
          .result_hash = qel_base::sha256::hex_digest(R"({"deleted":)" + std::to_string(deleted) + "}"),
          .status = db::AuditStatus::Ok,
          .duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(whole_ms(stamp.clock->steady_now() - started), INT64_MAX)),
      };
      if (auto written = db::audit::record(lock.connection(), *stamp.clock, event); !written) {
        log::warn(kIpcTarget, "mapping.reset: audit insert failed (delete already committed)",
                  {{"trace_id", trace_id}, {"error", db::to_string(written.error())}});
      }
    }
    log::warn(kIpcTarget, "mapping.reset: hard-deleted all aliases",
              {{"trace_id", trace_id}, {"deleted", deleted}, {"duration_ms", whole_ms(stamp.clock->steady_now() - started)}});
    co_return stamp.result(request, Value{{"deleted", deleted}});
  }
};

Value event_json(const events::MaskingEvent& event) {
  Value out = Value::object();
  entries::put_entry(out, "timestamp", entries::utc_text(event.timestamp));
  entries::put_entry(out, "direction", std::string(events::direction_name(event.direction)));
  entries::put_entry(out, "envelope_type", std::string(events::envelope_type_name(event.envelope_type)));
  entries::put_entry(out, "session_id", event.session_id ? std::optional(event.session_id->to_string()) : std::nullopt);
  entries::put_entry(out, "trace_id", event.trace_id.to_string());
  entries::put_entry(out, "masked_text", event.masked_text);
  entries::put_entry(out, "pseudonyms_used", event.pseudonyms_used);
  entries::put_entry(out, "pseudonyms_omitted", event.pseudonyms_omitted);
  return out;
}

struct EventsBody {
  std::shared_ptr<events::MaskingEventRing> ring;
  Stamp stamp;

  asio::awaitable<IpcOutcome> run(Envelope request) const {
    auto limit = optional_count(request.type, request.payload, "limit");
    if (!limit) co_return IpcOutcome::failure(std::move(limit.error()));
    const auto wanted = static_cast<std::size_t>(std::min<std::int64_t>(limit->value_or(50), 500));
    Value list = Value::array();
    for (const auto& event : ring->recent(wanted)) list.push_back(event_json(event));
    log::info(kIpcTarget, "mapping.events_recent",
              {{"trace_id", request.trace_id.to_string()}, {"limit", wanted}, {"count", list.size()}});
    co_return stamp.result(request, Value{{"events", std::move(list)}});
  }
};

#pragma GCC diagnostic pop

}  // namespace

std::shared_ptr<const qel_exec_proto::IpcHandler> list_handler(std::shared_ptr<db::SharedDbHandle> db, Stamp stamp) {
  return make_handler(ListBody{std::move(db), std::move(stamp)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> reset_handler(std::shared_ptr<db::SharedDbHandle> db, Stamp stamp) {
  return make_handler(ResetBody{std::move(db), std::move(stamp)});
}
std::shared_ptr<const qel_exec_proto::IpcHandler> events_handler(std::shared_ptr<events::MaskingEventRing> ring, Stamp stamp) {
  return make_handler(EventsBody{std::move(ring), std::move(stamp)});
}

}  // namespace qel_executor::commands::mapping
