#include "qel_exec_core/anonymizer/mapping_mask.hpp"

#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::mapping_mask {

namespace {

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

boost::asio::awaitable<std::expected<db::wiki_sync::MappingPage, AnonymizerError>> pairs_after(db::SharedDbHandle& db,
                                                                                               std::int64_t after_id) {
  db::wiki_sync::MappingPage all{.pairs = {}, .last_id = after_id};
  for (;;) {
    db::SharedDbHandle::Guard guard = co_await db.lock();
    auto page = db::wiki_sync::mapping_page(guard.connection(), all.last_id, kPairsPerPage);
    if (!page) co_return std::unexpected(AnonymizerError::db(std::move(page.error())));
    all.pairs.insert(all.pairs.end(), std::make_move_iterator(page->pairs.begin()),
                     std::make_move_iterator(page->pairs.end()));
    all.last_id = page->last_id;
    if (page->pairs.size() < static_cast<std::size_t>(kPairsPerPage)) co_return all;
  }
}

MappingMask::MappingMask(std::vector<RemaskPair> pairs, std::optional<Remasker> remasker, std::uint64_t generation)
    : pairs_(std::move(pairs)), remasker_(std::move(remasker)), generation_(generation) {
  by_pseudonym_.reserve(pairs_.size());
  for (const RemaskPair& pair : pairs_) by_pseudonym_.emplace(pair.pseudonym, &pair.real_value);
}

std::expected<std::shared_ptr<const MappingMask>, AnonymizerError> MappingMask::build(std::vector<RemaskPair> pairs,
                                                                                      std::uint64_t generation) {
  // Its texts are the knowledge base's, whose search reads the service's own words.
  std::optional<Remasker> remasker = remasker::build(pairs, {}, kShortest, AhoCorasick::kMaxStates, false);
  if (remasker && remasker->is_failed()) return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  return std::make_shared<const MappingMask>(std::move(pairs), std::move(remasker), generation);
}

const std::string* MappingMask::real_value_of(std::string_view pseudonym) const {
  const auto it = by_pseudonym_.find(pseudonym);
  return it == by_pseudonym_.end() ? nullptr : it->second;
}

std::shared_ptr<const MappingMask> MappingMaskCache::kept(std::uint64_t generation) const {
  std::lock_guard lock(mutex_);
  return mask_ && mask_->generation() == generation ? mask_ : nullptr;
}

void MappingMaskCache::keep(std::shared_ptr<const MappingMask> mask) {
  std::lock_guard lock(mutex_);
  if (!mask_ || mask_->generation() <= mask->generation()) mask_ = std::move(mask);
}

boost::asio::awaitable<std::expected<std::shared_ptr<const MappingMask>, AnonymizerError>> current(
    db::SharedDbHandle& db) {
  auto read = co_await read_pairs(db);
  if (!read) co_return std::unexpected(std::move(read.error()));
  if (read->kept) co_return std::move(read->kept);
  std::lock_guard building(read->cache->build_mutex());
  // Another user may have built it while this one waited.
  if (auto built = read->cache->kept(read->generation)) co_return built;
  auto built = MappingMask::build(std::move(read->pairs), read->generation);
  if (!built) co_return std::unexpected(std::move(built.error()));
  qel_observability::info("qel::anonymizer", "mapping mask built",
                          {{"pairs", (*built)->pairs().size()}, {"generation", read->generation}});
  read->cache->keep(*built);
  co_return std::move(*built);
}

}  // namespace qel_exec_core::anonymizer::mapping_mask
