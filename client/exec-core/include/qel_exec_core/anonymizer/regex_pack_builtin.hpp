// A regular expression built into the program: compiled once, on first use,
// and shared read-only by every thread until the process ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include <qel_base/regex.hpp>

namespace qel_exec_core::anonymizer::regex_pack {

// The engine's code for many searches over one text (see masking_ranges).
struct ScanCode;

class BuiltinRegex {
 public:
  // `stop_message` is what the program prints before it stops when the
  // pattern does not compile: a fault of the built-in text, not of any input.
  constexpr BuiltinRegex(std::string_view pattern, std::string_view stop_message)
      : pattern_(pattern), stop_message_(stop_message) {}
  // A pattern made from tables on its first use: `make` gives it, the same
  // text at every call.
  constexpr BuiltinRegex(std::string_view (*make)(), std::string_view stop_message)
      : make_(make), stop_message_(stop_message) {}
  BuiltinRegex(const BuiltinRegex&) = delete;
  BuiltinRegex& operator=(const BuiltinRegex&) = delete;

  const qel_base::regex::Regex& get() const;
  // Implicit, so that a built-in pattern goes wherever a Regex is wanted.
  operator const qel_base::regex::Regex&() const { return get(); }

  // The same pattern compiled for masking_ranges, which searches one text
  // from many positions.
  const ScanCode& scan_code() const;

  std::string_view pattern() const { return make_ != nullptr ? make_() : pattern_; }

 private:
  std::string_view pattern_;
  std::string_view (*make_)() = nullptr;
  std::string_view stop_message_;
  mutable std::once_flag once_;
  mutable std::optional<qel_base::regex::Regex> compiled_;
  mutable std::once_flag scan_once_;
  mutable std::shared_ptr<const ScanCode> scan_code_;
};

// Stops the program on a fault of a built-in pattern or of the engine's guarantees.
[[noreturn]] void stop(std::string_view message);

}  // namespace qel_exec_core::anonymizer::regex_pack
