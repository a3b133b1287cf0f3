// Every real value of the pseudonym mapping as its own pseudonym, for the
// texts a server writes itself (a result's free text, its failures): the
// service holds the pseudonyms of those values, and a real one quoted beside
// them would tie it to its pseudonym.
//
// A large mapping changes with almost every result, and its automaton takes
// far longer to build than a text takes to mask. So the mask is two layers:
// the whole mapping as it stood at the last full build, and the pairs added
// since, rebuilt with each change until they are kRecentAtMost or an eighth
// of the whole; then the whole is built again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/echo_shield.hpp"
#include "qel_exec_core/anonymizer/error.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/shared_handle.hpp"

namespace qel_exec_core::anonymizer::mapping_text_mask {

inline constexpr std::size_t kRecentAtMost = 4'096;

// One layer: the automaton of its pairs (none when they make no pattern),
// and the id of the last row it holds.
struct Layer {
  std::vector<RemaskPair> pairs;  // kept for the recent layer only, which grows
  std::optional<Remasker> remasker;
  std::size_t count = 0;
  std::int64_t last_id = 0;
};

class MappingTextMask {
 public:
  MappingTextMask(std::shared_ptr<const Layer> whole, std::shared_ptr<const Layer> recent, std::uint64_t generation)
      : whole_(std::move(whole)), recent_(std::move(recent)), generation_(generation) {}

  std::uint64_t generation() const { return generation_; }
  const std::shared_ptr<const Layer>& whole() const { return whole_; }
  const std::shared_ptr<const Layer>& recent() const { return recent_; }
  std::int64_t last_id() const { return recent_->count > 0 ? recent_->last_id : whole_->last_id; }

  // The layers' automata, for one selection with others; none for an empty
  // mapping. A failed one is among them: it hides every text it is given.
  std::vector<const Remasker*> remaskers() const;

  // `text` with every value of the mapping replaced by its pseudonym, as
  // error texts and results are remasked (shorter than kWholeWordBelow only
  // as a word) and with the secret spans of the regex pack hidden; with
  // `echoes`, what repeats the service's clear text stays as it wrote it.
  std::string mask(std::string_view text, const echo_shield::EchoShield* echoes = nullptr) const;

 private:
  std::shared_ptr<const Layer> whole_;
  std::shared_ptr<const Layer> recent_;
  std::uint64_t generation_ = 0;
};

// The mask kept for one program; safe to share between threads.
class MappingTextCache {
 public:
  std::shared_ptr<const MappingTextMask> kept() const;
  // Keeps `mask` unless a newer one is kept.
  void keep(std::shared_ptr<const MappingTextMask> mask);
  std::mutex& build_mutex() { return build_mutex_; }

 private:
  mutable std::mutex mutex_;
  std::mutex build_mutex_;
  std::shared_ptr<const MappingTextMask> mask_;
};

// The mask of the mapping as it stands: the kept one while the mapping is
// unchanged; else the kept whole layer and a recent one of what was added
// since, or a new whole when the recent pairs are too many or the last row
// the kept mask holds is gone (the mapping was reset). A row removed in
// between stays masked until the next full build: more masked, never less.
// Rows are read page by page, the database lock let go between pages.
boost::asio::awaitable<std::expected<std::shared_ptr<const MappingTextMask>, AnonymizerError>> current(
    db::SharedDbHandle& db, MappingTextCache& cache);

// The whole mask as the program's start reads it, in one read of the
// mapping: the pairs of no value are left out of it and their rows named,
// for the caller to drop, and the verdicts of rows stored without one
// given, for the caller to keep.
struct WholeRead {
  std::shared_ptr<const MappingTextMask> mask;
  std::vector<std::int64_t> of_no_value;
  std::vector<std::pair<std::int64_t, bool>> judged;
};
boost::asio::awaitable<std::expected<WholeRead, AnonymizerError>> read_whole(db::SharedDbHandle& db,
                                                                             MappingTextCache& cache);

// The store's generation now: every mask `current` gives of this
// generation or a later one holds each row stored before this read.
boost::asio::awaitable<std::uint64_t> stored_generation(db::SharedDbHandle& db);

}  // namespace qel_exec_core::anonymizer::mapping_text_mask
