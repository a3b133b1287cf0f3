/*
 * Cycles a fixed set of slots between the reading thread and the caller by passing their indexes.
 * A slot goes from free_ to the reader, which fills it, then through filled_ to the caller, and
 * returns to free_ on the caller's next call. In place there is no thread, and next() refills the
 * single slot itself.
 */
#include "round/portion_reader.hpp"

#include <algorithm>
#include <utility>

namespace qel_techlog_server::round {
namespace {

// Enough to keep the writer busy while the next one is read; the next
// file's reader holds as many.
constexpr std::size_t ahead_portions = 2;

}  // namespace

// Zero limits are raised to 1: with a zero limit fill would return empty portions never marked
// last.
PortionReader::PortionReader(format::stream::RecordStream records, const format::stream::FileKey& key,
                             Size size, Mode mode)
    : records_(std::move(records)),
      size_{std::max<std::size_t>(size.rows, 1), std::max<std::size_t>(size.text_bytes, 1)},
      slots_(mode == Mode::ahead ? ahead_portions : 1) {
  for (auto& slot : slots_) slot.rows.key = key;
  if (mode == Mode::in_place) return;
  for (std::size_t i = 0; i < slots_.size(); ++i) free_.push_back(i);
  thread_ = std::jthread([this](const std::stop_token& stop) { read_ahead(stop); });
}

void PortionReader::fill(ReadPortion& portion) {
  portion.rows.clear();
  portion.failure.reset();
  portion.last = false;
  // Limits are tested before each record, so the text may overshoot by one: at a limit of 100, 90
  // bytes plus a record of 50 gives 140.
  while (portion.rows.rows.size() < size_.rows && portion.rows.text.size() < size_.text_bytes) {
    auto next = records_.next_record();
    if (!next) {
      // Rows read before the failure stay in the portion and reach the caller with it.
      portion.failure = std::move(next.error());
      portion.last = true;
      return;
    }
    if (!*next) {
      portion.last = true;
      return;
    }
    portion.rows.add((**next).record, (**next).next_offset);
  }
}

void PortionReader::read_ahead(const std::stop_token& stop) {
  while (true) {
    std::size_t slot = 0;
    {
      std::unique_lock lock(mutex_);
      // Returns false when a stop is requested and no slot is free, which lets the destructor end
      // a waiting reader.
      if (!changed_.wait(lock, stop, [&] { return !free_.empty(); })) return;
      slot = free_.front();
      free_.pop_front();
    }
    // Filled without the lock, as the slot's index is in neither queue and nobody else touches it.
    fill(slots_[slot]);
    {
      std::lock_guard lock(mutex_);
      filled_.push_back(slot);
    }
    changed_.notify_all();
    if (slots_[slot].last) return;
  }
}

const ReadPortion& PortionReader::next() {
  if (!thread_.joinable()) {
    fill(slots_[0]);
    return slots_[0];
  }
  std::unique_lock lock(mutex_);
  if (held_) free_.push_back(*held_);
  changed_.notify_all();
  // Calling again after the last portion would block here forever, since the reader has ended.
  changed_.wait(lock, [&] { return !filled_.empty(); });
  held_ = filled_.front();
  filled_.pop_front();
  return slots_[*held_];
}

}  // namespace qel_techlog_server::round
