// A queued page version turned into the texts that are sent.
#include "qel_exec_wiki/wiki_sync.hpp"

#include "qel_exec_wiki/wiki/restored_spans.hpp"

namespace qel_exec_wiki::wiki_sync {
namespace {

using nlohmann::json;

SyncOutcome give_up(std::string reason) {
  return SyncOutcome{.succeeded = false, .text = std::move(reason), .http_status = std::nullopt,
                     .disposition = SyncDisposition::GiveUp};
}

// The cuts the queue's triggers make of the texts of a page of unknown
// origin; a page with known spans is queued whole, and its texts are cut as
// the service wrote them.
constexpr std::size_t kQueuedTitleChars = 513;
constexpr std::size_t kQueuedBodyChars = 65'537;

// The first `count` characters of the text.
std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t end = 0;
  for (std::size_t seen = 0; end < text.size(); ++end) {
    if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80 && seen++ == count) break;
  }
  return std::string(text.substr(0, end));
}

json page_texts(const SyncQueueItem& item) { return json{{"body", item.body}, {"title", item.title}}; }

// The texts as the service reads them, when the page version's title and
// body are both the service's own; none otherwise.
std::optional<json> service_texts(const SyncQueueItem& item) {
  const wiki::PageSpans spans = wiki::spans_from_stored(item.restored_spans);
  const wiki::Spans* title = spans.text("title");
  const wiki::Spans* body = spans.text("body_compiled");
  if (title == nullptr || body == nullptr) return std::nullopt;
  auto shown_title = wiki::masked_by_spans(item.title, *title);
  auto shown_body = wiki::masked_by_spans(item.body, *body);
  if (!shown_title || !shown_body) return std::nullopt;
  return json{{"body", first_chars(*shown_body, kQueuedBodyChars)},
              {"title", first_chars(*shown_title, kQueuedTitleChars)}};
}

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
  std::optional<json> service = service_texts(item);
  const auto origin = service ? outbound_mask::Origin::Service : outbound_mask::Origin::Unknown;
  // Named, not temporary: g++ 12 mishandles temporaries that live across a suspension.
  json texts = service ? std::move(*service) : page_texts(item);
  // The limits hold for the texts that are masked: a service page's as the
  // service wrote them.
  if (texts["body"].get_ref<const std::string&>().size() > kBodyLimit ||
      texts["title"].get_ref<const std::string&>().size() > kTitleLimit) {
    co_return std::unexpected(give_up("page_too_large"));
  }
  auto premasked =
      co_await outbound_mask::premask(deps, std::string("wiki_sync.upload"), std::move(texts), access_key, origin);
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
