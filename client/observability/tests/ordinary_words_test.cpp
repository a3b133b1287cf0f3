#include "qel_observability/ordinary_words.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qel_observability::ordinary_words {
namespace {

TEST(OrdinaryWords, DictionaryWordsInAnyFormAreOrdinaryAndNamesAndLoginsAreNot) {
  // Inflected forms count: «Регламентное», «кузнецов» ("of blacksmiths"), `requests`.
  const std::vector<std::string> ordinary = {"unlimited", "enabled", "show",   "requests", "не",   "Регламентное",
                                             "window",    "font",    "mark",   "backup",   "кузнецов", "Unlimited",
                                             "ENABLED",   "определен", "feature enabled"};
  for (const std::string& word : ordinary) EXPECT_TRUE(is_ordinary(word)) << word;
  // Names the dictionaries hold only capitalised, logins of no dictionary,
  // full names and values of no letter.
  const std::vector<std::string> not_ordinary = {"Мария",   "Смирнова", "Иванов",         "zhukova", "ivleva7",
                                                 "s.petrov", "petrov",  "Кузнецов Олег",  "Иванов Иван Иванович",
                                                 "Window Manager", "1000", "", "mark zhukova"};
  for (const std::string& word : not_ordinary) EXPECT_FALSE(is_ordinary(word)) << word;
}

TEST(OrdinaryWords, AFullNameIsTwoOrMoreWordsEachWithACapital) {
  for (const std::string name : {"Кузнецов Олег", "Иванов Иван Иванович", "Smith John"}) {
    EXPECT_TRUE(is_full_name(name)) << name;
  }
  for (const std::string value : {"Кузнецов", "Кузнецов олег", "quota unlimited", "petrov"}) {
    EXPECT_FALSE(is_full_name(value)) << value;
  }
}

}  // namespace
}  // namespace qel_observability::ordinary_words
