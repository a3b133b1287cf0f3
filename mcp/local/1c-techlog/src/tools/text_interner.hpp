// Shared copies of the texts of the operation rows: equal texts, of
// whatever slot, become one shared text.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace qel_techlog_server::tools {

class TextInterner {
 public:
  static constexpr std::size_t slots = 13;
  using Text = std::shared_ptr<const std::string>;

  // A text equal to the slot's previous one is returned without hashing.
  Text intern(std::size_t slot, std::string_view text);

 private:
  // The keys view the texts they map to.
  std::unordered_map<std::string_view, Text> texts_;
  std::array<Text, slots> last_;
};

}  // namespace qel_techlog_server::tools
