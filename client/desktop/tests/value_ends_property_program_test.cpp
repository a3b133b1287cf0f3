// Each hiding row of the secret forms tables alone on a line, through the
// built program, with a random secret of its shape holding random
// characters of )]}.,;:'"@ (a ";" and the closer of the bracket or quote
// opened before the key among them, each followed by a letter or a digit),
// random words around it and a random bracket or quote opened before the
// key or none: a scripted server answers the lines
// in its success, an isError result and a JSON-RPC error and writes them on
// its error stream, and the user types them. On every road, in both logs
// too, each line shows no character of its secret and every other character
// as written. A failure prints the seed its case was drawn with
// (QEL_PROPERTY_SEED replays another).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <random>

#include "road_texts.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::value_ends_property {
namespace {

using Json = nlohmann::json;
using Random = std::mt19937;
using qel_base::regex::Regex;

constexpr std::string_view kAlnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view kSpecials = ")]}.,;:'\"@";
constexpr std::string_view kOpeners = "([{";
constexpr std::string_view kClosers = ")]}";
const std::vector<std::string> kWords = {"retry", "done", "ok", "connection", "refused", "шаг",
                                         "at", "12:00:01", "5432", "2024-05-21", "—", "[2]", "(3)"};
constexpr int kRounds = 3;

std::size_t pick(Random& random, std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); }

// A row whose secret is glued to a token's own letters (ghp_{s}, {s}-us12,
// eyJ{s}.eyJ{s}) or to another secret is a token's shape, of letters and
// digits; a flag glued to it (-p{s}, /P{s}) is none.
bool token_shaped(const std::string& line) {
  const auto tokenish = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '.' || c == '-'; };
  for (std::size_t at = line.find("{s}"); at != std::string::npos; at = line.find("{s}", at + 3)) {
    const std::size_t word = line.find_last_of(" =:\"'<>(", at == 0 ? 0 : at - 1);
    const std::size_t word_start = at == 0 || word == std::string::npos ? 0 : word + 1;
    const bool flag = at == word_start + 2 && (line[word_start] == '-' || line[word_start] == '/');
    const bool glued = (at > word_start && tokenish(line[at - 1])) || (at + 3 < line.size() && tokenish(line[at + 3]));
    const bool twice = line.find("{s}", at + 3) < std::min(line.find(' ', at), line.size());
    if ((glued && !flag) || twice) return true;
  }
  return false;
}

// The characters of )]}.,;:'"@ a secret of the row's shape may hold: none
// its line quotes with, stands right beside the secret with or its line
// opened before it and left open, no "@" after a login's "/" (the
// database's mark), none of a cookie's separators, no quote where the
// secret stands twice (one quote would pair with the other); the closer of
// the case's own opener may stand in it.
std::string allowed_specials(const FormRow& row) {
  const std::string& line = row.line;
  if (token_shaped(line)) return "";
  std::string excluded;
  for (const char c : line) {
    if (c == '\'' || c == '"') excluded += c;
  }
  if (row.source == "cookie header") excluded += "\"',;";
  if (line.find("{s}") != line.rfind("{s}")) excluded += "'\"";
  const std::size_t first = line.find("{s}");
  for (std::size_t at = first; at != std::string::npos; at = line.find("{s}", at + 3)) {
    if (at > 0) excluded += line[at - 1];
    if (at > 0 && line[at - 1] == '/') excluded += '@';
    if (at + 3 < line.size()) excluded += line[at + 3];
  }
  std::array<int, 3> open{};
  for (std::size_t i = 0; i < std::min(first, line.size()); ++i) {
    if (const std::size_t k = kOpeners.find(line[i]); k != std::string_view::npos) ++open[k];
    if (const std::size_t k = kClosers.find(line[i]); k != std::string_view::npos && open[k] > 0) --open[k];
  }
  for (std::size_t k = 0; k < 3; ++k) {
    if (open[k] > 0) excluded += kClosers[k];
  }
  std::string allowed;
  for (const char c : kSpecials) {
    if (excluded.find(c) == std::string::npos) allowed += c;
  }
  return allowed;
}

