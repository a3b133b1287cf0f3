// Declarative decoding of JSON into C++ records.
//
// A record is declared once, next to its type, by a function `qel_record`
// found by argument-dependent lookup:
//
//   constexpr auto qel_record(qel_base::records::Tag<Envelope>) {
//     using namespace qel_base::records;
//     return struct_record<Envelope>("Envelope", required("msg_id", &Envelope::msg_id),
//                                    optional("session_id", &Envelope::session_id), ...);
//   }
//
// and the same declaration decodes from JSON text (errors end with
// " at line L column C") and from a json::Value in memory (no positions).
// The error texts are those of the wire format's reference decoder:
// "missing field `from`", "invalid type: integer `5`, expected a string",
// "invalid length 3, expected struct Envelope with 7 elements", ...
//
// Decoding follows the text: members are taken in the order they are written
// (in key order for a json::Value), so the first fault in the text is the one
// reported, and a syntax fault later in the text only shows once every value
// before it has been accepted.
#pragma once

#include <array>
#include <bit>
#include <bitset>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/uuid.hpp"

namespace qel_base::records {

using Error = json::Error;
using Status = std::expected<void, Error>;

template <class T>
struct Tag {};

// The kind of the value a source is at. Fault: the text broke off here; every
// source operation then returns the reader's error.
enum class Kind : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, Array, Object, Fault };

// A found value, as error texts describe it.
struct Unexpected {
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double floating = 0;
  std::string_view string;
};

// "invalid type: string \"abc\", expected u64"
std::string invalid_type_text(const Unexpected& found, std::string_view expected);
// "invalid value: integer `300`, expected u8"
std::string invalid_value_text(const Unexpected& found, std::string_view expected);
// "invalid length 3, expected struct Envelope with 7 elements"
std::string invalid_length_text(std::size_t length, std::string_view expected);
// "struct Envelope with 7 elements" ("with 1 element" for one)
std::string elements_text(std::string_view what, std::size_t count);
std::string missing_field_text(std::string_view field);
std::string duplicate_field_text(std::string_view field);
// "unknown field `x`, expected one of `a`, `b`"
std::string unknown_field_text(std::string_view field, std::span<const std::string_view> expected);
// "unknown variant `x`, expected one of `a`, `b`"
std::string unknown_variant_text(std::string_view variant, std::span<const std::string_view> expected);

namespace detail {
enum class Token : std::uint8_t { Null, Bool, Integer, Unsigned, Float, String, ArrayBegin, ObjectBegin, Key, ArrayEnd, ObjectEnd, Fault };
struct Event {
  Token token;
  std::size_t end;     // offset just past the token
  std::uint64_t bits;  // the scalar, or the index of its text
};
}  // namespace detail

// Decoding source over JSON text, read strictly up front into a flat list of
// tokens that remember where they end.
class TextSource {
 public:
  TextSource(std::string_view text, const json::ReadOptions& options);

  Kind kind() const;
  bool boolean() const { return at().bits != 0; }
  std::int64_t integer() const { return std::bit_cast<std::int64_t>(at().bits); }
  std::uint64_t unsigned_integer() const { return at().bits; }
  double floating() const { return std::bit_cast<double>(at().bits); }
  std::string_view string() const { return strings_[at().bits]; }
  std::string take_string() { return std::move(strings_[at().bits]); }
  // Past the current scalar.
  void advance() { ++pos_; }
  // Into the current array or object.
  void enter() { ++pos_; }
  // Inside an object: the next member's name (true), or past the end (false).
  std::expected<bool, Error> next_key(std::string_view& key);
  // Inside an array: at the next element (true), or past the end (false).
  std::expected<bool, Error> next_element();
  Status skip();
  std::expected<json::Value, Error> take_value();

  // The current value is of the wrong type.
  Error invalid_type(std::string_view expected) const;
  // A fault found once the last value (or the closing bracket) was read.
  Error error_after(std::string message) const;
  // A fault in the member name just read.
  Error error_after_key(std::string message) const;
  // next_element() found more elements than a fixed-length form has.
  Error too_many_elements() const;
  // After the top-level value: what the reader found past it, if anything.
  Status finish() const;

 private:
  const detail::Event& at() const { return events_[pos_]; }
  Unexpected found() const;
  Error positioned(std::string message, std::size_t index) const;

  std::string_view text_;
  bool refuse_duplicates_;
  std::vector<detail::Event> events_;
  std::vector<std::string> strings_;
  Error fault_;
  std::size_t pos_ = 0;
};

