// The whole pseudonym mapping as one mask, for the texts masked with every
// stored pair: the knowledge base's texts of unknown origin, as it answers,
// searches and shares them. It is built from all pairs once per
// change of the mapping, whatever its size, and shared by every user until
// the mapping changes again.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"

namespace qel_exec_core::anonymizer::mapping_mask {

// The pairs one hold of the database lock reads: a few milliseconds.
inline constexpr std::int64_t kPairsPerPage = 5'000;
// The mask finds values of three characters and more, shorter ones as words.
inline constexpr std::size_t kShortest = 3;

class MappingMask {
 public:
  // Fails (Remask) when the automaton could not be built.
  static std::expected<std::shared_ptr<const MappingMask>, AnonymizerError> build(std::vector<RemaskPair> pairs,
                                                                                  std::uint64_t generation);

  std::uint64_t generation() const { return generation_; }
  const std::vector<RemaskPair>& pairs() const { return pairs_; }
  // None for an empty mapping.
  const Remasker* remasker() const { return remasker_ ? &*remasker_ : nullptr; }
  // The stored value behind a pseudonym; null for one the mapping does not hold.
  const std::string* real_value_of(std::string_view pseudonym) const;

  MappingMask(std::vector<RemaskPair> pairs, std::optional<Remasker> remasker, std::uint64_t generation);
  MappingMask(const MappingMask&) = delete;
  MappingMask& operator=(const MappingMask&) = delete;

 private:
  std::vector<RemaskPair> pairs_;  // in id order
  std::optional<Remasker> remasker_;
  std::unordered_map<std::string_view, const std::string*> by_pseudonym_;  // into pairs_
  std::uint64_t generation_ = 0;
};

// The mask kept for one database handle; safe to share between threads.
class MappingMaskCache {
 public:
  // The kept mask when it was built at `generation`, else null.
  std::shared_ptr<const MappingMask> kept(std::uint64_t generation) const;
  // Keeps the newer of the kept mask and `mask`.
  void keep(std::shared_ptr<const MappingMask> mask);
  // Held for a build, so that two users of a changed mapping build it once.
  std::mutex& build_mutex() { return build_mutex_; }

 private:
  mutable std::mutex mutex_;
  std::mutex build_mutex_;
  std::shared_ptr<const MappingMask> mask_;
};

// The pairs stored after the row `after_id`, in id order, read page by page
// with the lock let go between pages; `last_id` is the last row read, else
// `after_id`; with `with_rows`, their rows' ids and categories beside them.
boost::asio::awaitable<std::expected<db::wiki_sync::MappingPage, AnonymizerError>> pairs_after(db::SharedDbHandle& db,
                                                                                               std::int64_t after_id,
                                                                                               bool with_rows = false);

// The mask of the mapping as it stands: the handle's kept one while the
// mapping is unchanged, else one built from every pair, read page by page
// with the lock let go between pages; the build holds no lock.
boost::asio::awaitable<std::expected<std::shared_ptr<const MappingMask>, AnonymizerError>> current(
    db::SharedDbHandle& db);

}  // namespace qel_exec_core::anonymizer::mapping_mask