// 12 to 20 characters, the first and last a letter or digit, about a third
// of the others drawn from `specials`; a ";" and `closer` (which would end
// the value before a blank or another closer) each before a letter or digit.
std::string drawn_secret(Random& random, const std::string& specials, char closer) {
  const std::size_t length = std::uniform_int_distribution<std::size_t>(12, 20)(random);
  std::string secret(1, kAlnum[pick(random, kAlnum.size())]);
  for (std::size_t i = 1; i + 1 < length; ++i) {
    const char last = secret.back();
    const bool bound = last == ';' || (closer != '\0' && last == closer);
    const bool special = !bound && !specials.empty() && std::bernoulli_distribution(0.35)(random);
    secret += special ? specials[pick(random, specials.size())] : kAlnum[pick(random, kAlnum.size())];
  }
  return secret + kAlnum[pick(random, kAlnum.size())];
}

std::string words(Random& random) {
  std::string out;
  for (std::size_t n = pick(random, 4); n > 0; --n) out += kWords[pick(random, kWords.size())] + " ";
  return out;
}

struct Case {
  std::uint32_t seed = 0;
  std::string text;
  std::string secret;
  std::string shape;
};

// The case of `row` drawn with `seed`, its line opened by `tag`.
Case make_case(const FormRow& row, std::uint32_t seed, const std::string& tag) {
  Random random(seed);
  // A cookie line may be hidden to its end: nothing follows it.
  const bool to_end = row.source == "cookie header";
  std::string openers = to_end ? "" : "([{";
  for (const char quote : {'\'', '"'}) {
    if (!to_end && row.line.find(quote) == std::string::npos) openers += quote;
  }
  const std::size_t choice = pick(random, openers.size() + 1);
  const std::string opener = choice < openers.size() ? std::string(1, openers[choice]) : "";
  const std::size_t bracket = opener.empty() ? std::string::npos : kOpeners.find(opener[0]);
  const std::string closer = opener.empty() ? "" : bracket != std::string_view::npos ? std::string(1, kClosers[bracket]) : opener;
  Case c;
  c.seed = seed;
  const char closing = closer.empty() ? '\0' : closer[0];
  std::string specials = allowed_specials(row);
  if (closing != '\0' && specials.find(closing) == std::string::npos && !specials.empty() &&
      row.line.find(closing) == std::string::npos) {
    specials += closing;
  }
  c.secret = drawn_secret(random, specials, closing);
  const std::string head = tag + " " + words(random) + opener;
  const std::string tail = to_end ? "" : closer + (pick(random, 2) == 0 ? "" : " " + words(random) + "ok");
  c.text = head + written_row(row.line, c.secret) + tail;
  c.shape = "^" + Regex::escape(head) + row_pattern(row.line) + Regex::escape(tail) + "$";
  if (to_end) {
    const std::string header = row.line.substr(0, row.line.find(": ") + 2);
    c.shape = "(?:" + c.shape + "|^" + Regex::escape(head + header) + R"((?:\[скрыто: секрет\]|\*\*\*)$))";
  }
  return c;
}

std::vector<Case> cases(std::uint32_t base) {
  std::vector<FormRow> rows;
  for (const char* table : {"password-forms.tsv", "tool-forms.tsv"}) {
    for (FormRow& row : form_rows(table)) {
      if (row.hide && row.line.find('\t') == std::string::npos) rows.push_back(std::move(row));
    }
  }
  std::vector<Case> out;
  for (int round = 0; round < kRounds; ++round) {
    for (const FormRow& row : rows) {
      const auto n = static_cast<std::uint32_t>(out.size());
      out.push_back(make_case(row, base + n, fmt::format("vp{}", n)));
    }
  }
  return out;
}

std::string joined(const std::vector<Case>& all) {
  std::string text;
  for (const Case& c : all) text += c.text + "\n";
  return text;
}

constexpr std::string_view kDone = "ERROR: value-ends-property-done";

Json script(const std::vector<Case>& all) {
  const std::string text = joined(all);
  Json before = Json::array();
  for (const Case& c : all) before.push_back({{"stderr", c.text}});
  before.push_back({{"stderr", std::string(kDone)}});
  return {{"extra_tools", Json::array({noted_tool("cases"), noted_tool("cases_fails"), noted_tool("cases_rpc")})},
          {"tools",
           {{"cases", {{"structured", {{"note", text}, {"plain", text}}}, {"before", before}}},
            {"cases_fails", {{"tool_error", text}}},
            {"cases_rpc", {{"error", {{"code", -32000}, {"message", text}}}}}}}};
}