// Decoding source over a value in memory; its errors carry no position.
class ValueSource {
 public:
  explicit ValueSource(const json::Value& value) : current_(&value) {}

  Kind kind() const;
  bool boolean() const { return current_->get<bool>(); }
  std::int64_t integer() const { return current_->get<std::int64_t>(); }
  std::uint64_t unsigned_integer() const { return current_->get<std::uint64_t>(); }
  double floating() const { return current_->get<double>(); }
  std::string_view string() const { return current_->get_ref<const std::string&>(); }
  std::string take_string() const { return current_->get<std::string>(); }
  void advance() {}
  void enter() { frames_.push_back(Frame{current_, current_->begin()}); }
  std::expected<bool, Error> next_key(std::string_view& key);
  std::expected<bool, Error> next_element();
  Status skip() { return {}; }
  std::expected<json::Value, Error> take_value() const { return *current_; }

  Error invalid_type(std::string_view expected) const;
  Error error_after(std::string message) const;
  Error error_after_key(std::string message) const { return error_after(std::move(message)); }
  Error too_many_elements() const;
  Status finish() const { return {}; }

 private:
  struct Frame {
    const json::Value* container;
    json::Value::const_iterator next;
  };
  Unexpected found() const;

  const json::Value* current_;
  std::vector<Frame> frames_;
};

template <class T>
struct Codec;  // built-in forms, specialised below

void qel_record() = delete;  // lets ADL find the declarations of user types

template <class T>
concept Declared = requires { qel_record(Tag<T>{}); };

template <class T, class Src>
Status decode(Src& src, T& out) {
  if constexpr (Declared<T>) {
    static constexpr auto record = qel_record(Tag<T>{});
    return record.decode(src, out);
  } else {
    return Codec<T>::decode(src, out);
  }
}

template <class T>
std::expected<T, Error> from_text(std::string_view text, const json::ReadOptions& options = {}) {
  TextSource src(text, options);
  T out{};
  if (auto decoded = decode(src, out); !decoded) return std::unexpected(std::move(decoded.error()));
  if (auto rest = src.finish(); !rest) return std::unexpected(std::move(rest.error()));
  return out;
}

template <class T>
std::expected<T, Error> from_value(const json::Value& value) {
  ValueSource src(value);
  T out{};
  if (auto decoded = decode(src, out); !decoded) return std::unexpected(std::move(decoded.error()));
  return out;
}

// ---- struct form ---------------------------------------------------------

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*member;
  bool required;
};

// A member that must be present (it may still be null when its type allows).
template <class C, class M>
constexpr Field<C, M> required(std::string_view name, M C::*member) {
  return {name, member, true};
}
// A member that may be missing; it keeps its default (std::nullopt) then.
template <class C, class M>
constexpr Field<C, M> optional(std::string_view name, M C::*member) {
  return {name, member, false};
}

enum class UnknownFields { Ignore, Refuse };

// A fixed-length array: one element per member, in declared order.
template <class Src, class T, class... M>
Status decode_elements(Src& src, T& out, std::string_view what, M T::*... members) {
  src.enter();
  Status result;
  std::size_t count = 0;
  auto one = [&](auto member) {
    auto more = src.next_element();
    if (!more) {
      result = std::unexpected(std::move(more.error()));
    } else if (!*more) {
      result = std::unexpected(src.error_after(invalid_length_text(count, elements_text(what, sizeof...(M)))));
    } else {
      result = records::decode(src, out.*member);
      ++count;
    }
    return result.has_value();
  };
  if (!(one(members) && ...)) return result;
  auto more = src.next_element();
  if (!more) return std::unexpected(std::move(more.error()));
  if (*more) return std::unexpected(src.too_many_elements());
  return {};
}

// Named members from an object, or all of them in order from an array.
template <class T, class... Fields>
class Struct {
 public:
  constexpr Struct(std::string_view name, UnknownFields unknown, Fields... fields)
      : name_(name), unknown_(unknown), fields_(fields...) {}

  // The same record, refusing members it does not declare.
  constexpr Struct refuse_unknown() const {
    Struct copy = *this;
    copy.unknown_ = UnknownFields::Refuse;
    return copy;
  }

  template <class Src>
  Status decode(Src& src, T& out) const {
    switch (src.kind()) {
      case Kind::Object:
        return decode_members(src, out);
      case Kind::Array:
        return std::apply([&](const auto&... f) { return decode_elements(src, out, what(), f.member...); }, fields_);
      default:
        return std::unexpected(src.invalid_type(what()));
    }
  }

 private:
  static constexpr std::size_t kCount = sizeof...(Fields);

  std::string what() const { return std::string("struct ").append(name_); }

