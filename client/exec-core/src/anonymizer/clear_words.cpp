/*
 * Gathers the lower-cased words of JSON values and, where pseudonyms may be restored, keeps texts
 * of a pseudonym's shape aside as packed codes. collect fills a SentWords first; outside_restored
 * is given the restored pseudonyms later and adds the words of the other shapes. The number of
 * words is bounded, and a set that may be incomplete is answered with nullopt, not with a partial
 * result. Schema texts are split by the same add_words, so both sides compare alike.
 */
#include "qel_exec_core/anonymizer/clear_words.hpp"

#include <charconv>

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::clear_words {

namespace {

namespace unicode = qel_base::unicode;
using nlohmann::json;

bool is_word_char(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }

// True from one word past kWordsSeen: exactly kWordsSeen words are still a complete set, while the
// extra one shows that later words may have been dropped.
bool full(const Words& words) { return words.size() > kWordsSeen; }

// The pattern's texts only: a category's short name, "_" and eight
// lower-case hex digits.
ShapeCode shape_code(std::string_view shape) {
  // Nine bytes are the "_" and the digits: "os_user_0000002a" has 16, so the cut is at 7. A
  // shorter text would wrap the subtraction around.
  const std::size_t cut = shape.size() - 9;
  const auto category = parse_alias_category(shape.substr(0, cut));
  std::uint32_t digits = 0;
  std::from_chars(shape.data() + cut + 1, shape.data() + shape.size(), digits, 16);
  // The category goes above the 32 bits of the digits: "os_user_0000002a", category 8, becomes
  // 0x80000002a.
  return (ShapeCode{static_cast<std::uint8_t>(category.value_or(MaskCategory::Secret))} << 32) | digits;
}

// Undoes shape_code. The cast to 32 bits drops the category, and the padding to eight digits
// brings back leading zeros, without which the text would not equal the restored pseudonym.
std::string shape_text(ShapeCode code) {
  const auto category = static_cast<MaskCategory>(code >> 32);
  return fmt::format("{}_{:08x}", short_name(category), static_cast<std::uint32_t>(code));
}

// The words of a pseudonym's shape that was not restored, but those of a
// known one inside it: the reverse unmasking searches an unknown match
// again from its second character. False when the text cannot be searched.
bool add_unrestored(std::string_view text, const std::unordered_set<std::string>& restored, Words& into) {
  // The text must not be empty. Skipping its first character keeps the whole shape from matching
  // itself: in "os_user_0000002a" the search can find "user_0000002a".
  auto matches = contour_reverse::PSEUDONYM_RE.get().find_all(text.substr(1));
  if (!matches) return false;
  std::size_t from = 0;
  for (const qel_base::regex::Match& match : *matches) {
    // Matches count from the second character, hence the 1 added to each offset: a match at 2
    // starts at 3 in the text, and "os_" before it goes to the words.
    const std::string_view inner = text.substr(1 + match.start, match.end - match.start);
    add_words(text.substr(from, 1 + match.start - from), into);
    // The inner match is at least one character shorter than the text, so the recursion ends.
    if (!restored.contains(std::string(inner)) && !add_unrestored(inner, restored, into)) return false;
    from = 1 + match.end;
  }
  add_words(text.substr(from), into);
  return true;
}

// The words outside the text's pseudonyms' shapes, which are kept aside.
void add_split(std::string_view text, SentWords& into) {
  auto matches = contour_reverse::PSEUDONYM_RE.get().find_all(text);
  if (!matches) {
    // A text that cannot be searched counts like one with too many words: outside_restored then
    // gives no set at all.
    into.overflow = true;
    return;
  }
  std::size_t from = 0;
  for (const qel_base::regex::Match& match : *matches) {
    add_words(text.substr(from, match.start - from), into.words);
    into.pseudonyms.insert(shape_code(text.substr(match.start, match.end - match.start)));
    from = match.end;
  }
  add_words(text.substr(from), into.words);
}

void add_text(std::string_view text, bool restorable, SentWords& into) {
  // Where nothing is restored, a pseudonym's shape is plain text and its parts become words like
  // any others.
  const auto add = [&](std::string_view read) {
    if (restorable) {
      add_split(read, into);
    } else {
      add_words(read, into.words);
    }
  };
  add(text);
  // A tool may decode what it echoes; a reading holds the restored
  // pseudonyms too, where they stood unescaped.
  for (const remasker::Reading& reading : remasker::decoded_readings(text)) add(reading.text);
  // add_words stops without a sign when the set is full, so the overflow is noted here, after the
  // text and its readings.
  into.overflow = into.overflow || full(into.words);
}

}  // namespace

void add_words(std::string_view text, Words& into) {
  std::size_t start = 0;
  bool in_word = false;
  for (std::size_t at = 0; at <= text.size();) {
    const unicode::Decoded decoded =
        at < text.size() ? unicode::decode_at(text, at) : unicode::Decoded{unicode::kReplacement, 1, false};
    const bool letter = at < text.size() && decoded.valid && is_word_char(decoded.code_point);
    if (letter && !in_word) start = at;
    if (!letter && in_word) {
      if (full(into)) return;
      into.insert(unicode::to_lower(text.substr(start, at - start)));
    }
    in_word = letter;
    at += decoded.length;
  }
}

// Stops at the first overflow, since the set is then of no use to outside_restored. Member names
// are passed as not restorable, whatever the flag says of the values.
void collect(const json& value, bool restorable, SentWords& into) {
  // Iterative: the sender chooses the depth.
  std::vector<const json*> pending{&value};
  while (!pending.empty() && !into.overflow) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      add_text(next->get_ref<const std::string&>(), restorable, into);
    } else if (next->is_object()) {
      for (auto it = next->begin(); it != next->end(); ++it) {
        add_text(it.key(), false, into);
        pending.push_back(&*it);
      }
    } else if (next->is_array()) {
      for (const json& element : *next) pending.push_back(&element);
    }
  }
}

