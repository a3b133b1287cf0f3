// The words a caller wrote in the clear. A tool that echoes a call's text
// hands it back with every value restored from a pseudonym remasked wherever
// it occurs, so a guess equal to that value comes back as the pseudonym: the
// more words beside a restored value, the more guesses. A word is a maximal
// run of letters and digits, in lower case; what the reverse unmasking
// restored is no word of the caller's.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

namespace qel_exec_core::anonymizer::clear_words {

using Words = std::unordered_set<std::string>;

// Past this many distinct words, or this many bytes of texts kept, a call
// is taken to have too many: counting on would cost memory, and no bound a
// caller meets comes near.
inline constexpr std::size_t kWordsSeen = 4096;
inline constexpr std::size_t kKeptBytes = std::size_t{1} << 20;

// What a value as it was sent holds, before any pseudonym in it is restored.
struct SentWords {
  Words words;  // of the texts nothing can be restored into
  // The texts that hold a pseudonym's shape where one may be restored, as
  // written; their words are known once the restored pseudonyms are.
  std::vector<std::string> restorable;
  std::size_t kept_bytes = 0;
  bool overflow = false;
};

// Adds the words of every string and member name of `value`, at any depth,
// as written and in their decoded readings (a tool may decode what it
// echoes). `restorable`: its strings (never its member names) are where the
// reverse unmasking restores pseudonyms.
void collect(const nlohmann::json& value, bool restorable, SentWords& into);

// The words of the call: the sent ones and those of its restorable texts
// outside the spans the reverse unmasking restored (the known pseudonyms
// are `restored`, found as it finds them); none when there are too many to
// count (see kWordsSeen) or a text could not be searched.
std::optional<Words> outside_restored(const SentWords& sent, const std::unordered_set<std::string>& restored);

// The words of the member names and enum values of a tool's input schema.
Words schema_words(const nlohmann::json& schema);

// Adds the words of one text.
void add_words(std::string_view text, Words& into);

}  // namespace qel_exec_core::anonymizer::clear_words
