/*
 * Runs the repository functions against the fixture's database and checks both what they return
 * and what the tables then hold. Rows the functions would not write themselves, such as damaged
 * JSON or an edit made elsewhere, are put in place by raw SQL. The tests cover page versions and
 * partial updates, search and its shown-text index, links, the change journal and proposals. The
 * journal's baseline test builds its history through the change() helper of the common fixture.
 */
#include "fixture.hpp"
#include "qel_exec_core/db/wiki_sync.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace repo = wiki::repository;
using wiki::ChangeKind;

class WikiRepository : public WikiDb {
 protected:
  std::int64_t change(const std::string& page_id, ChangeKind kind, std::optional<std::int64_t> before,
                      std::optional<std::int64_t> after, const std::string& actor, const std::string& applied_at) {
    // The body in each snapshot repeats its version: a change from 3 to 4 carries "v3" and "v4",
    // so a test can tell by the body which snapshot it was given. A missing number leaves that
    // payload unset.
    wiki::NewWikiChange c{.page_id = page_id, .change_kind = kind, .actor = actor, .applied_at = applied_at};
    if (before) c.payload_before = Json{{"version", *before}, {"body_compiled", "v" + std::to_string(*before)}};
    if (after) c.payload_after = Json{{"version", *after}, {"body_compiled", "v" + std::to_string(*after)}};
    return repo::changes::insert_change(conn(), c).value().id;
  }
};

TEST_F(WikiRepository, VersionsContinueAcrossDeletion) {
  page("p", "body");
  // Updates without any field still raise the version: it goes from 1 to 4 here, and the page
  // created again under the same id takes 5. No version number is thus used twice for one id.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(repo::pages::update_page(conn(), "p", {}, "2024-01-02T00:00:00Z").has_value());
  ASSERT_TRUE(repo::pages::delete_page(conn(), "p").has_value());
  const auto again = page("p", "body");
  EXPECT_EQ(again.version, 5);
  EXPECT_FALSE(again.last_validated.has_value());
  EXPECT_EQ(again.created_at, again.updated_at);
}

TEST_F(WikiRepository, UpdateWritesOnlyPresentFields) {
  auto stored = page("p", "body");
  exec("UPDATE wiki_pages SET body_natural = 'keep' WHERE id = 'p'");
  wiki::PageUpdate update;
  // A nullable field has two levels: an unset outer optional keeps the column, as with
  // body_natural here, while a set one holding nothing clears it.
  update.body_code = std::optional<std::string>{};  // present without a text: NULL
  update.tags = std::vector<std::string>{"a", "b"};
  auto updated = repo::pages::update_page(conn(), "p", update, "2024-02-01T00:00:00Z").value();
  EXPECT_EQ(updated.body_natural, "keep");
  EXPECT_FALSE(updated.body_code.has_value());
  EXPECT_EQ(scalar("SELECT tags FROM wiki_pages"), "a,b");
  EXPECT_EQ(updated.version, stored.version + 1);
  EXPECT_EQ(updated.updated_at, "2024-02-01T00:00:00Z");
  auto missing = repo::pages::update_page(conn(), "nope", update, "2024-02-01T00:00:00Z");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_string(missing.error()), "validation error: page nope not found");
}

// Ranked alike by FTS5 over the stored text (an empty mapping) and over the
// masked text (a mapping of a value no page holds).
class SearchRanking : public WikiDb, public ::testing::WithParamInterface<bool> {
 protected:
  std::vector<wiki::WikiSearchHit> search(std::int64_t limit) {
    // The mapping is read anew for each search, so an alias inserted by the test body takes
    // effect.
    auto pairs = qel_exec_core::db::wiki_sync::mapping_page(conn(), 0, 100).value().pairs;
    const wiki::SnippetMasker masker(
        qel_exec_core::anonymizer::mapping_mask::MappingMask::build(std::move(pairs), 0).value());
    const repo::pages::SearchTerms terms{.shown_match = "\"deadlock\"", .stored_match = "\"deadlock\"", .words = {"deadlock"}};
    return repo::pages::search_pages(conn(), terms, limit, -1, masker).value();
  }
};

TEST_P(SearchRanking, RanksAndLimits) {
  if (GetParam()) {
    exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
         "last_used_at) VALUES ('host_0000abcd', 'srv-elsewhere.local', 'h', 'host', 'profile', 'a', 'a')");
  }
  // Three hits in a short text must rank above one hit in a long text.
  page("a", "deadlock deadlock deadlock in posting");
  page("b", "one deadlock among many other words of a long body text here");
  page("c", "nothing relevant");
  auto hits = search(10);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].id, "a");
  // FTS5 gives a better match a lower score, so the best hit comes first in ascending order.
  EXPECT_LT(hits[0].score, hits[1].score);
  EXPECT_EQ(search(1).size(), 1u);
  // Reading the page needs its source as JSON and fails, while search still returns both hits: one
  // damaged row does not stop it.
  exec("UPDATE wiki_pages SET source = 'not json' WHERE id = 'a'");
  EXPECT_FALSE(repo::pages::get_page(conn(), "a").has_value());
  EXPECT_EQ(search(10).size(), 2u);
}

