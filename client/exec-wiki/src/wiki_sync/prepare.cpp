// A queued page version turned into the texts that are sent.
#include "qel_exec_wiki/wiki_sync.hpp"

namespace qel_exec_wiki::wiki_sync {
namespace {

using nlohmann::json;

SyncOutcome give_up(std::string reason) {
  return SyncOutcome{.succeeded = false, .text = std::move(reason), .http_status = std::nullopt,
                     .disposition = SyncDisposition::GiveUp};
}

json page_texts(const SyncQueueItem& item) { return json{{"body", item.body}, {"title", item.title}}; }

SyncOutcome mask_failed() {
  return SyncOutcome{.succeeded = false, .text = "mask_task_failed", .http_status = std::nullopt,
                     .disposition = SyncDisposition::Retry};
}

std::size_t scalar_values(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<std::expected<outbound_mask::Premasked, SyncOutcome>> premask_page(
    const outbound_mask::OutboundDeps& deps, const SyncQueueItem& item, std::string_view access_key) {
  if (item.body.size() > kBodyLimit || item.title.size() > kTitleLimit) co_return std::unexpected(give_up("page_too_large"));
  auto premasked = co_await outbound_mask::premask(deps, std::string("wiki_sync.upload"),
                                                   page_texts(item), access_key);
  if (!premasked) {
    co_return std::unexpected(mask_failed());
  }
  co_return std::move(*premasked);
}

#pragma GCC diagnostic pop

std::expected<PreparedPage, SyncOutcome> finish_page(outbound_mask::Premasked premasked,
                                                     const qel_exec_core::anonymizer::Remasker* remasker) {
  auto finished = outbound_mask::finish(std::move(premasked), remasker);
  if (!finished) {
    if (finished.error().kind == outbound_mask::Refusal::Kind::Residual) return std::unexpected(give_up("residual_pii"));
    return std::unexpected(give_up("invalid_page"));
  }
  PreparedPage page{(*finished)["body"].get<std::string>(), (*finished)["title"].get<std::string>()};
  if (page.title.empty() || scalar_values(page.title) > kMaskedTitleChars || page.body.empty()) {
    return std::unexpected(give_up("invalid_page"));
  }
  return page;
}

}  // namespace qel_exec_wiki::wiki_sync
