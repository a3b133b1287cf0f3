/*
 * Builds the mask made of the whole stored mapping and shares it until the mapping's generation
 * changes. `current` takes the kept mask where its generation still matches; otherwise it reads
 * the pairs page by page, builds a mask under the build mutex and leaves it in the cache. The
 * database lock is held for the generation check and for each page, not while the mask is built.
 */
#include "qel_exec_core/anonymizer/mapping_mask.hpp"

#include <algorithm>
#include <iterator>

#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::mapping_mask {

namespace {

// Either `kept` is set and `pairs` is left empty, or `kept` is null and `pairs` holds the mapping
// to build from.
struct Read {
  std::vector<RemaskPair> pairs;
  std::uint64_t generation = 0;
  std::shared_ptr<MappingMaskCache> cache;
  std::shared_ptr<const MappingMask> kept;
};

// The generation first: a row added while the pages are read either comes
// with a later page or leaves the mask stale for its next user.
boost::asio::awaitable<std::expected<Read, AnonymizerError>> read_pairs(db::SharedDbHandle& db) {
  Read read;
  {
    // This guard ends with its block, since `pairs_after` below takes the same lock for itself.
    db::SharedDbHandle::Guard guard = co_await db.lock();
    read.generation = guard.handle().alias_generation->load();
    read.cache = guard.handle().mapping_mask;
    read.kept = read.cache->kept(read.generation);
    if (read.kept) co_return read;
  }
  auto all = co_await pairs_after(db, 0);
  if (!all) co_return std::unexpected(std::move(all.error()));
  read.pairs = std::move(all->pairs);
  co_return read;
}

}  // namespace

// Reads on from `after_id` until a page comes back short; a failed page drops those already read.
// `last_id` in the result is the last page's, from which a later call can go on.
boost::asio::awaitable<std::expected<db::wiki_sync::MappingPage, AnonymizerError>> pairs_after(db::SharedDbHandle& db,
                                                                                               std::int64_t after_id,
                                                                                               bool with_rows) {
  // The pages are joined once at the end: appended one by one, a large
  // mapping's pairs would be moved over and again as the list grew.
  std::vector<db::wiki_sync::MappingPage> pages;
  std::int64_t last_id = after_id;
  for (;;) {
    // Taken anew for each page and released at the end of each turn, so other users of the handle
    // get in between pages of a large mapping.
    db::SharedDbHandle::Guard guard = co_await db.lock();
    auto page = db::wiki_sync::mapping_page(guard.connection(), last_id, kPairsPerPage, with_rows);
    if (!page) co_return std::unexpected(AnonymizerError::db(std::move(page.error())));
    last_id = page->last_id;
    // A full page does not tell whether more follow: a mapping of exactly two full pages takes a
    // third read, which comes back empty and ends the loop.
    const bool last = page->pairs.size() < static_cast<std::size_t>(kPairsPerPage);
    pages.push_back(*std::move(page));
    if (last) break;
  }
  db::wiki_sync::MappingPage all{.pairs = {}, .last_id = last_id};
  std::size_t count = 0;
  for (const auto& page : pages) count += page.pairs.size();
  all.pairs.reserve(count);
  if (with_rows) {
    all.ids.reserve(count);
    all.categories.reserve(count);
  }
  for (auto& page : pages) {
    std::ranges::move(page.judged, std::back_inserter(all.judged));
    std::ranges::move(page.pairs, std::back_inserter(all.pairs));
    std::ranges::move(page.ids, std::back_inserter(all.ids));
    std::ranges::move(page.categories, std::back_inserter(all.categories));
  }
  co_return all;
}

MappingMask::MappingMask(std::vector<RemaskPair> pairs, std::optional<Remasker> remasker, std::uint64_t generation)
    : pairs_(std::move(pairs)), remasker_(std::move(remasker)), generation_(generation) {
  // The index points into `pairs_`, so the vector must not change once it is filled. Where a
  // pseudonym occurs twice, `emplace` keeps the first pair's value.
  by_pseudonym_.reserve(pairs_.size());
  for (const RemaskPair& pair : pairs_) by_pseudonym_.emplace(pair.pseudonym, &pair.real_value);
}

std::expected<std::shared_ptr<const MappingMask>, AnonymizerError> MappingMask::build(std::vector<RemaskPair> pairs,
                                                                                      std::uint64_t generation) {
  // Its texts are the knowledge base's, whose search reads the service's own words.
  std::optional<Remasker> remasker = remasker::build(pairs, {}, kShortest, AhoCorasick::kMaxStates, false);
  // No remasker at all is not an error: the mask is then made without one. Only a remasker that
  // reports failure stops the build.
  if (remasker && remasker->is_failed()) return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  return std::make_shared<const MappingMask>(std::move(pairs), std::move(remasker), generation);
}

// Null for an unknown pseudonym. The pointer leads into this mask, so the caller must hold the
// mask while using it.
const std::string* MappingMask::real_value_of(std::string_view pseudonym) const {
  const auto it = by_pseudonym_.find(pseudonym);
  return it == by_pseudonym_.end() ? nullptr : it->second;
}

std::shared_ptr<const MappingMask> MappingMaskCache::kept(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  // Only an exact match counts, so a mask built for any other generation is never handed out as
  // current.
  return mask_ && mask_->generation() == generation ? mask_ : nullptr;
}

void MappingMaskCache::keep(std::shared_ptr<const MappingMask> mask) {
  std::lock_guard lock(mutex_);
  // Builds can finish out of order: with generation 7 kept, a late mask of generation 6 is
  // dropped, while one of 7 or 8 replaces it.
  if (!mask_ || mask_->generation() <= mask->generation()) mask_ = std::move(mask);
}

boost::asio::awaitable<std::expected<std::shared_ptr<const MappingMask>, AnonymizerError>> current(
    db::SharedDbHandle& db) {
  auto read = co_await read_pairs(db);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (read->kept) co_return std::move(read->kept);
  // Lets one build run at a time for this cache. It is a thread's mutex held inside a coroutine,
  // so no `co_await` may come between here and the end: the coroutine could resume on another
  // thread and unlock it there.
  std::lock_guard building(read->cache->build_mutex());
  // Another user may have built it while this one waited.
  if (auto built = read->cache->kept(read->generation)) co_return built;
  // The mask carries the generation read before its pairs, not the one current by now, so a row
  // added meanwhile makes the next caller build again.
  auto built = MappingMask::build(std::move(read->pairs), read->generation);
  if (!built) co_return std::unexpected(std::move(built.error()));
  qel_observability::info("qel::anonymizer", "mapping mask built",
                          {{"pairs", (*built)->pairs().size()}, {"generation", read->generation}});
  // The cache takes its own share of the mask before the pointer is moved out to the caller.
  read->cache->keep(*built);
  co_return std::move(*built);
}

}  // namespace qel_exec_core::anonymizer::mapping_mask