// A page the service wrote is searched by its shown text, kept by its
// writer through every change; a change by any other path leaves the page
// to be searched as text of unknown origin.
TEST_F(WikiRepository, TheShownIndexFollowsThePagesOfKnownOrigin) {
  const auto written = [](const std::string& id, const std::string& body, wiki::Spans spans) {
    wiki::NewWikiPage page{.id = id, .concept_id = "c", .layer = "reference", .title = "T", .body_compiled = body};
    page.restored_spans.texts = {{"title", {}}, {"body_compiled", std::move(spans)}};
    return page;
  };
  // group_concat over no rows is NULL, so the answer "NULL" means that the index table is empty.
  const auto shown = [this] { return scalar("SELECT group_concat(page_id || '=' || body, ';') FROM wiki_pages_shown"); };
  // "deadlock at " takes 12 bytes and the value 11, hence the span from 12 to 23, end excluded.
  // The index must hold the pseudonym in its place.
  ASSERT_TRUE(repo::pages::insert_page(conn(), written("a", "deadlock at buh_ivanova", {{12, 23, "user_1234abcd"}}),
                                       "2024-01-01T00:00:00Z"));
  page("b", "deadlock of unknown origin");
  EXPECT_EQ(shown(), "a=deadlock at user_1234abcd");
  wiki::PageUpdate update{.body_compiled = "buh_ivanova again"};
  update.restored_spans = wiki::PageSpans{.texts = {{"title", {}}, {"body_compiled", {{0, 11, "user_1234abcd"}}}}};
  ASSERT_TRUE(repo::pages::update_page(conn(), "a", update, "2024-01-02T00:00:00Z"));
  EXPECT_EQ(shown(), "a=user_1234abcd again");
  // This edit goes past the repository, so the old spans no longer fit the new body; the shown row
  // has to go, or search would match text the page no longer has.
  exec("UPDATE wiki_pages SET body_compiled = 'edited elsewhere' WHERE id = 'a'");
  EXPECT_EQ(shown(), "NULL");
  // Brings the shown row back first, so that the deletion below has something to remove.
  ASSERT_TRUE(repo::pages::update_page(conn(), "a", update, "2024-01-03T00:00:00Z"));
  ASSERT_TRUE(repo::pages::delete_page(conn(), "a"));
  EXPECT_EQ(shown(), "NULL");
  // Asks the full-text index itself, since its entries could outlive the row in the table it
  // indexes.
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_pages_shown_fts WHERE wiki_pages_shown_fts MATCH 'again'"), "0");
}

