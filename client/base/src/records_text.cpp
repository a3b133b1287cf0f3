// Decoding source over JSON text.
#include <bit>

#include "json_sax.hpp"
#include "qel_base/records.hpp"

namespace qel_base::records {
namespace {

using detail::Event;
using detail::Token;

// Records the strict reader's events with the offset each one ends at.
class Recorder {
 public:
  // Holds references alone: the tracker and both vectors belong to the caller and must outlive the
  // parse.
  Recorder(json::detail::Tracker& tracker, std::vector<Event>& events, std::vector<std::string>& strings)
      : tracker_(tracker), events_(events), strings_(strings) {}

  // The callbacks return true to let the parser go on. The last argument to push() is the payload:
  // the value's bits for scalars, an index into the strings for strings and keys, and 0 where the
  // token says it all.
  bool null() { return push(Token::Null, tracker_.on_scalar(), 0); }
  bool boolean(bool v) { return push(Token::Bool, tracker_.on_scalar(), v ? 1 : 0); }
  // Numbers take their end from on_number(), because a lexer has to read the character after a
  // number to know that it is over, so the count of bytes read may be one too high.
  bool number_integer(std::int64_t v) { return push(Token::Integer, tracker_.on_number(), std::bit_cast<std::uint64_t>(v)); }
  bool number_unsigned(std::uint64_t v) { return push(Token::Unsigned, tracker_.on_number(), v); }
  bool number_float(double v, const std::string&) { return push(Token::Float, tracker_.on_number(), std::bit_cast<std::uint64_t>(v)); }
  bool string(std::string& v) { return push(Token::String, tracker_.on_scalar(), keep(v)); }
  bool binary(json::Value::binary_t&) { return false; }  // never produced from JSON text
  bool key(std::string& name) { return push(Token::Key, tracker_.on_key(), keep(name)); }
  // on_open() has to run first, as it both checks the depth and sets the end that last_end()
  // returns. When it refuses, no event is pushed and the parse stops.
  bool start_object(std::size_t) { return tracker_.on_open(false) && push(Token::ObjectBegin, tracker_.last_end(), 0); }
  bool start_array(std::size_t) { return tracker_.on_open(true) && push(Token::ArrayBegin, tracker_.last_end(), 0); }
  bool end_object() { return push(Token::ObjectEnd, tracker_.on_close(), 0); }
  bool end_array() { return push(Token::ArrayEnd, tracker_.on_close(), 0); }
  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    tracker_.syntax(position, last_token, ex);
    return false;
  }

 private:
  bool push(Token token, std::size_t end, std::uint64_t bits) {
    events_.push_back(Event{token, end, bits});
    return true;
  }
  // Moves the text out of the parser's string and returns its index. An index stays valid while
  // the vector grows, which a pointer would not.
  std::uint64_t keep(std::string& text) {
    strings_.push_back(std::move(text));
    return strings_.size() - 1;
  }

  json::detail::Tracker& tracker_;
  std::vector<Event>& events_;
  std::vector<std::string>& strings_;
};

bool is_open(Token token) { return token == Token::ArrayBegin || token == Token::ObjectBegin; }
bool is_close(Token token) { return token == Token::ArrayEnd || token == Token::ObjectEnd; }

}  // namespace

// Reads the whole text at once into a flat list of events, over which the other methods move the
// cursor `pos_`. A syntax fault is not reported here: it becomes the last event, so a decoder
// meets it only after the events before it, and a type error earlier in the text comes first.
TextSource::TextSource(std::string_view text, const json::ReadOptions& options)
    : text_(text), refuse_duplicates_(options.refuse_duplicates) {
  json::detail::Tracker tracker(text, options.max_depth);
  bool read = !tracker.refuse_bom();
  if (read) {
    // An estimate and no limit: 800 bytes reserve room for 104 events, and the vector grows if
    // more come.
    events_.reserve(text.size() / 8 + 4);
    Recorder recorder(tracker, events_, strings_);
    read = json::Value::sax_parse(tracker.begin(), tracker.end(), &recorder);
  }
  if (!read) {
    // Relies on the tracker holding a fault whenever the read failed.
    fault_ = std::move(*tracker.fault());
    events_.push_back(Event{Token::Fault, text.size(), 0});
  }
}

Kind TextSource::kind() const {
  switch (at().token) {
    case Token::Null: return Kind::Null;
    case Token::Bool: return Kind::Bool;
    case Token::Integer: return Kind::Integer;
    case Token::Unsigned: return Kind::Unsigned;
    case Token::Float: return Kind::Float;
    case Token::String: return Kind::String;
    case Token::ArrayBegin: return Kind::Array;
    case Token::ObjectBegin: return Kind::Object;
    // Keys and closing brackets start no value, so they count as a fault just like the Fault
    // event.
    default: return Kind::Fault;
  }
}

// Must be called with the previous member's value taken or skipped. It steps past the key and
// leaves the cursor on the value; at the end of the object it takes the closing event and returns
// false. A repeated name comes back again each time.
std::expected<bool, Error> TextSource::next_key(std::string_view& key) {
  const Event& event = at();
  if (event.token == Token::Key) {
    // The view points into `strings_`, so it is good only while that string is left in place.
    key = strings_[event.bits];
    ++pos_;
    return true;
  }
  if (event.token == Token::ObjectEnd) {
    ++pos_;
    return false;
  }
  return std::unexpected(fault_);
}

// On true the cursor does not move, as an element has no key before it: the event it stands on is
// the element's first, and the caller has to take or skip it before asking again.
std::expected<bool, Error> TextSource::next_element() {
  const Token token = at().token;
  if (token == Token::ArrayEnd) {
    ++pos_;
    return false;
  }
  if (token == Token::Fault) return std::unexpected(fault_);
  return true;
}

