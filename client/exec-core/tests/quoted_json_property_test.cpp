// JSON objects and arrays, Python dicts and JSON written inside a JSON
// string, with a member named by a password's or a token's word in random
// spellings and letter cases, its string holding escapes, blanks and
// quotes, beside members of other names: through the masks an answer's
// texts and the log lines take, once and again, the secret's string keeps
// its quotes around the placeholder, so that the text is exactly as written
// with the secret's content replaced (JSON stays JSON, masking again changes
// nothing), and no run of more than 3 of the secret's bytes is left. A
// failure prints its seed and text, to be replayed.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <qel_observability/log_mask.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/category.hpp"

namespace quoted_json {
namespace {

using namespace qel_exec_core::anonymizer;
using Json = nlohmann::json;

struct Key {
  std::string name;
  bool logs_know = false;  // one of the log mask's own names, in any case
};

const std::vector<Key> kKeys = {
    {"password", true}, {"passwd", true},       {"pwd", true},          {"pass"},
    {"secret", true},   {"client_secret", true}, {"token", true},       {"api_key", true},
    {"apikey", true},   {"access_token", true},  {"db_password"},       {"dbPassword"},
    {"Пароль", true},   {"userPassword"},        {"SECRET_KEY"},        {"refresh_token", true}};

// The other members, written as each form writes them; their bytes share
// no letter or digit with a secret's.
const std::vector<std::pair<std::string, std::string>> kOthers = {
    {"port", "5432"}, {"state", "\"ok\""}, {"list", "[1, 2]"}, {"note", "\"a b, c\""}, {"on", "true"}};

// A secret's characters: letters and digits no key, other member or
// placeholder holds, and the characters a string escapes or quotes.
constexpr std::string_view kDistinct = "jmqvzJMQVZ06789";
constexpr std::string_view kSpecial = " \"\\'!#:,{}";

enum class Form { Json, Array, Dict, Nested };

// A key in a random letter case: its ASCII letters lower, upper or as written.
std::string spelled(std::string name, std::mt19937& random) {
  const int spelling = std::uniform_int_distribution<int>(0, 2)(random);
  for (char& c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) continue;
    if (spelling == 0) c = static_cast<char>(std::tolower(byte));
    if (spelling == 1) c = static_cast<char>(std::toupper(byte));
  }
  return name;
}

std::string random_secret(std::mt19937& random) {
  const std::size_t length = std::uniform_int_distribution<std::size_t>(6, 20)(random);
  std::string secret;
  while (secret.size() < length) {
    const bool special = std::bernoulli_distribution(0.3)(random);
    const std::string_view from = special ? kSpecial : kDistinct;
    secret += from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  }
  // A distinct character at each end, so that a run of the secret is its own.
  secret.front() = kDistinct[0];
  secret.back() = kDistinct[1];
  return secret;
}

// A string as a Python dict writes it: single quotes, backslash escapes.
std::string single_quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

struct Case {
  std::string text;
  std::string secret_written;  // the secret's content as the text writes it
  bool json = false;
  bool logs_know = false;
};

Case make_case(std::mt19937& random) {
  const auto pick = [&random](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  const Key& key = kKeys[pick(kKeys.size())];
  const std::string name = spelled(key.name, random);
  const std::string secret = random_secret(random);
  const auto form = static_cast<Form>(pick(4));
  const std::string colon = std::bernoulli_distribution(0.5)(random) ? ": " : ":";
  const std::string comma = std::bernoulli_distribution(0.5)(random) ? ", " : ",";
  std::vector<std::string> members;
  const std::size_t others = pick(3) + 1;
  const std::size_t at = pick(others + 1);
  Case c;
  for (std::size_t i = 0; i <= others; ++i) {
    if (i == at) {
      if (form == Form::Dict) {
        members.push_back(single_quoted(name) + colon + single_quoted(secret));
        c.secret_written = single_quoted(secret).substr(1, single_quoted(secret).size() - 2);
      } else {
        members.push_back(Json(name).dump() + colon + Json(secret).dump());
        c.secret_written = Json(secret).dump().substr(1, Json(secret).dump().size() - 2);
      }
      continue;
    }
    const auto& [other, value] = kOthers[(i + at) % kOthers.size()];
    members.push_back((form == Form::Dict ? single_quoted(other) : Json(other).dump()) + colon + value);
  }
  std::string object = "{";
  for (std::size_t i = 0; i < members.size(); ++i) object += (i > 0 ? comma : "") + members[i];
  object += "}";
  switch (form) {
    case Form::Json: c.text = object; break;
    case Form::Array: c.text = "[1" + comma + object + comma + "\"x\"]"; break;
    case Form::Dict: c.text = object; break;
    case Form::Nested: {
      const std::string inner = Json(object).dump();
      c.text = "{\"log\"" + colon + inner + comma + "\"n\"" + colon + "1}";
      c.secret_written = Json(c.secret_written).dump().substr(1, Json(c.secret_written).dump().size() - 2);
      break;
    }
  }
  c.json = form != Form::Dict;
  c.logs_know = key.logs_know && form != Form::Nested;
  return c;
}

// The text with the secret's content replaced by `mark`.
std::string with_mark(const Case& c, std::string_view mark) {
  std::string out = c.text;
  const std::size_t at = out.find(c.secret_written);
  return out.replace(at, c.secret_written.size(), mark);
}

// A run of 4 of the secret's written bytes holding one of its distinct characters.
bool shows_secret(const Case& c, std::string_view masked) {
  const std::string& s = c.secret_written;
  for (std::size_t i = 0; i + 4 <= s.size(); ++i) {
    const std::string_view run = std::string_view(s).substr(i, 4);
    if (run.find_first_of(kDistinct) != std::string_view::npos && masked.find(run) != std::string_view::npos) return true;
  }
  return false;
}

// Why a mask's result fails the case, or nothing.
std::string fault(const Case& c, std::string_view mark, const std::string& once, const std::string& twice) {
  if (shows_secret(c, once)) return "a run of the secret is left";
  if (once != with_mark(c, mark)) return "not the text with the secret's content replaced";
  if (twice != once) return "masking again changed it";
  if (c.json && !Json::accept(once)) return "no longer JSON";
  return "";
}

TEST(QuotedJsonProperty, ASecretsStringKeepsItsQuotesAndTheTextStaysAsWrittenOnEveryMask) {
  constexpr std::uint32_t kSeed = 120'001;
  constexpr int kCases = 3'000;
  adapter_log_mask::AdapterLogMaskRegistry logs;
  for (int n = 0; n < kCases; ++n) {
    const std::uint32_t seed = kSeed + static_cast<std::uint32_t>(n);
    std::mt19937 random(seed);
    const Case c = make_case(random);
    struct Road {
      const char* name;
      std::string_view mark;
      std::function<std::string(std::string_view)> mask;
    };
    std::vector<Road> roads = {
        {"answer", kSecretReplacement, [](std::string_view t) { return apply_masks::mask_text(nullptr, t); }},
        {"log line", kSecretReplacement, [&logs](std::string_view t) { return logs.mask_line(t); }}};
    if (c.logs_know) {
      roads.push_back({"own log", "***", [](std::string_view t) { return qel_observability::log_mask::mask_message(t); }});
    }
    for (const Road& road : roads) {
      const std::string once = road.mask(c.text);
      const std::string twice = road.mask(once);
      const std::string why = fault(c, road.mark, once, twice);
      if (why.empty()) continue;
      ADD_FAILURE() << "seed " << seed << ", " << road.name << ": " << why << "\n text:   " << c.text
                    << "\n once:   " << once << "\n twice:  " << twice << "\n wanted: " << with_mark(c, road.mark);
      return;
    }
  }
}

}  // namespace
}  // namespace quoted_json
