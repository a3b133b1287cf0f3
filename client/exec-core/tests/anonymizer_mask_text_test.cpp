#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using apply_masks::Span;

Remasker remasker_of(const std::vector<RemaskPair>& pairs) { return *remasker::build(pairs, {}, 3); }

TEST(FindSpans, RunsThePatternsInTheirOrder) {
  const std::string text = "ИНН 7707083893, mail ivan@example.com";
  const auto spans = apply_masks::find_spans(text, false);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].category, MaskCategory::Email);
  EXPECT_EQ(text.substr(spans[0].start, spans[0].end - spans[0].start), "ivan@example.com");
  EXPECT_EQ(spans[1].category, MaskCategory::Inn);
  EXPECT_EQ(text.substr(spans[1].start, spans[1].end - spans[1].start), "7707083893");
}

TEST(FindSpans, SkipsSecretsAlreadyWrittenAsStars) {
  struct Case {
    std::string text;
    bool skipped;
  };
  const std::vector<Case> cases = {
      {"password=***", true},   {"password = '***'", true},   {"password: \"***\"", true},
      {"password=****", false}, {"password=hunter22", false},
  };
  for (const Case& c : cases) {
    const auto all = apply_masks::find_spans(c.text, false);
    ASSERT_EQ(all.size(), 1u) << c.text;
    EXPECT_EQ(all[0].category, MaskCategory::Secret);
    EXPECT_EQ(apply_masks::find_spans(c.text, true).empty(), c.skipped) << c.text;
  }
}

TEST(SelectSpans, KeepsTheEarliestAndOfEqualStartsTheLongest) {
  const std::vector<Span> spans = {
      {5, 9, MaskCategory::Inn},     {0, 3, MaskCategory::Email},   {5, 12, MaskCategory::Secret},
      {10, 14, MaskCategory::Phone}, {12, 13, MaskCategory::Snils}, {0, 3, MaskCategory::Host},
  };
  EXPECT_EQ(
      apply_masks::select_spans(spans),
      (std::vector<Span>{{0, 3, MaskCategory::Email}, {5, 12, MaskCategory::Secret}, {12, 13, MaskCategory::Snils}}));
}

TEST(MaskText, ReplacesPatternSpansWithoutRecordingThem) {
  EXPECT_EQ(apply_masks::mask_text(nullptr, "mail ivan@example.com now"),
            "mail " + pseudonym::assign(MaskCategory::Email, "ivan@example.com") + " now");
  EXPECT_EQ(apply_masks::mask_text(nullptr, "login with password=hunter22 ok"), "login with password=[скрыто: секрет] ok");
  EXPECT_EQ(apply_masks::mask_text(nullptr, "password=*** stays"), "password=*** stays");
  EXPECT_EQ(apply_masks::mask_text(nullptr, "nothing here"), "nothing here");
}

// A string's content that also reads as a phone or an address is the
// secret's: hidden, its quotes kept, never a pseudonym of another kind.
TEST(MaskText, ASecretsStringThatReadsAsAPhoneOrAnAddressIsHidden) {
  EXPECT_EQ(apply_masks::mask_text(nullptr, R"({"password": "+7 900 123-45-67", "pwd": "ivan@example.com"})"),
            R"({"password": "[скрыто: секрет]", "pwd": "[скрыто: секрет]"})");
}

TEST(MaskText, KnownValuesComeFirstAndAnEarlierReplacementCoversAnOverlap) {
  const Remasker known = remasker_of({{"host_0000000a", "Corp pa"}, {"host_0000000b", "srv-01"}});
  EXPECT_EQ(apply_masks::mask_text(&known, "SRV-01 down"), "host_0000000b down");
  // The known value in the key and the secret's value after it are both replaced.
  EXPECT_EQ(apply_masks::mask_text(&known, "Corp pa_password=hunter22 end"), "host_0000000a_password=[скрыто: секрет] end");
  // A secret that starts first swallows a known value inside it.
  EXPECT_EQ(apply_masks::mask_text(&known, "password=srv-01x end"), "password=[скрыто: секрет] end");
}

TEST(MaskText, AProtectedPseudonymShieldsWhatItCovers) {
  const Remasker known = remasker_of({{"user_0a1b2c3d", "Ivanov"}, {"host_11223344", "user"}});
  EXPECT_EQ(apply_masks::mask_text(&known, "by user_0a1b2c3d"), "by user_0a1b2c3d");
}

TEST(MaskText, AFailedRemaskerHidesTheWholeText) {
  const Remasker failed({}, std::nullopt);
  EXPECT_EQ(apply_masks::mask_text(&failed, "anything at all"), "[скрыто: не удалось замаскировать]");
  EXPECT_EQ(apply_masks::mask_text(&failed, ""), "[скрыто: не удалось замаскировать]");
}

}  // namespace