// Passes one value, nested content included. A scalar takes one round; [1,[2]] takes six events,
// with the depth going 1, 1, 2, 2, 1, 0. The cursor must stand on a value's first event, since a
// closing one would wrap `depth` below zero.
Status TextSource::skip() {
  std::size_t depth = 0;
  do {
    const Token token = at().token;
    if (token == Token::Fault) return std::unexpected(fault_);
    if (is_open(token)) ++depth;
    if (is_close(token)) --depth;
    ++pos_;
  } while (depth > 0);
  return {};
}

// Builds the value without recursion: `stack` holds the open containers, and place() yields the
// slot for the next value. The pointers hold because a container gets no new entry while one of
// its children is still open. Strings are moved out, so the events passed cannot be decoded a
// second time.
std::expected<json::Value, Error> TextSource::take_value() {
  json::Value root;
  std::vector<json::Value*> stack;
  // Set by a Key event and used by the value event right after it, so nested objects may overwrite
  // it.
  json::Value* member = nullptr;
  auto place = [&]() -> json::Value* {
    if (stack.empty()) return &root;
    if (stack.back()->is_array()) return &stack.back()->get_ref<json::Value::array_t&>().emplace_back();
    return member;
  };
  do {
    const Event& event = at();
    switch (event.token) {
      case Token::Null: *place() = nullptr; break;
      case Token::Bool: *place() = event.bits != 0; break;
      case Token::Integer: *place() = std::bit_cast<std::int64_t>(event.bits); break;
      case Token::Unsigned: *place() = event.bits; break;
      case Token::Float: *place() = std::bit_cast<double>(event.bits); break;
      case Token::String: *place() = std::move(strings_[event.bits]); break;
      case Token::ArrayBegin:
      case Token::ObjectBegin: {
        json::Value* container = place();
        *container = event.token == Token::ArrayBegin ? json::Value::array() : json::Value::object();
        stack.push_back(container);
        break;
      }
      case Token::Key: {
        auto& members = stack.back()->get_ref<json::Value::object_t&>();
        auto [slot, inserted] = members.try_emplace(std::move(strings_[event.bits]));
        if (!inserted) {
          if (refuse_duplicates_) {
            // The position is that of the colon after the name, counted as bytes consumed. In {"a"
            // :1} the key ends at 4 and the colon is at offset 5, so column 5 is reported.
            return std::unexpected(positioned(duplicate_field_text(slot->first), json::detail::skip_whitespace(text_, event.end)));
          }
          // With duplicates allowed the last value wins, and the earlier one is dropped here.
          slot->second = nullptr;
        }
        member = &slot->second;
        break;
      }
      case Token::ArrayEnd:
      case Token::ObjectEnd: stack.pop_back(); break;
      case Token::Fault: return std::unexpected(fault_);
    }
    ++pos_;
  } while (!stack.empty());
  return root;
}

// Copies the payload that matches the kind; arrays and objects are told by their kind alone.
Unexpected TextSource::found() const {
  const Event& event = at();
  Unexpected found{.kind = kind()};
  switch (event.token) {
    case Token::Bool: found.boolean = event.bits != 0; break;
    case Token::Integer: found.integer = std::bit_cast<std::int64_t>(event.bits); break;
    case Token::Unsigned: found.unsigned_integer = event.bits; break;
    case Token::Float: found.floating = std::bit_cast<double>(event.bits); break;
    case Token::String: found.string = strings_[event.bits]; break;
    default: break;
  }
  return found;
}

Error TextSource::positioned(std::string message, std::size_t index) const {
  return json::detail::error_at(json::ErrorCategory::Data, std::move(message), text_, index);
}

// A scalar is reported just past its end; an array or object at its opening
// bracket, which the reference decoder had not consumed yet.
Error TextSource::invalid_type(std::string_view expected) const {
  const Event& event = at();
  // Broken text is reported as such and not as a value of the wrong type.
  if (event.token == Token::Fault) return fault_;
  // For [1] at the start of the text the bracket ends at 1, so index 0 is used and the column is
  // 0. The string "ab" ends at 4 and is reported at column 4.
  return positioned(invalid_type_text(found(), expected), is_open(event.token) ? event.end - 1 : event.end);
}

// Needs at least one event taken, as it looks at the one before the cursor.
Error TextSource::error_after(std::string message) const { return positioned(std::move(message), events_[pos_ - 1].end); }

// To be called right after next_key(), while the event before the cursor is still the key. The
// position matches that of a duplicate found by take_value().
Error TextSource::error_after_key(std::string message) const {
  return positioned(std::move(message), json::detail::skip_whitespace(text_, events_[pos_ - 1].end));
}

// The element after the last one taken, past its separating comma.
Error TextSource::too_many_elements() const {
  // In [1, 2] with 1 taken, the first search stops at the comma, offset 2, and the second at
  // offset 4. Adding 1 counts the 2 as consumed, which gives column 5.
  std::size_t at = json::detail::skip_whitespace(text_, events_[pos_ - 1].end);
  at = json::detail::skip_whitespace(text_, at + 1);
  return json::detail::error_at(json::ErrorCategory::Syntax, "trailing characters", text_, at + 1);
}

// To be called after the root value was taken: text left over after it shows up as a Fault event
// there. When the text was read to its end the cursor is past the last event, hence the bounds
// test before at().
Status TextSource::finish() const {
  if (pos_ < events_.size() && at().token == Token::Fault) return std::unexpected(fault_);
  return {};
}

}  // namespace qel_base::records
