// The failure of a call to the technological-log server, shared by the
// operations history and the technological-log event history.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_exec_history::ops_history {

struct SourceError {
  enum class Kind : std::uint8_t { NotEnabled, Busy, Unavailable, BadAnswer };
  Kind kind = Kind::Unavailable;
  std::string text;
  friend bool operator==(const SourceError&, const SourceError&) = default;
};

// The Russian prefix of the kind followed by the text.
std::string display(const SourceError& error);

// A failed call by the server's structured `qel_code` (empty when the
// failure carried none); `text` is the failure's own display text.
SourceError classify_error(std::string_view qel_code, std::string text);

}  // namespace qel_exec_history::ops_history
