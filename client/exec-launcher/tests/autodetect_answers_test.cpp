// Reading probe answers and earlier phases' results.
#include <gtest/gtest.h>

#include "qel_exec_launcher/autodetect/phases/answers.hpp"

namespace qel_exec_launcher::autodetect::phases {
namespace {

TEST(AutodetectAnswers, EarlierFieldOfAFinishedPhase) {
  Outcomes results;
  // The parts of an outcome are the phase id, its status, the fields it found and the aliases of
  // the secrets it stored.
  results[PhaseId::T1] = PhaseOutcome{PhaseId::T1, PhaseStatus::ok(), {{"cluster_id", "c1"}}, {}};
  EXPECT_EQ(earlier_field(results, PhaseId::T1, "cluster_id"), Json("c1"));
  // A missing field, a phase with no result and an empty result set all read as nullopt, so a
  // caller need not look the phase up first.
  EXPECT_EQ(earlier_field(results, PhaseId::T1, "missing"), std::nullopt);
  EXPECT_EQ(earlier_field(results, PhaseId::T3, "os_type"), std::nullopt);
  EXPECT_EQ(earlier_field({}, PhaseId::T1, "cluster_id"), std::nullopt);
}

TEST(AutodetectAnswers, CopyStringFieldTakesOnlyNonEmptyTexts) {
  const Json answer{{"text", " spaced "}, {"empty", ""}, {"number", 5}};
  // The key is filled beforehand, so a refused copy shows as an unchanged value and not merely as
  // a missing key.
  Fields fields{{"kept", "before"}};
  copy_string_field(fields, "kept", answer, "empty");
  copy_string_field(fields, "kept", answer, "number");
  copy_string_field(fields, "kept", Json::array(), "text");
  EXPECT_EQ(fields.at("kept"), "before");
  copy_string_field(fields, "kept", answer, "text");
  EXPECT_EQ(fields.at("kept"), " spaced ") << "copied unchanged, not trimmed";
}

TEST(AutodetectAnswers, EntriesOfAnEventLogList) {
  // A blank or numeric path drops its entry, while a blank infobase_id only leaves the id unset.
  // Both texts are trimmed, so " B1 " becomes "B1".
  const Json listed = Json::array({
      {{"path", "   "}},
      {{"path", 7}},
      {{"path", "  /srv/a/1Cv8Log  "}, {"infobase_id", "  "}},
      {{"path", "/srv/b"}, {"infobase_id", " B1 "}},
      "not an object",
  });
  EXPECT_EQ(collect_entries(listed),
            (std::vector<EventlogEntry>{{"/srv/a/1Cv8Log", std::nullopt}, {"/srv/b", "B1"}}));
  EXPECT_TRUE(collect_entries(Json{{"path", "/x"}}).empty()) << "not an array";
}

TEST(AutodetectAnswers, EntryForInfobase) {
  const std::vector<EventlogEntry> two{{"/logs/abc", "ABC"}, {"/logs/def", "def"}};
  const std::vector<EventlogEntry> one{{"/logs/only", std::nullopt}};
  const Json abc{{"id", "  abc  "}};
  const Json unknown{{"id", "xyz"}};
  const Json no_id{{"name", "buh"}};
  struct Case {
    const char* name;
    // The table refers to the vectors and JSON values above without copying them, so they must
    // outlive the loop.
    const std::vector<EventlogEntry>& entries;
    const Json* infobase;
    EntryChoice expected;
  };
  const std::vector<EventlogEntry> none;
  // A lone entry is chosen without a comparison only when no infobase is given. With an infobase
  // that has no id, the same single entry gives NotFound.
  const Case cases[] = {
      {"match ignoring case and blanks", two, &abc, {EntryChoice::Kind::Found, "/logs/abc"}},
      {"no infobase, two entries", two, nullptr, {EntryChoice::Kind::NotFound, ""}},
      {"no infobase, one entry", one, nullptr, {EntryChoice::Kind::Found, "/logs/only"}},
      {"no entries", none, &abc, {EntryChoice::Kind::NoEntries, ""}},
      {"no match", two, &unknown, {EntryChoice::Kind::NotFound, ""}},
      {"infobase without id", one, &no_id, {EntryChoice::Kind::NotFound, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(entry_for_infobase(c.entries, c.infobase), c.expected);
  }
  EXPECT_FALSE(equals_ignoring_ascii_case("Ä", "ä")) << "only ASCII letters fold";
}

TEST(AutodetectAnswers, ChatInfobaseIsTheFirstWithADatabaseServer) {
  // Empty and blank db_server values count as no server, so "a" and "b" are passed over for "c".
  const Json listed = Json::array({{{"id", "a"}, {"db_server", ""}}, {{"id", "b"}, {"db_server", "  "}}, {{"id", "c"}, {"db_server", "db01"}}});
  EXPECT_EQ(chat_infobase(listed)->at("id"), "c");
  // When no infobase names a server, the first one is the fallback.
  EXPECT_EQ(chat_infobase(Json::array({{{"id", "a"}}, {{"id", "b"}}}))->at("id"), "a");
  EXPECT_EQ(chat_infobase(Json::array()), std::nullopt);
  EXPECT_EQ(chat_infobase(std::nullopt), std::nullopt);
  EXPECT_EQ(chat_infobase(Json("text")), std::nullopt);
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect::phases
