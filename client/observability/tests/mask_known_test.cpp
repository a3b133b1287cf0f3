#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "qel_observability/log_mask.hpp"

namespace qel_observability::log_mask {
namespace {

using KV = std::vector<std::pair<std::string, std::string>>;

// A deterministic stand-in for the anonymizer: replaces each registered value
// in turn, and remembers every text it was asked about.
class FakeKnown {
 public:
  explicit FakeKnown(KV values) : values_(std::move(values)) {}

  KnownMask fn() {
    return [this](std::string_view text) {
      seen_.emplace_back(text);
      std::string out(text);
      for (const auto& [value, label] : values_) {
        for (std::size_t at = out.find(value); at != std::string::npos; at = out.find(value, at + label.size())) {
          out.replace(at, value.size(), label);
        }
      }
      return out;
    };
  }

  int calls_with(std::string_view text) const {
    int n = 0;
    for (const auto& s : seen_) n += s == text ? 1 : 0;
    return n;
  }
  bool saw_text_containing(std::string_view part) const {
    for (const auto& s : seen_) {
      if (s.find(part) != std::string::npos) return true;
    }
    return false;
  }

 private:
  KV values_;
  std::vector<std::string> seen_;
};

struct Case {
  const char* what;
  KV known;
  const char* input;
  const char* expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

class MaskText : public ::testing::TestWithParam<Case> {};

TEST_P(MaskText, Masks) {
  FakeKnown known(GetParam().known);
  EXPECT_EQ(mask_text(GetParam().input, known.fn()), GetParam().expected) << GetParam().input;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MaskText,
    ::testing::Values(
        Case{"known value replaced", KV{{"srv-01", "[HOST1]"}}, "cannot reach srv-01: timeout",
             "cannot reach [HOST1]: timeout"},
        Case{"altered key keeps its name", KV{{"pass", "[P]"}}, "password=hunter2 note pass", "password=*** note [P]"},
        Case{"masked form elsewhere is hidden", KV{{"pass", "[P]"}}, "password=x; again password",
             "password=***; again ***"},
        Case{"every occurrence restored", KV{{"pass", "[P]"}}, "password=1 password=2", "password=*** password=***"},
        Case{"key in a quoted string gives up", KV{{"pass", "[P]"}}, R"(msg "password=1" end)", "***"},
        Case{"key in a single-quoted string gives up", KV{{"pass", "[P]"}}, "'x password=1' y", "***"},
        Case{"apostrophe in a word starts no string", KV{{"pass", "[P]"}}, "it's password=1", "it's password=***"},
        Case{"json object key is fine", KV{{"pass", "[P]"}}, R"({"password": "x", "n": 1})",
             R"({"password": "***", "n": 1})"},
        Case{"pair with = inside a value gives up", KV{{"pass", "[P]"}}, "note=x:password=1", "***"},
        Case{"pairs inside an array are their own", KV{{"pass", "[P]"}}, "list=[password=1] x",
             "list=[password=***] x"},
        Case{"pairs inside an object are their own", KV{{"pass", "[P]"}}, "cfg={a=1 password=2}",
             "cfg={a=1 password=***}"},
        Case{"key masked to nothing gives up", KV{{"password", ""}}, "password=1", "***"},
        Case{"piecewise masking differs gives up", KV{{"word=1", "[W]"}, {"pass", "[P]"}}, "password=1 x", "***"},
        Case{"several masked forms", KV{{"pass", "[P]"}, {"token", "[T]"}},
             "password=1 token=2 note: password token", "password=*** token=*** note: *** ***"},
        Case{"secret key names are never hidden", KV{{"pwd", "token"}}, "pwd=1 token=2 see token",
             "pwd=*** token=*** see ***"},
        Case{"personal key renamed exposes nothing", KV{{"user", "[U]"}}, "dbuser=Иван Петров", "db[U]=***"}));

TEST(MaskTextIdentity, EqualsPatternMaskingOfPersonalMaskedText) {
  const KnownMask same = [](std::string_view t) { return std::string(t); };
  const std::vector<std::string> texts = {
      "", "user=Иван password=1", "ftp://ivan:pw@host/x", R"({"token": "a", "логин": "b"})",
      "C:\\Users\\ivan\\x /Nadm Bearer t a@b.ru",
  };
  for (const auto& text : texts) {
    const std::string personal = mask_pairs(text, is_personal_key);
    EXPECT_EQ(mask_text(text, same), mask_message(personal)) << text;
  }
}

TEST(MaskTextKnown, EmptyTextTakesWhatTheMaskingGivesForIt) {
  const KnownMask fill = [](std::string_view t) { return t.empty() ? std::string("password=1") : std::string(t); };
  EXPECT_EQ(mask_text("", fill), "password=***");
}

TEST(MaskTextKnown, AlteredKeyIsAskedAboutOnceWhileCollecting) {
  FakeKnown known(KV{{"pass", "[P]"}});
  EXPECT_EQ(mask_text("password=1, password=2; password=3", known.fn()), "password=***, password=***; password=***");
  EXPECT_EQ(known.calls_with("password"), 1);
}

TEST(MaskTextKnown, CredentialsAndPersonalValuesNeverReachTheMasking) {
  FakeKnown known(KV{});
  const std::string out = mask_text("ftp://ivan:pw@host/x user=Пётр Сидоров\nlogin: adm", known.fn());
  EXPECT_EQ(out, "ftp://***@host/x user=***\nlogin: ***");
  for (const char* part : {"ivan", "pw@", "Пётр", "adm"}) EXPECT_FALSE(known.saw_text_containing(part)) << part;
}

TEST(MaskTextKnown, FailureMarkerOfTheMaskingPassesThrough) {
  const KnownMask broken = [](std::string_view) { return std::string("[скрыто: не удалось замаскировать]"); };
  EXPECT_EQ(mask_text("anything", broken), "[скрыто: не удалось замаскировать]");
}

TEST(MaskTextKnown, TextThatIsNotUtf8IsHidden) {
  const KnownMask same = [](std::string_view t) { return std::string(t); };
  EXPECT_EQ(mask_text("a\xff password=1", same), "***");
}

}  // namespace
}  // namespace qel_observability::log_mask
