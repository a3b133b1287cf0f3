// The words a caller wrote in the clear. A tool that echoes a call's text
// hands it back with every value restored from a pseudonym remasked wherever
// it occurs, so a guess equal to that value comes back as the pseudonym: the
// more words beside a restored value, the more guesses. A word is a maximal
// run of letters and digits, in lower case; what the reverse unmasking
// restored is no word of the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_core::anonymizer::clear_words {

using Words = std::unordered_set<std::string>;

// Past this many distinct words a call is taken to have too many: counting
// on would cost memory, and no bound a caller meets comes near. Pseudonyms'
// shapes have no such bound: those that were restored are no words at all,
// however many a call carries.
inline constexpr std::size_t kWordsSeen = 4096;

// A pseudonym's shape in eight bytes, its category's code above its digits:
// what the arguments may hold of them (16 MiB of shapes) stays a few tens
// of megabytes at most, where their texts would take several times that.
using ShapeCode = std::uint64_t;

// What a value as it was sent holds, before any pseudonym in it is restored.
// Where one may be restored, a text's words are those outside the texts of
// a pseudonym's shape, and those texts are kept aside: their words count
// once it is known which of them were restored.
struct SentWords {
  Words words;
  std::unordered_set<ShapeCode> pseudonyms;
  bool overflow = false;  // too many words, or a text that could not be searched
};

// Adds the words of every string and member name of `value`, at any depth,
// as written and in their decoded readings (a tool may decode what it
// echoes). `restorable`: its strings (never its member names) are where the
// reverse unmasking restores pseudonyms.
void collect(const nlohmann::json& value, bool restorable, SentWords& into);

// Whether a string of `value`, at any depth, holds a pseudonym's shape (or
// cannot be searched): else nothing can be restored into it.
bool may_restore(const nlohmann::json& value);

// The words of the call: the sent ones and those of the pseudonyms' shapes
// outside what the reverse unmasking restored (the known pseudonyms are
// `restored`, found as it finds them); none when there are too many to
// count (see kWordsSeen) or a text could not be searched.
std::optional<Words> outside_restored(const SentWords& sent, const std::unordered_set<std::string>& restored);

// Hands `each` every member name (`is_enum` false) and string enum value
// (true) of a tool's input schema, at any depth, in the order they stand.
void for_each_schema_text(const nlohmann::json& schema,
                          const std::function<void(const std::string& text, bool is_enum)>& each);

// The words of the member names and enum values of a tool's input schema.
Words schema_words(const nlohmann::json& schema);

// Adds the words of one text.
void add_words(std::string_view text, Words& into);

}  // namespace qel_exec_core::anonymizer::clear_words