INSTANTIATE_TEST_SUITE_P(Mappings, SearchRanking, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Masked" : "Stored"; });

TEST_F(WikiRepository, LinkRowsReadIntegerWeightsAndRefuseUnknownSources) {
  page("a", "x");
  page("b", "y");
  exec("INSERT INTO wiki_links VALUES ('a', 'b', 'related', 2, 'manual')");
  EXPECT_EQ(repo::links::links_from(conn(), "a").value().front().weight, 2.0);
  // Turning the check constraints off lets a spelling be stored that the table would refuse.
  // Reading must then fail as a whole and not fall back to some known source.
  exec("PRAGMA ignore_check_constraints = ON; UPDATE wiki_links SET source_extraction = 'Manual'");
  auto broken = repo::links::links_to(conn(), "b");
  ASSERT_FALSE(broken.has_value());
  EXPECT_NE(to_string(broken.error()).find("unknown link source: Manual"), std::string::npos);
}

struct BaselineCase {
  const char* name;
  std::int64_t page_version;
  // (before, after, actor) newest last
  std::vector<std::tuple<std::optional<std::int64_t>, std::int64_t, const char*>> changes;
  // No value means that no baseline may be found.
  std::optional<std::string> baseline_body;
};

class WikiBaseline : public WikiRepository, public ::testing::WithParamInterface<BaselineCase> {};

TEST_P(WikiBaseline, FindsThePageBeforeTheActorsRun) {
  const auto& c = GetParam();
  page("p", "body");
  exec("UPDATE wiki_pages SET version = " + std::to_string(c.page_version));
  for (const auto& [before, after, actor] : c.changes) {
    // All changes get the same applied_at, so only the order of insertion tells which is newest.
    // That time lies after the bound passed below, so the bound excludes none of them.
    change("p", before ? ChangeKind::Update : ChangeKind::Create, before, after, actor, "2024-01-01T00:00:00Z");
  }
  auto current = repo::pages::get_page(conn(), "p").value().value();
  // The run goes back from the current version through A's changes for as long as each one ends
  // where the next begins, and its oldest before-snapshot is the answer. For run_of_two it goes 5,
  // 4, 3 and stops at B's change, giving v3. With gap_breaks_run, 2 to 3 does not join 4 to 5, so
  // v4 is the answer. If another actor made the newest change, there is no run. A create has no
  // before-snapshot, so reaches_create gives v1.
  auto baseline = repo::changes::baseline_before_recent_changes(conn(), current, "A", "2023-12-31T00:00:00Z").value();
  if (!c.baseline_body) {
    EXPECT_FALSE(baseline.has_value());
  } else {
    ASSERT_TRUE(baseline.has_value());
    EXPECT_EQ((*baseline)["body_compiled"], *c.baseline_body);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, WikiBaseline,
    ::testing::Values(BaselineCase{"run_of_two", 5, {{2, 3, "B"}, {3, 4, "A"}, {4, 5, "A"}}, "v3"},
                      BaselineCase{"newest_by_other", 5, {{3, 4, "A"}, {4, 5, "B"}}, std::nullopt},
                      BaselineCase{"reaches_create", 2, {{std::nullopt, 1, "A"}, {1, 2, "A"}}, "v1"},
                      BaselineCase{"gap_breaks_run", 5, {{2, 3, "A"}, {4, 5, "A"}}, "v4"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WikiRepository, ExpiryDropsOnlyPassedWindows) {
  page("p", "b");
  // The windows end one second before, exactly at and one second after the time of expiry.
  for (const char* until : {"2025-03-31T23:59:59Z", "2025-04-01T00:00:00Z", "2025-04-01T00:00:01Z"}) {
    exec(std::string("INSERT INTO wiki_changes (page_id, change_kind, actor, applied_at, undo_until_at) VALUES "
                     "('p', 'update', 'a', 'x', '") +
         until + "')");
  }
  exec("INSERT INTO wiki_changes (page_id, change_kind, actor, applied_at) VALUES ('p', 'update', 'a', 'x')");
  // Only the first window has passed; one that ends at this very moment is kept, and so is the row
  // without a window, which leaves three of four.
  EXPECT_EQ(repo::changes::expire_stale_changes(conn(), "2025-04-01T00:00:00Z").value(), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_changes"), "3");
}

TEST_F(WikiRepository, ProposalsListImportantThenOldestThenId) {
  auto add = [&](const std::string& id, bool important, const std::string& created) {
    wiki::WikiProposal p{.id = id, .target_page_id = "t", .diff = Json::object(), .important = important, .created_at = created};
    ASSERT_TRUE(repo::proposals::insert_proposal(conn(), p).has_value());
  };
  // "a" is the newest but important, so it leads. The other two share a time and fall back to the
  // id, where "0c" sorts before "b" although it was inserted later.
  add("b", false, "2024-01-01T09:00:00Z");
  add("a", true, "2024-01-01T10:00:00Z");
  add("0c", false, "2024-01-01T09:00:00Z");
  std::vector<std::string> order;
  const auto pending = repo::proposals::list_pending(conn()).value();
  for (const auto& p : pending) order.push_back(p.id);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "0c", "b"}));
}

TEST_F(WikiRepository, RejectionReasonJoinsTheDiff) {
  struct Case {
    const char* diff;
    const char* stored;
  };
  // The reason becomes a key of the diff when that is an object, replacing an earlier reason. An
  // array cannot take a key, so it is first wrapped under "_diff".
  for (const auto& c : {Case{R"({"title":"t","content":{}})", R"({"content":{},"rejection_reason":"no","title":"t"})"},
                        Case{"[1,2]", R"({"_diff":[1,2],"rejection_reason":"no"})"},
                        Case{R"({"rejection_reason":"old"})", R"({"rejection_reason":"no"})"}}) {
    // Each round inserts the same id, so the row of the round before has to go first.
    exec("DELETE FROM wiki_proposals");
    exec(std::string("INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, "
                     "status, created_at) VALUES ('p', 'create', 't', '") +
         c.diff + "', 'low', 'low', 'pending', 'x')");
    ASSERT_TRUE(repo::proposals::set_status(conn(), "p", wiki::ProposalStatus::Rejected, "r", "no").has_value());
    EXPECT_EQ(scalar("SELECT diff FROM wiki_proposals"), c.stored);
  }
  auto missing = repo::proposals::set_status(conn(), "q", wiki::ProposalStatus::Rejected, "r", "no");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(to_string(missing.error()), "validation error: proposal q not found for status update");
}

}  // namespace
}  // namespace qel_exec_wiki::testing