  std::array<std::string_view, kCount> names() const {
    return std::apply([](const auto&... f) { return std::array<std::string_view, kCount>{f.name...}; }, fields_);
  }

  std::size_t find(std::string_view key) const {
    std::size_t index = 0;
    std::apply([&](const auto&... f) { (void)((f.name == key || (++index, false)) || ...); }, fields_);
    return index;
  }

  template <class Src>
  Status decode_members(Src& src, T& out) const {
    src.enter();
    std::bitset<kCount> seen;
    std::string_view key;
    for (;;) {
      auto more = src.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) break;
      const std::size_t index = find(key);
      if (index == kCount) {
        if (unknown_ == UnknownFields::Refuse) {
          const auto expected = names();
          return std::unexpected(src.error_after_key(unknown_field_text(key, expected)));
        }
        if (auto skipped = src.skip(); !skipped) return skipped;
        continue;
      }
      if (seen.test(index)) return std::unexpected(src.error_after_key(duplicate_field_text(key)));
      seen.set(index);
      if (auto member = decode_member(index, src, out, std::make_index_sequence<kCount>{}); !member) return member;
    }
    return check_missing(src, seen);
  }

  template <class Src, std::size_t... I>
  Status decode_member(std::size_t index, Src& src, T& out, std::index_sequence<I...>) const {
    Status result;
    (void)((index == I && (result = records::decode(src, out.*std::get<I>(fields_).member), true)) || ...);
    return result;
  }

  template <class Src>
  Status check_missing(const Src& src, const std::bitset<kCount>& seen) const {
    std::size_t index = 0;
    std::string_view missing;
    std::apply([&](const auto&... f) {
      (void)(((f.required && !seen.test(index) && (missing = f.name, true)) || (++index, false)) || ...);
    }, fields_);
    if (missing.empty()) return {};
    return std::unexpected(src.error_after(missing_field_text(missing)));
  }

  std::string_view name_;
  UnknownFields unknown_;
  std::tuple<Fields...> fields_;
};

// Members not declared are skipped; .refuse_unknown() refuses them.
template <class T, class... Fields>
constexpr Struct<T, Fields...> struct_record(std::string_view name, Fields... fields) {
  return Struct<T, Fields...>(name, UnknownFields::Ignore, fields...);
}

// ---- tuple form ----------------------------------------------------------

// A fixed-length array only: "invalid length 1, expected tuple struct Range with 2 elements".
template <class T, class... M>
class Tuple {
 public:
  constexpr Tuple(std::string_view name, M T::*... members) : name_(name), members_(members...) {}

  template <class Src>
  Status decode(Src& src, T& out) const {
    if (src.kind() != Kind::Array) return std::unexpected(src.invalid_type(what()));
    return std::apply([&](auto... m) { return decode_elements(src, out, what(), m...); }, members_);
  }

 private:
  std::string what() const { return std::string("tuple struct ").append(name_); }

  std::string_view name_;
  std::tuple<M T::*...> members_;
};

template <class T, class... M>
constexpr Tuple<T, M...> tuple_record(std::string_view name, M T::*... members) {
  return Tuple<T, M...>(name, members...);
}

// ---- enum form (string tags) ----------------------------------------------

template <class E>
struct Variant {
  std::string_view tag;
  E value;
};

template <class E, std::size_t N>
class Enum {
 public:
  constexpr Enum(std::string_view name, const std::array<Variant<E>, N>& variants) : name_(name), variants_(variants) {}

  template <class Src>
  Status decode(Src& src, E& out) const {
    if (src.kind() != Kind::String) return std::unexpected(src.invalid_type(std::string("enum ").append(name_)));
    const std::string_view tag = src.string();
    for (const auto& variant : variants_) {
      if (variant.tag == tag) {
        out = variant.value;
        src.advance();
        return {};
      }
    }
    std::array<std::string_view, N> tags;
    for (std::size_t i = 0; i < N; ++i) tags[i] = variants_[i].tag;
    std::string message = unknown_variant_text(tag, tags);
    src.advance();
    return std::unexpected(src.error_after(std::move(message)));
  }

 private:
  std::string_view name_;
  std::array<Variant<E>, N> variants_;
};

template <class E, std::size_t N>
constexpr Enum<E, N> enum_record(std::string_view name, const Variant<E> (&variants)[N]) {
  return Enum<E, N>(name, std::to_array(variants));
}

// ---- built-in forms -------------------------------------------------------

template <>
struct Codec<bool> {
  template <class Src>
  static Status decode(Src& src, bool& out) {
    if (src.kind() != Kind::Bool) return std::unexpected(src.invalid_type("a boolean"));
    out = src.boolean();
    src.advance();
    return {};
  }
};