// A line that came back for `c`: its shape whole and no run of its secret.
void expect_case(const Case& c, const std::string& back, const std::string& where) {
  const auto shape = Regex::compile(c.shape);
  ASSERT_TRUE(shape.has_value()) << c.shape;
  const auto shaped = shape->find(back);
  if (shaped && *shaped && bare(back).find(c.secret) == std::string::npos) return;
  ADD_FAILURE() << where << ", seed " << c.seed << "\n text: " << c.text << "\n back: " << back;
}

void expect_lines(const std::vector<Case>& all, const std::string& text, const std::string& where) {
  const std::vector<std::string> back = lines_of(text);
  ASSERT_EQ(back.size(), all.size()) << where << ": " << text.substr(0, 2000);
  for (std::size_t k = 0; k < all.size(); ++k) expect_case(all[k], back[k], where);
}

// The relayed error-stream lines by their case's tag (its first word): the
// daily file's messages and the error stream's text after the relay's
// target.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> relayed(const std::string& daily,
                                                                                  const std::string& errors) {
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
  const auto take = [&](const std::string& message, const char* where) {
    if (message.starts_with("vp")) out[message.substr(0, message.find(' '))].emplace_back(where, message);
  };
  for (const std::string& line : lines_of(daily)) {
    const Json record = Json::parse(line, nullptr, false);
    if (record.is_object() && record.value("target", "") == "mcp.subprocess") take(record["fields"].value("message", ""), "daily file");
  }
  const std::string target = " mcp.subprocess: ";
  for (const std::string& line : lines_of(errors)) {
    if (const std::size_t at = line.find(target); at != std::string::npos) take(line.substr(at + target.size()), "error stream");
  }
  return out;
}

class ValueEndsPropertyProgramTest : public SessionProgram {
 protected:
  Json call(const std::string& tool_name) {
    return answer_to(service_, 0, tool_call_envelope(fmt::format("c-{}", ++calls_), "1c-rac", tool_name, Json::object()));
  }

  int calls_ = 0;
};

TEST_F(ValueEndsPropertyProgramTest, EveryRowsSecretOfItsShapeIsHiddenWholeAndEveryOtherCharacterStays) {
  const std::uint32_t base = property_seed(70'117);
  SCOPED_TRACE(fmt::format("QEL_PROPERTY_SEED={}", base));
  const std::vector<Case> all = cases(base);
  ASSERT_GT(all.size(), 200u);
  ASSERT_NO_FATAL_FAILURE(launch(script(all)));
  join_session([] { return Json{{"server_os", "linux"}, {"cluster_id", "cl-1"}, {"cluster_address", "srv-1c"}}; });
  const Json answer = call("cases");
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 500);
  for (const char* member : {"note", "plain"}) expect_lines(all, answer["payload"]["result"].value(member, ""), member);
  for (const auto& [road, tool_name] : {std::pair{"isError", "cases_fails"}, std::pair{"JSON-RPC", "cases_rpc"}}) {
    const Json failed = call(tool_name);
    ASSERT_EQ(failed.value("type", ""), "tool_error") << failed.dump().substr(0, 500);
    expect_lines(all, failed["payload"].value("human_message", ""), road);
  }
  expect_lines(all, user_message_sent(random_uuid(), joined(all), 0), "user's message");
  EXPECT_TRUE(wait_for_log(kDone, 1, std::chrono::seconds(20)));
  stop();
  const auto lines = relayed(log_text(), stderr_text());
  for (std::size_t k = 0; k < all.size(); ++k) {
    const auto found = lines.find(fmt::format("vp{}", k));
    ASSERT_NE(found, lines.end()) << all[k].text << " was never relayed";
    EXPECT_EQ(found->second.size(), 2u) << all[k].text;
    for (const auto& [where, back] : found->second) expect_case(all[k], back, where);
  }
}

}  // namespace
}  // namespace qel_desktop::testing::value_ends_property
