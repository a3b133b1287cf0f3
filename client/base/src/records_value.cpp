// Decoding source over a value in memory.
#include "qel_base/records.hpp"

namespace qel_base::records {

// Null stands in for the remaining types too, binary and discarded, as in the JSON writer.
Kind ValueSource::kind() const {
  switch (current_->type()) {
    case json::Value::value_t::boolean: return Kind::Bool;
    case json::Value::value_t::number_integer: return Kind::Integer;
    case json::Value::value_t::number_unsigned: return Kind::Unsigned;
    case json::Value::value_t::number_float: return Kind::Float;
    case json::Value::value_t::string: return Kind::String;
    case json::Value::value_t::array: return Kind::Array;
    case json::Value::value_t::object: return Kind::Object;
    default: return Kind::Null;
  }
}

// Walks the innermost open container, so `frames_` must not be empty. The iterator moves on before
// the member is decoded, so that decoding it may open frames of its own. The key is a view into
// the object and lasts as long as that entry.
std::expected<bool, Error> ValueSource::next_key(std::string_view& key) {
  Frame& frame = frames_.back();
  if (frame.next == frame.container->end()) {
    // Leaves the container; `frame` refers to the removed entry from here on and must not be used
    // again.
    frames_.pop_back();
    return false;
  }
  key = frame.next.key();
  current_ = &frame.next.value();
  ++frame.next;
  return true;
}

// Unlike TextSource, which leaves its cursor on the element, this one points `current_` at it and
// has already advanced.
std::expected<bool, Error> ValueSource::next_element() {
  Frame& frame = frames_.back();
  if (frame.next == frame.container->end()) {
    frames_.pop_back();
    return false;
  }
  current_ = &*frame.next;
  ++frame.next;
  return true;
}

Unexpected ValueSource::found() const {
  Unexpected found{.kind = kind()};
  switch (found.kind) {
    case Kind::Bool: found.boolean = boolean(); break;
    case Kind::Integer: found.integer = integer(); break;
    case Kind::Unsigned: found.unsigned_integer = unsigned_integer(); break;
    case Kind::Float: found.floating = floating(); break;
    case Kind::String: found.string = string(); break;
    default: break;
  }
  return found;
}

// A value in memory has no text position, so the error holds a category and a message only.
Error ValueSource::invalid_type(std::string_view expected) const {
  return Error{json::ErrorCategory::Data, invalid_type_text(found(), expected)};
}

Error ValueSource::error_after(std::string message) const { return Error{json::ErrorCategory::Data, std::move(message)}; }

// Must be called while the array's frame is still open, before next_element() has returned false.
// The length is that of the whole array: with five elements the text begins "invalid length 5".
Error ValueSource::too_many_elements() const {
  return error_after(invalid_length_text(frames_.back().container->size(), "fewer elements in array"));
}

}  // namespace qel_base::records
