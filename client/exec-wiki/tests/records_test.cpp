/*
 * Fixes the text forms of wiki records: lists joined by commas, the page snapshot as compact JSON,
 * the search snippet and the names of enum values. The functions are called directly on values,
 * without a database.
 */
#include <gtest/gtest.h>

#include "qel_exec_wiki/wiki/records.hpp"

namespace qel_exec_wiki::wiki {
namespace {

struct ListCase {
  std::string stored;
  std::vector<std::string> items;
};

TEST(WikiLists, StoredTextSplitsAtEveryComma) {
  // Empty pieces and spaces are kept, and only an empty text gives no items. An item that itself
  // holds a comma would therefore come back as two.
  for (const auto& c : std::vector<ListCase>{{"", {}},
                                             {"a,b", {"a", "b"}},
                                             {"a,,b", {"a", "", "b"}},
                                             {"a,", {"a", ""}},
                                             {"x, y", {"x", " y"}}}) {
    EXPECT_EQ(split_list(c.stored), c.items) << c.stored;
  }
  EXPECT_EQ(join_list({"a", "b"}), "a,b");
  EXPECT_EQ(join_list({}), "");
}

TEST(WikiSnapshot, CompactTextHasSortedKeysAndNullOptionals) {
  WikiPage page;
  page.id = "p";
  page.concept_id = "c";
  page.layer = "reference";
  page.title = "Заголовок";
  page.body_compiled = "line\n\"q\"";
  page.source = Json{{"z", 1}, {"a", 2}};
  page.status = "active";
  page.version = 3;
  page.created_at = page.updated_at = "2025-03-01T08:05:09Z";
  // Compares the whole text, so key order counts: "source" is filled as z, a and must come out as
  // a, z.
  EXPECT_EQ(qel_base::json::write_compact(page_snapshot(page)),
            R"({"applies_to_skills":[],"body_code":null,"body_compiled":"line\n\"q\"","body_natural":null,)"
            R"("body_timeline":"","concept_id":"c","created_at":"2025-03-01T08:05:09Z","id":"p",)"
            R"("last_validated":null,"layer":"reference","parent_id":null,"protected":false,"source":{"a":2,"z":1},)"
            R"("status":"active","tags":[],"title":"Заголовок","updated_at":"2025-03-01T08:05:09Z","version":3})");
}

TEST(WikiSnippet, TrimsAndCutsAtTwoHundredCharacters) {
  std::string exact;
  // Each letter takes two bytes, so a cut that counted bytes would shorten this 400-byte text.
  for (int i = 0; i < 200; ++i) exact += "ж";
  // Trimming comes before counting: with its blanks the input has 205 characters, yet it returns
  // whole and without the ellipsis.
  EXPECT_EQ(snippet("  \n" + exact + " \n"), exact);
  EXPECT_EQ(snippet(exact + "ё"), exact + "…");
  EXPECT_EQ(snippet(""), "");
}

TEST(WikiEnums, StoredTextsReadBackExactly) {
  EXPECT_EQ(decision_from("soft_commit").value(), Decision::SoftCommit);
  // Case matters when a stored text is read back, and the error quotes the text as it was found.
  auto wrong = decision_from("Soft_Commit");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(to_string(wrong.error()), "validation error: unknown auto_decision: Soft_Commit");
  EXPECT_EQ(to_string(proposal_status_from("done").error()), "validation error: unknown proposal status: done");
}

}  // namespace
}  // namespace qel_exec_wiki::wiki
