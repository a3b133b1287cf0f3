/*
 * Masks real values that the mapping already stores, and caches the mask between uses. A mask has
 * two layers: a large whole one and a small recent one. When the generation has moved, current()
 * reads the rows after the last one held and rebuilds the recent layer alone, or builds everything
 * anew if that row is gone or the recent layer would grow too big. read_whole() reads all rows and
 * also returns the ids of pairs of no value. Both take the generation before the rows, build under
 * the cache's build mutex and hand the result to keep().
 */
#include "qel_exec_core/anonymizer/mapping_text_mask.hpp"

#include <future>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/mapping_mask.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::mapping_text_mask {

namespace {

using Built = std::expected<std::shared_ptr<const MappingTextMask>, AnonymizerError>;

// What one look under the database lock yields. last_row_stands also stays false when there is no
// kept mask or it is already current, so it means something only after the generations were found
// to differ.
struct Begun {
  std::uint64_t generation = 0;
  std::shared_ptr<const MappingTextMask> kept;
  bool last_row_stands = false;
};

// Whether the row `id` is still stored; a reset of the mapping removes it.
db::DbResult<bool> row_stands(sqlite3* connection, std::int64_t id) {
  // Id 0 is where a read from the start begins, so there is no row to look for.
  if (id == 0) return true;
  // Asks for one row after id - 1. For id 57 the page starts after 56; if 57 was removed and 60
  // comes next, last_id is 60 and the row does not stand.
  auto page = db::wiki_sync::mapping_page(connection, id - 1, 1);
  if (!page) return std::unexpected(std::move(page.error()));
  return !page->pairs.empty() && page->last_id == id;
}

// The generation first: a row added after it is read either comes with a
// page or leaves the mask stale for its next user.
boost::asio::awaitable<std::expected<Begun, AnonymizerError>> begin(db::SharedDbHandle& db,
                                                                    const MappingTextCache& cache) {
  db::SharedDbHandle::Guard guard = co_await db.lock();
  Begun begun{.generation = guard.handle().alias_generation->load(), .kept = cache.kept()};
  if (!begun.kept || begun.kept->generation() == begun.generation) co_return begun;
  auto stands = row_stands(guard.connection(), begun.kept->last_id());
  if (!stands) co_return std::unexpected(AnonymizerError::db(std::move(stands.error())));
  begun.last_row_stands = *stands;
  co_return begun;
}

// Only borrows the pairs and leaves the layer's own list empty, so read_whole() can build from a
// vector it still needs.
std::shared_ptr<Layer> layer_over(const std::vector<RemaskPair>& pairs, std::int64_t last_id) {
  auto layer = std::make_shared<Layer>();
  layer->remasker = remasker::build(pairs, {}, remasker::kWholeWordBelow);
  layer->count = pairs.size();
  layer->last_id = last_id;
  return layer;
}

// Pairs are kept for a recent layer, which with_recent() copies and extends. A whole layer is
// never extended, so its pairs are dropped after the build.
std::shared_ptr<const Layer> layer_of(std::vector<RemaskPair> pairs, std::int64_t last_id, bool keep_pairs) {
  auto layer = layer_over(pairs, last_id);
  if (keep_pairs) layer->pairs = std::move(pairs);
  return layer;
}

// A recent layer this size costs a small part of a full build.
bool fits_recent(const MappingTextMask& base, std::size_t added) {
  // With 8000 pairs in the whole layer, 1000 recent ones pass the ratio (1000 * 8 = 8000) and 1001
  // do not. Over an empty whole layer no added pair fits, which forces a full build.
  const std::size_t recent = base.recent()->count + added;
  return recent <= kRecentAtMost && recent * 8 <= base.whole()->count;
}

std::shared_ptr<const MappingTextMask> with_recent(const MappingTextMask& base, db::wiki_sync::MappingPage added,
                                                   std::uint64_t generation) {
  // Without new rows both layers are shared as they are and only the generation moves on, so the
  // next current() can return this mask without reading rows.
  if (added.pairs.empty()) return std::make_shared<const MappingTextMask>(base.whole(), base.recent(), generation);
  std::vector<RemaskPair> recent = base.recent()->pairs;
  recent.insert(recent.end(), std::make_move_iterator(added.pairs.begin()), std::make_move_iterator(added.pairs.end()));
  return std::make_shared<const MappingTextMask>(base.whole(), layer_of(std::move(recent), added.last_id, true),
                                                 generation);
}

// The places in `page` of its pairs of no value, in order.
std::vector<std::size_t> places_of_no_value(const db::wiki_sync::MappingPage& page) {
  // Places come out in ascending order; the single pass in read_whole() depends on that.
  std::vector<std::size_t> places;
  for (std::size_t at = 0; at < page.pairs.size(); ++at) {
    if (db::mapping::is_of_no_value(page.pairs[at].real_value, page.categories[at])) places.push_back(at);
  }
  return places;
}

// The recent layer is empty but not null, because remaskers() and fits_recent() dereference it
// unchecked.
std::shared_ptr<const MappingTextMask> whole_of(db::wiki_sync::MappingPage all, std::uint64_t generation) {
  const std::int64_t last_id = all.last_id;
  return std::make_shared<const MappingTextMask>(layer_of(std::move(all.pairs), last_id, false),
                                                 std::make_shared<const Layer>(), generation);
}

}  // namespace

