// One due row: remasker, preparation, identity, claim, submission, verdict.
#include <boost/asio/co_spawn.hpp>

#include "qel_exec_wiki/contribution_identity.hpp"
#include "qel_exec_wiki/wiki_sync.hpp"

namespace qel_exec_wiki::wiki_sync {
namespace {

namespace asio = boost::asio;
namespace db = qel_exec_core::db;
namespace http = contributions_http;

SyncOutcome failure(std::string reason, SyncDisposition disposition, std::optional<std::uint16_t> status = {}) {
  return SyncOutcome{.succeeded = false, .text = std::move(reason), .http_status = status, .disposition = disposition};
}

SyncOutcome paused() { return failure("paused", SyncDisposition::Skip); }

bool is_known_verdict(const std::string& status) {
  return status == "accepted" || status == "pending" || status == "rejected_auto";
}

// A known verdict, rejected_auto included, counts as success: the service has decided, and
// handle_outcome then removes the row. An unknown verdict gives up. Without a response, the kind
// of error and then the HTTP status choose between retrying, postponing and giving up.
SyncOutcome classify(const std::expected<http::SubmitContributionResponse, http::ContributionsError>& submitted) {
  if (submitted) {
    if (!is_known_verdict(submitted->status)) return failure("invalid_status", SyncDisposition::GiveUp);
    return SyncOutcome{.succeeded = true, .text = submitted->status, .http_status = std::nullopt,
                       .disposition = SyncDisposition::Skip};
  }
  const auto& error = submitted.error();
  switch (error.kind()) {
    case http::ContributionsError::Kind::Transport: return failure("network_error", SyncDisposition::Retry);
    case http::ContributionsError::Kind::Parse: return failure("http_rejected", SyncDisposition::GiveUp);
    case http::ContributionsError::Kind::Http: break;
  }
  const std::uint16_t status = error.status();
  // These answers keep the page queued for a later try, unlike the other 4xx codes: a 404
  // postpones the row, while a 422 falls through to the last line and the row is deleted.
  if (status == 401 || status == 403 || status == 404) return failure("http_error", SyncDisposition::Postpone, status);
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) {
    return failure("http_error", SyncDisposition::Retry, status);
  }
  return failure("http_error", SyncDisposition::GiveUp, status);
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

asio::awaitable<SyncOutcome> SyncWorker::sync_step(const contributions_session::ContributionsContext& context,
                                                   const SyncQueueItem& item) {
  // A claim raises the counter before the request goes out, so a row whose last attempt was cut
  // short can come back with the limit already used up. It is dropped here without another send.
  if (item.attempts > kAttemptLimit - 1) co_return failure("attempts_exhausted", SyncDisposition::GiveUp);

  // The premask may record new pseudonyms: the mapping is read after it.
  auto premasked = co_await premask_page(outbound(), item, context.access_key);
  if (!premasked) co_return premasked.error();

  std::uint64_t generation = 0;
  {
    auto guard = co_await deps_.db->lock();
    generation = guard.handle().alias_generation->load();
  }
  // Every page is generalised with the whole mapping, the service's own too.
  if (!cached_mask_ || cached_generation_ != generation) {
    // A mapping that keeps changing would otherwise cause a rebuild at each step. Within the
    // cooldown the step moves wake_at_ and skips, which leaves the row and its attempts as they
    // are.
    const auto now = deps_.timer->now();
    if (now < rebuild_not_before_) {
      wake_at_ = rebuild_not_before_;
      co_return paused();
    }
    // Set before the build, so that a failed build is held back by the cooldown as well.
    rebuild_not_before_ = now + kRebuildCooldown;
    auto mask = co_await qel_exec_core::anonymizer::mapping_mask::current(*deps_.db);
    if (!mask) {
      co_return mask.error().kind() == qel_exec_core::anonymizer::AnonymizerError::Kind::Db
                    ? failure("mapping_unavailable", SyncDisposition::Retry)
                    : failure("mask_build_failed", SyncDisposition::GiveUp);
    }
    cached_mask_ = std::move(*mask);
    // This is the mask's own generation, which can be newer than the one read above. In that case
    // the claim below refuses this step, and the next step finds the cache current.
    cached_generation_ = cached_mask_->generation();
  }
  const auto mask = cached_mask_;
  auto page = finish_page(std::move(*premasked), mask->remasker());
  if (!page) co_return page.error();

  auto pseudonym = co_await contribution_identity::load_pseudonym(deps_.blocking, context.secret_store, deps_.random,
                                                                  context.tenant_id);
  if (!pseudonym) co_return failure("keyring_unavailable", SyncDisposition::Retry);
  auto page_ref = co_await contribution_identity::client_page_ref(deps_.blocking, context.secret_store, deps_.random,
                                                                  context.tenant_id, item.page_id);
  if (!page_ref) co_return failure("page_identity_unavailable", SyncDisposition::Retry);

  // The session may have changed during the awaits above, so the key and the client are taken
  // anew. The tenant must still match, because the pseudonym and the page reference were made for
  // context.tenant_id.
  auto fresh = co_await contributions_session::acquire_context(*deps_.contributions, deps_.profile_db.get());
  if (!fresh) co_return paused();
  if (fresh->tenant_id != context.tenant_id) {
    wake_at_ = std::max(wake_at_, rebuild_not_before_);
    co_return paused();
  }

  // The claim comes before the request, so an attempt cut off while sending is still counted and
  // backed off. It gets the generation read after the premask: if the mapping has changed since,
  // nothing is claimed and the page, masked with an outdated mapping, is not sent.
  const Claim claimed = co_await claim_next(item, generation);
  if (!claimed.failure.empty()) co_return failure(claimed.failure, SyncDisposition::Retry);
  if (!claimed.claimed) {
    wake_at_ = std::max(wake_at_, rebuild_not_before_);
    co_return paused();
  }

  http::SubmitContributionRequest request{.contributor_pseudonym = pseudonym->value,
                                          .content_anonymized = std::move(page->body),
                                          .related_skill_id = std::nullopt};
  request.content_metadata["title"] = std::move(page->title);
  request.content_metadata["client_layer_hint"] = "runbook";
  request.content_metadata["client_page_ref"] = std::move(*page_ref);
  request.content_metadata["client_page_version"] = item.page_version;
  co_return classify(co_await fresh->client->submit(fresh->access_key, std::move(request)));
}

#pragma GCC diagnostic pop

}  // namespace qel_exec_wiki::wiki_sync