// Looks at string values only, as collect sets shapes aside in values and not in member names. A
// text the engine gives up on counts as one that may hold a pseudonym.
bool may_restore(const json& value) {
  std::vector<const json*> pending{&value};
  while (!pending.empty()) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_string()) {
      auto matches = contour_reverse::PSEUDONYM_RE.get().find_all(next->get_ref<const std::string&>());
      if (!matches || !matches->empty()) return true;
    } else if (next->is_object() || next->is_array()) {
      for (const json& member : *next) pending.push_back(&member);
    }
  }
  return false;
}

std::optional<Words> outside_restored(const SentWords& sent, const std::unordered_set<std::string>& restored) {
  if (sent.overflow) return std::nullopt;
  // A copy, so that the same SentWords can be asked again with another restored set.
  Words words = sent.words;
  for (const ShapeCode code : sent.pseudonyms) {
    const std::string pseudonym = shape_text(code);
    if (restored.contains(pseudonym)) continue;
    if (!add_unrestored(pseudonym, restored, words)) return std::nullopt;
    if (full(words)) return std::nullopt;
  }
  return words;
}

// Every object and array is descended into, not only the known schema keywords, so properties and
// enums under "items" or a combinator are reached as well. Enum values that are not strings are
// passed over.
void for_each_schema_text(const json& schema, const std::function<void(const std::string& text, bool is_enum)>& each) {
  // Iterative: a server's schema may nest deep.
  std::vector<const json*> pending{&schema};
  while (!pending.empty()) {
    const json* next = pending.back();
    pending.pop_back();
    if (next->is_object()) {
      if (const auto properties = next->find("properties"); properties != next->end() && properties->is_object()) {
        for (auto it = properties->begin(); it != properties->end(); ++it) each(it.key(), false);
      }
      if (const auto values = next->find("enum"); values != next->end() && values->is_array()) {
        for (const json& value : *values) {
          if (value.is_string()) each(value.get_ref<const std::string&>(), true);
        }
      }
    }
    if (next->is_structured()) {
      for (const json& member : *next) pending.push_back(&member);
    }
  }
}

Words schema_words(const json& schema) {
  Words words;
  for_each_schema_text(schema, [&words](const std::string& text, bool) { add_words(text, words); });
  return words;
}

}  // namespace qel_exec_core::anonymizer::clear_words