// The pointers lead into layers this mask holds, so they must not outlive it. A layer without a
// remasker is left out.
std::vector<const Remasker*> MappingTextMask::remaskers() const {
  std::vector<const Remasker*> out;
  for (const auto* layer : {whole_.get(), recent_.get()}) {
    if (layer->remasker) out.push_back(&*layer->remasker);
  }
  return out;
}

std::string MappingTextMask::mask(std::string_view text, const echo_shield::EchoShield* echoes) const {
  const std::vector<const Remasker*> layers = remaskers();
  if (layers.empty()) return std::string(text);
  return apply_masks::mask_known(layers, text, echoes);
}

// Hands out shared ownership, so a mask in use lives on after keep() replaces it.
std::shared_ptr<const MappingTextMask> MappingTextCache::kept() const {
  std::lock_guard lock(mutex_);
  return mask_;
}

void MappingTextCache::keep(std::shared_ptr<const MappingTextMask> mask) {
  std::lock_guard lock(mutex_);
  // A slow build for generation 5 cannot displace a mask of generation 6. At equal generations the
  // newcomer wins, which lets read_whole() replace a mask that current() built.
  if (!mask_ || mask_->generation() <= mask->generation()) mask_ = std::move(mask);
}

boost::asio::awaitable<Built> current(db::SharedDbHandle& db, MappingTextCache& cache) {
  auto begun = co_await begin(db, cache);
  if (!begun) co_return std::unexpected(std::move(begun.error()));
  if (begun->kept && begun->kept->generation() == begun->generation) co_return std::move(begun->kept);
  // If the last row is gone, the kept layers may hold pairs the mapping no longer has, so nothing
  // of them is reused.
  std::shared_ptr<const MappingTextMask> base = begun->last_row_stands ? begun->kept : nullptr;
  auto added = co_await mapping_mask::pairs_after(db, base ? base->last_id() : 0);
  if (!added) co_return std::unexpected(std::move(added.error()));
  if (base && !fits_recent(*base, added->pairs.size())) {
    // The whole layer kept no pairs to merge the new ones with, so all rows are read again from
    // the start.
    base = nullptr;
    added = co_await mapping_mask::pairs_after(db, 0);
    if (!added) co_return std::unexpected(std::move(added.error()));
  }
  // No wait below: the lock is held over the build alone.
  std::lock_guard building(cache.build_mutex());
  // Another caller may have finished a mask for this generation while this one waited for the
  // mutex; the rows read here are then dropped.
  if (auto kept = cache.kept(); kept && kept->generation() == begun->generation) co_return kept;
  // Counted now, since the build moves the page away.
  const std::size_t read = added->pairs.size();
  auto mask = base ? with_recent(*base, *std::move(added), begun->generation)
                   : whole_of(*std::move(added), begun->generation);
  qel_observability::info("qel::anonymizer", "mapping text mask built",
                          {{"pairs_read", read},
                           {"whole", mask->whole()->count},
                           {"recent", mask->recent()->count},
                           {"generation", begun->generation}});
  cache.keep(mask);
  co_return mask;
}

boost::asio::awaitable<std::expected<WholeRead, AnonymizerError>> read_whole(db::SharedDbHandle& db,
                                                                             MappingTextCache& cache) {
  const std::uint64_t generation = co_await stored_generation(db);
  auto all = co_await mapping_mask::pairs_after(db, 0, true);
  if (!all) co_return std::unexpected(std::move(all.error()));
  // Judged while the mask is built: only an earlier version stored pairs of
  // no value, and where it did the mask is built again without them.
  auto judged = std::async(std::launch::async, [&page = *all] { return places_of_no_value(page); });
  std::lock_guard building(cache.build_mutex());
  const auto whole = [&](const std::vector<RemaskPair>& pairs) {
    return std::make_shared<const MappingTextMask>(layer_over(pairs, all->last_id), std::make_shared<const Layer>(),
                                                   generation);
  };
  // The judging task reads only pairs and categories, so all->judged can be moved out while it
  // runs.
  WholeRead read{.mask = whole(all->pairs), .of_no_value = {}, .judged = std::move(all->judged)};
  // The loop below moves pairs out of the page the task is reading, so it must wait for the
  // result.
  const std::vector<std::size_t> places = judged.get();
  if (!places.empty()) {
    std::vector<RemaskPair> kept;
    std::size_t next = 0;
    for (std::size_t at = 0; at < all->pairs.size(); ++at) {
      // With places {1, 3} and five pairs, ids[1] and ids[3] are reported and pairs 0, 2 and 4 are
      // kept.
      if (next < places.size() && places[next] == at) {
        read.of_no_value.push_back(all->ids[at]);
        ++next;
      } else {
        kept.push_back(std::move(all->pairs[at]));
      }
    }
    // last_id stays that of the full page even if its last pair was dropped, so a later read goes
    // on after it.
    read.mask = whole(kept);
  }
  // Moving elements out does not shrink all->pairs, so pairs_read still counts the dropped pairs.
  qel_observability::info("qel::anonymizer", "mapping text mask built",
                          {{"pairs_read", all->pairs.size()},
                           {"whole", read.mask->whole()->count},
                           {"recent", std::size_t{0}},
                           {"generation", generation}});
  cache.keep(read.mask);
  co_return read;
}

boost::asio::awaitable<std::uint64_t> stored_generation(db::SharedDbHandle& db) {
  db::SharedDbHandle::Guard guard = co_await db.lock();
  co_return guard.handle().alias_generation->load();
}

}  // namespace qel_exec_core::anonymizer::mapping_text_mask
