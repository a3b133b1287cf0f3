#include "qel_exec_launcher/autodetect/draft.hpp"

#include <algorithm>

#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::draft {

namespace log = qel_observability;
namespace profile = qel_exec_core::db::profile;
using Json = nlohmann::json;

namespace {

constexpr std::string_view kTarget = "qel_exec_launcher::autodetect::draft";

Json empty_block() { return Json{{"fields", Json::object()}, {"aliases", Json::array()}}; }

Json block_of(const AutodetectDraft& draft) { return Json{{"fields", Json(draft.fields)}, {"aliases", draft.aliases}}; }

void merge(AutodetectDraft& draft, const PhaseOutcome& outcome) {
  for (const auto& [key, value] : outcome.fields) draft.fields.insert_or_assign(key, value);
  for (const auto& alias : outcome.aliases) {
    if (std::ranges::find(draft.aliases, alias) == draft.aliases.end()) draft.aliases.push_back(alias);
  }
}

profile::ProfileFields opened_row(const std::optional<profile::ProfileRow>& row, std::string tenant_id) {
  Json extra = row && row->extra.is_object() ? row->extra : Json::object();
  extra["commit_state"] = "draft";
  extra["autodetect"] = empty_block();
  profile::ProfileFields fields{std::move(tenant_id), {}, {}, std::move(extra)};
  if (row) {
    fields.ws_endpoint = row->ws_endpoint;
    fields.api_key_alias = row->api_key_alias;
  }
  return fields;
}

}  // namespace

std::string DraftError::text() const {
  if (db_error_) return qel_exec_core::db::to_string(*db_error_);
  return "profile is committed; autodetect draft is neither opened nor deleted over it";
}

bool is_committed(const Json& extra) {
  if (!extra.is_object()) return false;
  const auto state = extra.find("commit_state");
  return state != extra.end() && *state == "committed";
}

AutodetectDraft read_draft(const Json& extra) {
  AutodetectDraft draft;
  if (!extra.is_object()) return draft;
  const auto block = extra.find("autodetect");
  if (block == extra.end() || !block->is_object()) return draft;
  if (const auto fields = block->find("fields"); fields != block->end() && fields->is_object()) {
    for (const auto& [key, value] : fields->items()) draft.fields.insert_or_assign(key, value);
  }
  if (const auto aliases = block->find("aliases"); aliases != block->end() && aliases->is_array()) {
    for (const auto& alias : *aliases) {
      if (alias.is_string()) draft.aliases.push_back(alias.get<std::string>());
    }
  }
  return draft;
}

boost::asio::awaitable<std::expected<void, DraftError>> open_draft(SharedDbHandle& db, const qel_platform::Clock& clock,
                                                                   std::string tenant_id, std::string job_id) {
  const auto guard = co_await db.lock();
  auto row = profile::load_profile(guard.connection());
  if (!row) co_return std::unexpected(DraftError::db(std::move(row.error())));
  if (*row && is_committed((*row)->extra)) {
    log::warn(kTarget, "autodetect draft refused: profile is committed", {{"job_id", job_id}});
    co_return std::unexpected(DraftError::committed());
  }
  auto written = profile::upsert_profile(guard.connection(), clock, opened_row(*row, std::move(tenant_id)));
  if (!written) co_return std::unexpected(DraftError::db(std::move(written.error())));
  log::info(kTarget, "autodetect draft started", {{"job_id", job_id}});
  co_return std::expected<void, DraftError>{};
}

boost::asio::awaitable<std::expected<void, ClientDbError>> append_outcome(SharedDbHandle& db,
                                                                          const qel_platform::Clock& clock,
                                                                          PhaseOutcome outcome, CancelToken job) {
  const auto guard = co_await db.lock();
  // Checked under the lock: a cancel or reset that came first wins.
  if (job.is_cancelled()) {
    log::info(kTarget, "draft append skipped: the job was cancelled", {{"phase", label(outcome.phase)}});
    co_return std::expected<void, ClientDbError>{};
  }
  auto row = profile::load_profile(guard.connection());
  if (!row) co_return std::unexpected(std::move(row.error()));
  if (!*row) {
    log::warn(kTarget, "append_fields called without active draft — ignored");
    co_return std::expected<void, ClientDbError>{};
  }
  profile::ProfileFields fields = (*row)->fields();
  if (is_committed(fields.extra)) {
    log::warn(kTarget, "draft append skipped: profile is committed", {{"phase", label(outcome.phase)}});
    co_return std::expected<void, ClientDbError>{};
  }
  if (!fields.extra.is_object()) fields.extra = Json::object();
  AutodetectDraft draft = read_draft(fields.extra);
  merge(draft, outcome);
  fields.extra["autodetect"] = block_of(draft);
  auto written = profile::upsert_profile(guard.connection(), clock, fields);
  if (!written) co_return std::unexpected(std::move(written.error()));
  co_return std::expected<void, ClientDbError>{};
}

boost::asio::awaitable<std::expected<std::int64_t, DraftError>> delete_draft(SharedDbHandle& db) {
  const auto guard = co_await db.lock();
  auto row = profile::load_profile(guard.connection());
  if (!row) co_return std::unexpected(DraftError::db(std::move(row.error())));
  if (*row && is_committed((*row)->extra)) {
    log::warn(kTarget, "autodetect reset refused: profile is committed");
    co_return std::unexpected(DraftError::committed());
  }
  if (auto deleted = qel_exec_core::db::execute(guard.connection(), "DELETE FROM profile WHERE id = 1"); !deleted) {
    co_return std::unexpected(DraftError::db(std::move(deleted.error())));
  }
  const std::int64_t rows = qel_exec_core::db::changed_rows(guard.connection());
  log::info(kTarget, "autodetect draft deleted (reset)", {{"rows", rows}});
  co_return rows;
}

}  // namespace qel_exec_launcher::autodetect::draft