// The integer type's own name, as the error texts write it: i32, u64, ...
template <class I>
constexpr std::string_view integer_name() {
  constexpr bool is_signed = std::numeric_limits<I>::is_signed;
  switch (sizeof(I)) {
    case 1: return is_signed ? "i8" : "u8";
    case 2: return is_signed ? "i16" : "u16";
    case 4: return is_signed ? "i32" : "u32";
    default: return is_signed ? "i64" : "u64";
  }
}

template <class I>
  requires(std::integral<I> && !std::same_as<I, bool>)
struct Codec<I> {
  template <class Src>
  static Status decode(Src& src, I& out) {
    Unexpected found;
    bool fits = false;
    if (src.kind() == Kind::Unsigned) {
      found = {.kind = Kind::Unsigned, .unsigned_integer = src.unsigned_integer()};
      fits = found.unsigned_integer <= static_cast<std::uint64_t>(std::numeric_limits<I>::max());
      if (fits) out = static_cast<I>(found.unsigned_integer);
    } else if (src.kind() == Kind::Integer) {
      found = {.kind = Kind::Integer, .integer = src.integer()};
      fits = std::in_range<I>(found.integer);
      if (fits) out = static_cast<I>(found.integer);
    } else {
      return std::unexpected(src.invalid_type(integer_name<I>()));
    }
    src.advance();
    if (!fits) return std::unexpected(src.error_after(invalid_value_text(found, integer_name<I>())));
    return {};
  }
};

template <std::floating_point F>
struct Codec<F> {
  template <class Src>
  static Status decode(Src& src, F& out) {
    switch (src.kind()) {
      case Kind::Float: out = static_cast<F>(src.floating()); break;
      case Kind::Integer: out = static_cast<F>(src.integer()); break;
      case Kind::Unsigned: out = static_cast<F>(src.unsigned_integer()); break;
      default: return std::unexpected(src.invalid_type(sizeof(F) == 4 ? "f32" : "f64"));
    }
    src.advance();
    return {};
  }
};

template <>
struct Codec<std::string> {
  template <class Src>
  static Status decode(Src& src, std::string& out) {
    if (src.kind() != Kind::String) return std::unexpected(src.invalid_type("a string"));
    out = src.take_string();
    src.advance();
    return {};
  }
};

template <>
struct Codec<Uuid> {
  template <class Src>
  static Status decode(Src& src, Uuid& out) {
    if (src.kind() != Kind::String) return std::unexpected(src.invalid_type("a formatted UUID string"));
    auto parsed = Uuid::parse(src.string());
    src.advance();
    if (!parsed) return std::unexpected(src.error_after("UUID parsing failed: " + parsed.error()));
    out = *parsed;
    return {};
  }
};

template <>
struct Codec<json::Value> {
  template <class Src>
  static Status decode(Src& src, json::Value& out) {
    auto value = src.take_value();
    if (!value) return std::unexpected(std::move(value.error()));
    out = std::move(*value);
    return {};
  }
};

// Null and absent mean the same.
template <class T>
struct Codec<std::optional<T>> {
  template <class Src>
  static Status decode(Src& src, std::optional<T>& out) {
    if (src.kind() == Kind::Null) {
      out.reset();
      src.advance();
      return {};
    }
    return records::decode(src, out.emplace());
  }
};

template <class T, class A>
struct Codec<std::vector<T, A>> {
  template <class Src>
  static Status decode(Src& src, std::vector<T, A>& out) {
    if (src.kind() != Kind::Array) return std::unexpected(src.invalid_type("a sequence"));
    src.enter();
    out.clear();
    for (;;) {
      auto more = src.next_element();
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      if (auto element = records::decode(src, out.emplace_back()); !element) return element;
    }
  }
};

// A member given twice: the last one wins.
template <class T, class C, class A>
struct Codec<std::map<std::string, T, C, A>> {
  template <class Src>
  static Status decode(Src& src, std::map<std::string, T, C, A>& out) {
    if (src.kind() != Kind::Object) return std::unexpected(src.invalid_type("a map"));
    src.enter();
    out.clear();
    std::string_view key;
    for (;;) {
      auto more = src.next_key(key);
      if (!more) return std::unexpected(std::move(more.error()));
      if (!*more) return {};
      T value{};
      if (auto decoded = records::decode(src, value); !decoded) return decoded;
      out.insert_or_assign(std::string(key), std::move(value));
    }
  }
};

}  // namespace qel_base::records
