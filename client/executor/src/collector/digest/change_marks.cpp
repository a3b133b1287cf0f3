/*
 * Picks the change marks that belong to the infobase a digest was requested for and turns them
 * into digest entries. The cursor walks the marks once, in their given order, and the list
 * function simply drains it. Marks store an infobase label while the request holds an id, so both
 * are matched through the header's infobases. The cursor keeps only spans, so the marks and the
 * infobases must outlive it.
 */
#include "qel_executor/collector/digest/change_marks.hpp"

#include <algorithm>

#include "qel_exec_history/infobase.hpp"

namespace qel_executor::collector::digest {
namespace {

// The name of the first header infobase whose label is the mark's; the
// stored label itself when none is.
std::string display_name(const std::string& label, std::span<const HeaderInfobase> infobases) {
  for (const auto& entry : infobases) {
    if (qel_exec_history::infobase_label(entry.name) == label) return entry.name;
  }
  return label;
}

}  // namespace

ChangeMarkCursor::ChangeMarkCursor(std::span<const MarkFacts> marks, std::string requested,
                                   std::span<const HeaderInfobase> infobases)
    : marks_(marks), requested_(std::move(requested)), infobases_(infobases) {}

// A mark without an infobase concerns them all and is kept. An id the header does not know, or a
// name that yields no label, keeps no labelled mark.
bool ChangeMarkCursor::keeps(const MarkFacts& mark) const {
  if (requested_ == "all" || !mark.infobase) return true;
  const auto entry = std::ranges::find(infobases_, requested_, &HeaderInfobase::id);
  if (entry == infobases_.end()) return false;
  const auto label = qel_exec_history::infobase_label(entry->name);
  return label && *label == *mark.infobase;
}

std::optional<DigestChangeMark> ChangeMarkCursor::next_change_mark() {
  while (position_ < marks_.size()) {
    // The position moves on before the test, so a rejected mark is not looked at twice.
    const auto& mark = marks_[position_++];
    if (!keeps(mark)) continue;
    return DigestChangeMark{
        .kind = mark.kind,
        .ts = mark.ts,
        .title = mark.title,
        .infobase = mark.infobase ? std::optional(display_name(*mark.infobase, infobases_)) : std::nullopt,
    };
  }
  return std::nullopt;
}

std::vector<DigestChangeMark> change_marks(std::span<const MarkFacts> marks, const std::string& requested,
                                           std::span<const HeaderInfobase> infobases) {
  ChangeMarkCursor cursor(marks, requested, infobases);
  std::vector<DigestChangeMark> kept;
  while (auto mark = cursor.next_change_mark()) kept.push_back(std::move(*mark));
  return kept;
}

}  // namespace qel_executor::collector::digest
