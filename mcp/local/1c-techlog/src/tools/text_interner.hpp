// Stored copies of the texts of the operation rows: equal texts, of
// whatever slot, become one stored text.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include <boost/unordered/unordered_flat_map.hpp>

namespace qel_techlog_server::tools {

class TextInterner {
 public:
  static constexpr std::size_t slots = 13;
  // Stays valid, and the same for equal texts, while the interner lives.
  using Text = const std::string*;

  // A text equal to the slot's previous one is returned without hashing.
  Text intern(std::size_t slot, std::string_view text);

 private:
  // The texts themselves; a deque never moves what it holds.
  std::deque<std::string> stored_;
  // The keys view the texts they map to. An open-addressing table: a busy
  // hour interns tens of millions of texts.
  boost::unordered_flat_map<std::string_view, Text> index_;
  std::array<Text, slots> last_{};
};

}  // namespace qel_techlog_server::tools
