// What both strict readers (the DOM builder and the record tokenizer) share:
// where the lexer is in the text, the nesting depth, and the wording of
// faults. nlohmann's SAX interface reports no positions, so the iterator we
// hand it records how far the lexer has read.
#pragma once

#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"

namespace qel_base::json::detail {

class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, const char** read_to) : at_(at), read_to_(read_to) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    *read_to_ = ++at_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.at_ == b.at_; }

 private:
  const char* at_;
  const char** read_to_;
};

// Byte offset `index` (bytes consumed so far) as a 1-based line and the
// column of the last consumed byte on that line (0 at a line's start).
Error error_at(ErrorCategory category, std::string message, std::string_view text, std::size_t index);

// First offset from `from` on that is not JSON whitespace.
std::size_t skip_whitespace(std::string_view text, std::size_t from);

// Position bookkeeping for one reading pass. Handlers call the on_* hooks
// from their SAX callbacks; a failed hook leaves its error in fault().
class Tracker {
 public:
  Tracker(std::string_view text, std::size_t max_depth) : text_(text), read_to_(text.data()), max_depth_(max_depth) {}

  CountingIterator begin() { return {text_.data(), &read_to_}; }
  CountingIterator end() { return {text_.data() + text_.size(), &read_to_}; }

  // A UTF-8 byte-order mark is not whitespace; the lexer would skip it.
  bool refuse_bom();

  // Each returns the end offset of the token just read.
  std::size_t on_scalar() { return mark(Last::Value, consumed()); }
  std::size_t on_number() { return mark(Last::Value, number_end()); }
  std::size_t on_key() { return mark(Last::Key, consumed()); }
  std::size_t on_close() {
    --depth_;
    return mark(Last::Value, consumed());
  }
  // False (with the fault set) when the container nests too deep.
  bool on_open(bool is_array);

  // Fault at the member name just read: "duplicate field `name`".
  void duplicate(const std::string& key);
  // Translates nlohmann's report into our wording and position.
  void syntax(std::size_t lexer_position, const std::string& last_token, const nlohmann::detail::exception& ex);

  std::size_t last_end() const { return last_end_; }
  std::optional<Error>& fault() { return fault_; }

 private:
  enum class Last { None, OpenObject, OpenArray, Key, Value };

  std::size_t consumed() const { return static_cast<std::size_t>(read_to_ - text_.data()); }
  std::size_t number_end() const;
  std::size_t mark(Last last, std::size_t end) {
    last_ = last;
    last_end_ = end;
    return end;
  }
  std::size_t token_start(std::string_view context, bool trailing) const;
  Error lexer_fault(std::string_view detail, std::size_t lexer_position, char first) const;

  std::string_view text_;
  const char* read_to_;
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  Last last_ = Last::None;
  std::size_t last_end_ = 0;
  std::optional<Error> fault_;
};

}  // namespace qel_base::json::detail
