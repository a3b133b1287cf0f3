// Logins of every shape after every login switch, glued and with a blank,
// beside ordinary words (built-in account names, words that merely hold a
// login), in random orders, through the masks an answer's texts and the
// log lines take: every known login is its one pseudonym, every other word
// stays as written. A failure prints its seed and text, to be replayed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace {

using namespace qel_exec_core::anonymizer;

// Short, capitalised, with a dot, an underscore and a digit, a hyphen, Cyrillic.
const std::vector<std::string> kLogins = {"petrov", "Ivanov", "buh", "o.sidorova", "kassa_2", "petrov-a", "Бухгалтер"};

// Every switch a login follows, glued and with a blank.
const std::vector<std::string> kSwitches = {"-U", "-u", "-l", "/N", "/U", "/n", "-U ", "-u ", "-l ", "/N ",
                                            "--user=", "--username ", "--username=", "user=", "User ID="};

// What comes back as written: built-in names after the switches, words that
// hold a login, a login after a letter that is no switch. The sqlcmd line
// ends its command: a -U after it on the same one names that tool's login.
const std::vector<std::string> kOrdinary = {
    "-Upostgres",    "-uroot",   "/Nadmin",        "/N Администратор", "-l test", "--user=sa",   "/var/lib/postgres/data",
    "postgres[1234]: LOG", "test_3", "the admin passed", "petrovich",   "xpetrov",  "petrov2",     "-Upetrovich",
    "-Ubuhgalter",   "-lbuh2",   "sqlcmd -Sbuh.corp;", "-xpetrov",      "a-Upetrov", "Ivanovo",    "kassa_21",
};

const std::vector<std::string> kSeparators = {" ", "; ", "\n", "\t", ", ", " | "};

std::string upper_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

struct Case {
  std::string text;
  std::string expected;
};

// One text of `parts` random pieces, and what it must become.
Case make_case(std::mt19937& random) {
  const auto pick = [&random](const std::vector<std::string>& from) -> const std::string& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  Case out;
  const std::size_t parts = std::uniform_int_distribution<std::size_t>(1, 8)(random);
  for (std::size_t i = 0; i < parts; ++i) {
    if (i > 0) {
      const std::string& separator = pick(kSeparators);
      out.text += separator;
      out.expected += separator;
    }
    if (std::bernoulli_distribution(0.4)(random)) {
      const std::string& word = pick(kOrdinary);
      out.text += word;
      out.expected += word;
      continue;
    }
    const std::string& login = pick(kLogins);
    const std::string& switch_text = pick(kSwitches);
    const bool quoted = switch_text.back() == ' ' && std::bernoulli_distribution(0.2)(random);
    const std::string written = std::bernoulli_distribution(0.2)(random) ? upper_ascii(login) : login;
    const std::string quote = quoted ? "\"" : "";
    out.text += switch_text + quote + written + quote;
    out.expected += switch_text + quote + pseudonym::assign(MaskCategory::User, login) + quote;
  }
  return out;
}

std::vector<RemaskPair> login_pairs() {
  std::vector<RemaskPair> pairs;
  for (const std::string& login : kLogins) pairs.push_back({pseudonym::assign(MaskCategory::User, login), login});
  return pairs;
}

TEST(LoginSwitchProperty, EveryKnownLoginIsItsPseudonymAfterEverySwitchAndOtherWordsStay) {
  constexpr std::uint32_t kSeed = 119'001;
  constexpr int kCases = 3'000;
  const std::vector<RemaskPair> pairs = login_pairs();
  // An answer's texts: its second pass over every field.
  const std::optional<Remasker> answers = remasker::build(pairs, {}, remasker::kWholeWordBelow);
  ASSERT_TRUE(answers.has_value());
  const Remasker* answer_mask = &*answers;
  // The log lines: the profile's login and the logins answers hid.
  adapter_log_mask::AdapterLogMaskRegistry logs;
  logs.register_profile_values(nlohmann::json{{"onec_user", kLogins.front()}});
  logs.register_hidden_logins(pairs);
  for (int n = 0; n < kCases; ++n) {
    const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(n);
    std::mt19937 random(seed);
    const Case c = make_case(random);
    const std::string answered = apply_masks::mask_known_and_secrets(std::span(&answer_mask, 1), c.text);
    const std::string logged = logs.mask_line(c.text);
    if (answered == c.expected && logged == c.expected) continue;
    ADD_FAILURE() << "seed " << seed << "\n text:     " << c.text << "\n expected: " << c.expected
                  << "\n answer:   " << answered << "\n log:      " << logged;
    return;
  }
}

}  // namespace
