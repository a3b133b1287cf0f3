#include "tools/text_interner.hpp"

namespace qel_techlog_server::tools {

TextInterner::Text TextInterner::intern(std::size_t slot, std::string_view text) {
  auto& last = last_.at(slot);
  if (last && *last == text) return last;
  auto found = texts_.find(text);
  if (found == texts_.end()) {
    auto copy = std::make_shared<const std::string>(text);
    found = texts_.emplace(std::string_view(*copy), copy).first;
  }
  last = found->second;
  return last;
}

}  // namespace qel_techlog_server::tools