namespace {

using namespace qel_exec_core::anonymizer;
using apply_masks::Span;

std::vector<std::pair<std::string, MaskCategory>> spans_of(const std::string& text) {
  std::vector<std::pair<std::string, MaskCategory>> out;
  for (const Span& span : apply_masks::select_spans(apply_masks::find_spans(text, false))) {
    out.emplace_back(text.substr(span.start, span.end - span.start), span.category);
  }
  return out;
}

TEST(FindSpans, FindAddressesHomeFoldersOnecUsersAndUnicodeEmails) {
  using P = std::pair<std::string, MaskCategory>;
  EXPECT_EQ(spans_of("с 10.0.0.5:1541 и [fe80::1c:5]:1541, ::1 и ::ffff:10.1.2.3."),
            (std::vector<P>{{"10.0.0.5", MaskCategory::Ip},
                            {"fe80::1c:5", MaskCategory::Ip},
                            {"::1", MaskCategory::Ip},
                            {"::ffff:10.1.2.3", MaskCategory::Ip}}));
  EXPECT_EQ(spans_of("адрес:fd12::15 готов"), (std::vector<P>{{"fd12::15", MaskCategory::Ip}}));
  EXPECT_EQ(spans_of("C:\\Users\\Иван Петров\\AppData и /home/s.petrov/.1cv8"),
            (std::vector<P>{{"Иван Петров", MaskCategory::OsUser}, {"s.petrov", MaskCategory::OsUser}}));
  EXPECT_EQ(spans_of("1cv8 /N\"Иванова О.В.\" /Nkassir /N  buh.petrov /N /P x"),
            (std::vector<P>{{"Иванова О.В.", MaskCategory::User},
                            {"kassir", MaskCategory::User},
                            {"buh.petrov", MaskCategory::User},
                            {"x", MaskCategory::Secret}}));
  EXPECT_EQ(spans_of("пишите на сидорова@почта.рф или ivan@example.com"),
            (std::vector<P>{{"сидорова@почта.рф", MaskCategory::Email}, {"ivan@example.com", MaskCategory::Email}}));
}

// The accounts every installation has are no one's login: their names stay
// wherever the login rules stand, the passwords beside them are hidden.
TEST(FindSpans, BuiltInAccountsAreNoLogins) {
  using P = std::pair<std::string, MaskCategory>;
  EXPECT_EQ(spans_of("/Nadmin /N \"Администратор\" /N USR1CV8 /home/postgres/x C:\\Users\\Administrator\\y "
                     "postgresql://postgres:Pw-42x@db/erp"),
            (std::vector<P>{{"Pw-42x", MaskCategory::Secret}}));
}

TEST(FindSpans, LeaveVersionsTimesAndScopedNamesAlone) {
  for (const std::string text :
       {"платформа 8.3.24.1548", "1.2.3.4.5", "v10.0.0.5", "12:30:45", "Module::Function", "std::vector<int>",
        "00:1A:2B:3C:4D:5E", "a 300.1.1.1 b", "C:\\Program Files\\1cv8", "/n user"}) {
    EXPECT_TRUE(spans_of(text).empty()) << text;
  }
}

TEST(FindSpans, WhatASearchGaveUpOnIsASecret) {
  // Not UTF-8: every search gives up, and nothing of it may become a mapping row.
  const std::string text = "ivan@example.ru \xff";
  const auto spans = apply_masks::select_spans(apply_masks::find_spans(text, false));
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].start, 0u);
  EXPECT_EQ(spans[0].end, text.size());
  EXPECT_EQ(spans[0].category, MaskCategory::Secret);
}

}  // namespace

namespace {

// A secret's span wins over every other category's span it overlaps, one
// that starts before it too: no part of a secret is another value's.
TEST(SelectSpans, ASecretsSpanWinsOverEveryOtherSpanItOverlaps) {
  using qel_exec_core::anonymizer::MaskCategory;
  using qel_exec_core::anonymizer::apply_masks::Span;
  const std::vector<Span> spans = {{0, 20, MaskCategory::Email}, {5, 30, MaskCategory::Secret},
                                   {25, 28, MaskCategory::Phone}, {31, 40, MaskCategory::Inn},
                                   {35, 38, MaskCategory::Secret}, {41, 50, MaskCategory::Email},
                                   {41, 45, MaskCategory::Secret}, {52, 60, MaskCategory::Ip}};
  EXPECT_EQ(qel_exec_core::anonymizer::apply_masks::select_spans(spans),
            (std::vector<Span>{{5, 30, MaskCategory::Secret}, {35, 38, MaskCategory::Secret},
                               {41, 45, MaskCategory::Secret}, {52, 60, MaskCategory::Ip}}));
}

}  // namespace
