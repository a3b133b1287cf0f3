// Zeroing of secret texts before their memory is given back.
#pragma once

#include <string>

#include "qel_platform/data_protection.hpp"

namespace qel_keyring::detail {

// Zeros the whole buffer, not just the current length, and empties the
// string while keeping its buffer for reuse.
inline void wipe_string(std::string& text) {
  text.resize(text.capacity());
  qel_platform::data_protection::wipe(text.data(), text.size());
  text.clear();
}

// Wipes a string when it goes out of scope.
class WipeOnExit {
 public:
  explicit WipeOnExit(std::string& text) : text_(text) {}
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;
  ~WipeOnExit() { wipe_string(text_); }

 private:
  std::string& text_;
};

}  // namespace qel_keyring::detail
