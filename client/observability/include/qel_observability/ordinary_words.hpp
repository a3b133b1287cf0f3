// Whether a value read from free text can be an ordinary word: such a value
// hides only where a login stands, never in prose, where it would eat every
// later «unlimited», «не» or `show`. The Russian and English dictionaries
// are built into the program, so that every machine and process judges
// alike, and asked through Hunspell, so that inflected forms count.
#pragma once

#include <string_view>

namespace qel_observability::ordinary_words {

// Two or more words, each written with a capital («Кузнецов Олег»), as 1C
// writes a person's name.
bool is_full_name(std::string_view value);

// Whether each word of `value`, written in lower case, is a word of the
// Russian or the English dictionary and `value` is no full name:
// `unlimited`, `show`, «не», «Регламентное», `mark`. A name the dictionaries
// hold only capitalised («Мария», «Иванов»), a login of no dictionary
// (`zhukova`, `ivleva7`, `s.petrov`) and a value of no letter are none.
bool is_ordinary(std::string_view value);

}  // namespace qel_observability::ordinary_words
