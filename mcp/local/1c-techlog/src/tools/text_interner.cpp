#include "tools/text_interner.hpp"

namespace qel_techlog_server::tools {

const TextInterner::Text& TextInterner::intern(std::size_t slot, std::string_view text) {
  auto& last = last_.at(slot);
  if (last && *last == text) return last;
  auto found = texts_.find(text);
  if (found == texts_.end()) {
    auto copy = std::make_shared<const std::string>(text);
    const std::string_view key(*copy);
    found = texts_.emplace(key, std::move(copy)).first;
  }
  last = found->second;
  return last;
}

}  // namespace qel_techlog_server::tools
