/*
 * Compares a text with the slot's previous one, then looks it up in an index shared by all slots,
 * and copies it only if it is new.
 */
#include "tools/text_interner.hpp"

namespace qel_techlog_server::tools {

TextInterner::Text TextInterner::intern(std::size_t slot, std::string_view text) {
  auto& last = last_.at(slot);
  if (last != nullptr && *last == text) return last;
  auto found = index_.find(text);
  if (found == index_.end()) {
    // The key must view the stored copy, not the argument, whose characters may be gone after the
    // call.
    const auto& stored = stored_.emplace_back(text);
    found = index_.emplace(std::string_view(stored), &stored).first;
  }
  last = found->second;
  return last;
}

}  // namespace qel_techlog_server::tools
