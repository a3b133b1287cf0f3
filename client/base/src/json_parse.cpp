// Strict reading into a DOM.
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "json_fast_read.hpp"
#include "json_sax.hpp"
#include "qel_base/json.hpp"

namespace qel_base::json {
namespace {

// Builds the tree under root_ from the parser's events. stack_ points at the open containers
// inside that tree, innermost last. Only the top one grows, so an array that reallocates its items
// never moves a container that is still open.
class DomBuilder {
 public:
  DomBuilder(detail::Tracker& tracker, bool refuse_duplicates) : tracker_(tracker), refuse_duplicates_(refuse_duplicates) {}

  bool null() { return scalar(nullptr); }
  bool boolean(bool v) { return scalar(v); }
  bool number_integer(std::int64_t v) { return number(v); }
  bool number_unsigned(std::uint64_t v) { return number(v); }
  bool number_float(double v, const std::string&) { return number(v); }
  bool string(std::string& v) { return scalar(std::move(v)); }
  bool binary(Value::binary_t&) { return false; }  // never produced from JSON text

  bool start_object(std::size_t) { return open(Value::object(), false); }
  bool start_array(std::size_t) { return open(Value::array(), true); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    tracker_.on_key();
    auto& members = stack_.back()->get_ref<Value::object_t&>();
    auto [slot, inserted] = members.try_emplace(std::move(name));
    if (!inserted) {
      if (refuse_duplicates_) {
        tracker_.duplicate(slot->first);
        return false;
      }
      // With duplicates allowed the last one wins: {"a":1,"a":2} ends as {"a":2}.
      slot->second = nullptr;
    }
    member_ = &slot->second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    tracker_.syntax(position, last_token, ex);
    return false;
  }

  Value take() { return std::move(root_); }

 private:
  // In an object the value goes where the latest key() pointed member_, so each value must follow
  // its own key.
  Value* place() {
    if (stack_.empty()) return &root_;
    Value& top = *stack_.back();
    if (top.is_array()) return &top.get_ref<Value::array_t&>().emplace_back();
    return member_;
  }
  template <class V>
  bool scalar(V&& v) {
    tracker_.on_scalar();
    *place() = std::forward<V>(v);
    return true;
  }
  template <class V>
  bool number(V v) {
    tracker_.on_number();
    *place() = v;
    return true;
  }
  bool open(Value&& container, bool is_array) {
    if (!tracker_.on_open(is_array)) return false;
    // The slot must be taken before the push, because place() looks at the parent on top of the
    // stack.
    Value* slot = place();
    *slot = std::move(container);
    stack_.push_back(slot);
    return true;
  }
  bool close() {
    tracker_.on_close();
    stack_.pop_back();
    return true;
  }

  detail::Tracker& tracker_;
  bool refuse_duplicates_;
  Value root_;
  std::vector<Value*> stack_;
  Value* member_ = nullptr;
};

}  // namespace

std::string Error::text() const {
  if (line == 0) return message;
  return fmt::format("{} at line {} column {}", message, line, column);
}

// A failed reading dereferences the tracker's fault, so a callback that stops the parser has to
// record one first, as key(), open() and parse_error() do.
std::expected<Value, Error> parse(std::string_view text, const ReadOptions& options) {
  detail::Tracker tracker(text, options.max_depth);
  if (tracker.refuse_bom()) return std::unexpected(std::move(*tracker.fault()));
  // The quick reader gets the text but not the tracker, so the strict pass starts with its
  // positions and depth untouched. It needs no refuse_duplicates either, since it gives up on a
  // repeated member.
  if (auto quick = detail::read_well_formed(text, options.max_depth)) return *std::move(quick);
  DomBuilder builder(tracker, options.refuse_duplicates);
  if (!Value::sax_parse(tracker.begin(), tracker.end(), &builder)) return std::unexpected(std::move(*tracker.fault()));
  return builder.take();
}

}  // namespace qel_base::json
