/*
 * Drives wiki proposals through apply, reject and undo on a test database and checks the resulting
 * rows with SQL. Tests create pages, make a proposal, apply it and, in the undo part, take back
 * the change whose id the apply returned. Injected write failures show which writes stand or fall
 * together, and a movable clock tests the end of the undo window. Many queries have no WHERE
 * clause and rely on the table holding a single row at that point.
 */
#include "fixture.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_exec_wiki/wiki/apply.hpp"
#include "qel_exec_wiki/wiki/undo.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace repo = wiki::repository;
using wiki::GuardReason;
using wiki::WikiMcpError;

class WikiApply : public WikiDb {
 protected:
  // The guard reason sets both the guarded flag and its cause, so the two cannot disagree. A
  // refused creation throws in value() and fails the test at the set-up.
  std::string propose(const wiki::page_write::WriteArgs& args, std::optional<GuardReason> guard = std::nullopt) {
    return wiki::page_write::create_proposal(conn(), args, guard.has_value(), guard, *clock_, *random_).value().id;
  }
  // Returns the result unopened, so that tests can examine a refusal as well as an outcome.
  // Confirmation is off unless asked for.
  wiki::page_write::WriteResult<wiki::apply::ApplyOutcome> apply(const std::string& id, bool confirm = false) {
    return wiki::apply::apply_pending_proposal(conn(), id, "qel/wiki.apply_proposal", confirm, *clock_, *random_);
  }
  std::string now() { return wiki::page_write::now_text(*clock_); }
  std::string status(const std::string& id) { return scalar("SELECT status FROM wiki_proposals WHERE id = '" + id + "'"); }
};

// Cutting 1000 characters to 5 is refused without confirmation, and the refusal must leave page
// and proposal alone, so that the same id can then be applied with confirmation. A third apply
// meets the status `applied` and is refused even though confirmed.
TEST_F(WikiApply, DestructiveProposalWaitsForTheConfirmation) {
  page("p", std::string(1000, 'x'));
  const auto id = propose(update_args("p", "short"), GuardReason::Destructive);
  auto refused = apply(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().qel_code(), "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED");
  EXPECT_EQ(refused.error().english(), "large deletion is not confirmed: " + id);
  EXPECT_EQ(status(id), "pending");
  EXPECT_EQ(scalar("SELECT length(body_compiled) FROM wiki_pages"), "1000");

  auto applied = apply(id, true).value();
  EXPECT_EQ(applied.page_id, "p");
  EXPECT_EQ(scalar("SELECT body_compiled FROM wiki_pages"), "short");
  EXPECT_EQ(scalar("SELECT actor || '|' || change_kind || '|' || auto_decision FROM wiki_changes"),
            "qel/wiki.apply_proposal|update|soft_commit");
  auto again = apply(id, true);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().russian(), "Предложение уже обработано (status=applied).");
}

// The cut is judged against the page as it stands at the apply: a proposal
// made while the page was short waits for the confirmation once the page has
// grown, and is marked as the cut it has become.
TEST_F(WikiApply, AProposalMadeBeforeThePageGrewWaitsForTheConfirmation) {
  // When proposed, the change cuts 19 characters to 18 and carries no guard. The page is then
  // grown directly in the database, so the same proposal would now cut 2880 characters to 18.
  page("p", std::string(19, 'x'));
  const auto id = propose(update_args("p", std::string(18, 'y')));
  exec("UPDATE wiki_pages SET body_compiled = '" + std::string(2880, 'x') + "'");
  auto refused = apply(id);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().qel_code(), "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED");
  // The refused apply still writes one thing: the guard reason. The status stays pending, so a
  // confirmed apply can follow.
  EXPECT_EQ(scalar("SELECT status || '|' || guard_reason FROM wiki_proposals"), "pending|destructive");
  EXPECT_EQ(scalar("SELECT length(body_compiled) FROM wiki_pages"), "2880");
  apply(id, true).value();
  EXPECT_EQ(scalar("SELECT length(body_compiled) FROM wiki_pages"), "18");
}

// An update replaces the links going out from the page and leaves incoming ones alone: the manual
// p>r disappears, p>q comes from the new body, and r>p stays. [[missing]] names no page and gives
// no link.
TEST_F(WikiApply, UpdateRelinksAndKeepsUngivenTexts) {
  page("p", "old");
  page("q", "q");
  page("r", "r");
  exec("UPDATE wiki_pages SET body_natural = 'kept' WHERE id = 'p'");
  exec("INSERT INTO wiki_links VALUES ('p', 'r', 'related', 1.0, 'manual'), ('r', 'p', 'related', 1.0, 'manual')");
  auto args = update_args("p", "see [[q]] and [[missing]]");
  // The proposal's concept differs from the page's on purpose: the last check expects the page to
  // keep `c`. It also expects body_natural, which the proposal does not give, to survive.
  args.content.concept_id = "other";
  apply(propose(args)).value();
  EXPECT_EQ(scalar("SELECT group_concat(l, ' ') FROM (SELECT from_id || '>' || to_id || ':' || source_extraction AS l "
                   "FROM wiki_links ORDER BY from_id)"),
            "p>q:regex_auto r>p:manual");
  EXPECT_EQ(scalar("SELECT body_natural || '|' || concept_id FROM wiki_pages WHERE id = 'p'"), "kept|c");
}

TEST_F(WikiApply, FailedChangeRowLeavesPageAndProposalUntouched) {
  page("p", "old body");
  const auto id = propose(update_args("p", "new body"));
  // The page update, the change row and the proposal's status must be one transaction. With the
  // change row refused, the body and version 1 have to be back and the proposal pending.
  fail_writes("wiki_changes", "INSERT");
  auto failed = apply(id);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), WikiMcpError::Kind::RepositoryFailed);
  EXPECT_EQ(scalar("SELECT body_compiled || '|' || version FROM wiki_pages"), "old body|1");
  EXPECT_EQ(status(id), "pending");
  // Removes the trigger that fail_writes set up. The same proposal then applies, which shows that
  // the failure did not use it up.
  exec("DROP TRIGGER temp.fail_wiki_changes_INSERT");
  EXPECT_TRUE(apply(id).has_value());
}

TEST_F(WikiApply, CreateWithoutTargetMakesOnePage) {
  exec("INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, status, "
       "created_at) VALUES ('p1', 'create', '', '{\"content\":{\"title\":\"T\",\"body_compiled\":\"B\","
       "\"concept_id\":\"Deadlock-1C\",\"layer\":\"pattern\"}}', 'low', 'high', 'pending', 'x')");
  // The first apply fails at the change row. If the page it had made were left behind, the count
  // after the second apply would be 2 instead of 1.
  fail_writes("wiki_changes", "INSERT");
  EXPECT_FALSE(apply("p1").has_value());
  exec("DROP TRIGGER temp.fail_wiki_changes_INSERT");
  auto made = apply("p1").value();
  // With an empty target the page id is built from the concept: `Deadlock-1C` is lowercased and
  // followed by an underscore and a further part, so only the prefix is compared.
  EXPECT_TRUE(made.page_id.starts_with("deadlock-1c_")) << made.page_id;
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_pages"), "1");
  // Joining the two tables without a condition gives one row, because each holds exactly one. The
  // change has no payload_before, as there was no page before the create.
  EXPECT_EQ(scalar("SELECT source || status || protected || coalesce(payload_before, 'NULL') FROM wiki_pages, wiki_changes"),
            "{\"type\":\"wiki.write\"}active0NULL");
}

// `diff` is pasted into a single-quoted SQL literal, so it must not contain a single quote.
// `detail` is the Russian message without its common prefix.
struct DiffCase {
  const char* diff;
  const char* detail;
};

// Each case gets one check further than the one before: not an object, no content, content of the
// wrong type, then a complete content with an unknown layer.
TEST_F(WikiApply, DiffShapesAreChecked) {
  for (const auto& c : {DiffCase{"[1]", "diff proposal'а должен быть JSON-объектом"},
                        DiffCase{"{}", "diff proposal'а не содержит ключа 'content'"},
                        DiffCase{R"({"content":"x"})", "'content' должно быть JSON-объектом"},
                        DiffCase{R"({"content":{"title":"T","body_compiled":"B","concept_id":"c","layer":"x"}})",
                                 "'layer' должно быть одним из reference|pattern|approach|capability_advisory, получено 'x'"}}) {
    // The cases share the id `d`, and a refused apply leaves its row in place, so the previous one
    // is cleared first.
    exec("DELETE FROM wiki_proposals");
    exec(std::string("INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, "
                     "status, created_at) VALUES ('d', 'create', 't', '") +
         c.diff + "', 'low', 'low', 'pending', 'x')");
    auto failed = apply("d");
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().russian(), std::string("Невалидные аргументы: ") + c.detail);
  }
}

// The returned flag tells whether the proposal had already been rejected: false the first time,
// true the second. The repeat does not overwrite the first reason, and an applied proposal can no
// longer be rejected.
TEST_F(WikiApply, RejectIsIdempotentAndRefusesApplied) {
  page("p", "b");
  const auto id = propose(update_args("p", "c"));
  EXPECT_FALSE(wiki::apply::reject_pending_proposal(conn(), id, "plain wrong", *clock_).value());
  EXPECT_TRUE(wiki::apply::reject_pending_proposal(conn(), id, "again", *clock_).value());
  EXPECT_EQ(scalar("SELECT json_extract(diff, '$.rejection_reason') FROM wiki_proposals"), "plain wrong");
  const auto other = propose(update_args("p", "d"));
  apply(other).value();
  EXPECT_EQ(wiki::apply::reject_pending_proposal(conn(), other, std::nullopt, *clock_).error().english(),
            "proposal already resolved (status=applied)");
  EXPECT_EQ(wiki::apply::reject_pending_proposal(conn(), "none", std::nullopt, *clock_).error().english(),
            "proposal not found: none");
}

class WikiUndo : public WikiApply {
 protected:
  // Always confirms, so that a shortened body does not stop the set-up at the deletion guard.
  // Returns the id of the change row, which undo takes.
  std::int64_t applied_update(const std::string& page_id, const std::string& body) {
    return apply(propose(update_args(page_id, body)), true).value().change_id;
  }
  // Success holds the id of the restored page, or no value when the undo deleted the page that the
  // change had created.
  std::expected<std::optional<std::string>, wiki::UndoError> undo(std::int64_t id) {
    return wiki::undo::undo_change(conn(), id, now());
  }
};

// Undo counts as a further write: the version goes from 1 to 2 with the update and to 3 with the
// undo, not back to 1. The link to q is made again from the restored body. The change row is gone
// afterwards, so a second undo does not find it.
TEST_F(WikiUndo, UpdateIsWrittenBackAndTheRowRemoved) {
  page("p", "original [[q]]");
  page("q", "q");
  exec("UPDATE wiki_pages SET tags = 'a,b', protected = 1 WHERE id = 'p'");
  const auto change = applied_update("p", "rewritten");
  EXPECT_EQ(undo(change).value(), "p");
  EXPECT_EQ(scalar("SELECT body_compiled || '|' || tags || '|' || protected || '|' || version FROM wiki_pages WHERE id = 'p'"),
            "original [[q]]|a,b|1|3");
  EXPECT_EQ(scalar("SELECT group_concat(to_id) FROM wiki_links WHERE from_id = 'p'"), "q");
  EXPECT_EQ(undo(change).error().english(), "change_id " + std::to_string(change) + " not found");
}

// The links come back as a write makes them, from the body as the service
// wrote it: a restored value that names a page links to none.
TEST_F(WikiUndo, LinksComeBackFromTheBodyAsTheServiceWroteIt) {
  page("p", "original [[q]]");
  page("q", "q");
  wiki::PageUpdate spans;
  // Characters 11 to 12 of `original [[q]]` are the `q`, marked as restored from HOST_1. The
  // service thus wrote [[HOST_1]], which names no page here, so undo brings the body back with `q`
  // but makes no link. The empty list for the title means known spans with nothing restored.
  spans.restored_spans = wiki::PageSpans{.texts = {{"title", {}}, {"body_compiled", {{11, 12, "HOST_1"}}}}};
  ASSERT_TRUE(repo::pages::update_page(conn(), "p", spans, now()).has_value());
  const auto change = applied_update("p", "rewritten");
  EXPECT_EQ(undo(change).value(), "p");
  EXPECT_EQ(scalar("SELECT body_compiled FROM wiki_pages WHERE id = 'p'"), "original [[q]]");
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_links WHERE from_id = 'p'"), "0");
}

// The user changes the protection between the update and the undo, once in each direction. The
// body must return to `one` while the protection keeps the later setting, not the one in force
// before the update.
TEST_F(WikiUndo, TheProtectionStaysAsTheUserSetItLast) {
  for (const bool protect : {true, false}) {
    exec("DELETE FROM wiki_pages");
    page("p", "one");
    exec(std::string("UPDATE wiki_pages SET protected = ") + (protect ? "0" : "1"));
    const auto change = applied_update("p", "two");
    exec(std::string("UPDATE wiki_pages SET protected = ") + (protect ? "1" : "0"));
    ASSERT_TRUE(undo(change).has_value());
    EXPECT_EQ(scalar("SELECT body_compiled || '|' || protected FROM wiki_pages"), std::string("one|") + (protect ? "1" : "0"));
  }
}

TEST_F(WikiUndo, AnIgnoredLinkInsertLogsTheDatabaseError) {
  page("p", "original [[q]]");
  page("q", "q");
  const auto change = applied_update("p", "rewritten");
  // Set only after the update, so that the refusal hits the undo alone. A link that cannot be
  // inserted does not fail the undo; it is logged as a warning with the database's own error text.
  fail_writes("wiki_links", "INSERT");
  qel_observability::testing::ScopedCapture capture;
  ASSERT_TRUE(undo(change).has_value());
  const auto logged = capture->find(qel_observability::Level::Warn, "qel_exec_wiki::wiki::undo", "undo: link insert ignored");
  ASSERT_TRUE(logged.has_value());
  EXPECT_NE(logged->field_text("error").value_or("").find("refused by test"), std::string::npos) << *logged->field_text("error");
}

// Undoing a create removes the page, so the result holds no id. The body has a link and a rare
// word, so that leftovers in the link table or the search index would show.
TEST_F(WikiUndo, CreateIsDeletedWithItsLinksAndSearchEntry) {
  page("q", "q");
  exec("INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, status, "
       "created_at) VALUES ('c', 'create', 'new', '{\"content\":{\"title\":\"T\",\"body_compiled\":\"zebra [[q]]\","
       "\"concept_id\":\"c\",\"layer\":\"pattern\"}}', 'low', 'high', 'pending', 'x')");
  const auto change = apply("c").value().change_id;
  EXPECT_EQ(undo(change).value(), std::nullopt);
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_pages WHERE id = 'new'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_links"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_pages_fts WHERE wiki_pages_fts MATCH 'zebra'"), "0");
}

// The window is 30 days, or 2,592,000 seconds, with its end excluded: one second earlier the undo
// still works, at exactly 30 days it is refused.
TEST_F(WikiUndo, WindowEndsAtItsLastSecond) {
  page("p", "one");
  const auto change = applied_update("p", "two");
  clock_->advance(std::chrono::seconds{30 * 86'400 - 1});
  EXPECT_TRUE(wiki::undo::undo_change(conn(), change, now()).has_value());
  const auto later = applied_update("p", "three");
  clock_->advance(std::chrono::seconds{30 * 86'400});
  // The first undo removed its row, so this reads the row of `later`. It is read before the undo,
  // which may drop expired rows.
  const auto until = scalar("SELECT undo_until_at FROM wiki_changes");
  EXPECT_EQ(undo(later).error().english(), "undo window expired at " + until + " (now is " + now() + ")");
}

// Only an undo drops rows past their window, so a later write leaves an
// expired row to answer with its expiry.
TEST_F(WikiUndo, ALoggedWriteKeepsRowsPastTheirWindow) {
  page("p", "one");
  page("q", "one");
  const auto old = applied_update("p", "two");
  // One second past the window of the first change. The write to q must leave that row in place;
  // without it the undo would answer that the change is not found instead of expired.
  clock_->advance(std::chrono::seconds{30 * 86'400 + 1});
  applied_update("q", "two");
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_changes"), "2");
  EXPECT_EQ(undo(old).error().kind(), wiki::UndoError::Kind::Expired);
}

// Undoing the first change while the second stands would lose `three`, so it is refused and the
// message names the later change. Once the second is undone the first is the latest, and the body
// goes from `three` through `two` to `one`.
TEST_F(WikiUndo, OnlyThePagesLatestChangeIsUndone) {
  page("p", "one");
  const auto first = applied_update("p", "two");
  const auto second = applied_update("p", "three");
  auto refused = undo(first);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), wiki::UndoError::Kind::NotLatest);
  EXPECT_NE(refused.error().russian_detail()->find(std::to_string(second)), std::string::npos);
  EXPECT_EQ(scalar("SELECT body_compiled FROM wiki_pages"), "three");
  ASSERT_TRUE(undo(second).has_value());
  ASSERT_TRUE(undo(first).has_value());
  EXPECT_EQ(scalar("SELECT body_compiled FROM wiki_pages"), "one");
}

TEST_F(WikiUndo, FailedRowRemovalRollsTheRestoreBack) {
  page("p", "one");
  const auto change = applied_update("p", "two");
  // Restoring the page and removing the change row belong together. If the restore were kept, the
  // page would read `one|3` and the change could be undone a second time.
  fail_writes("wiki_changes", "DELETE");
  auto failed = undo(change);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind(), wiki::UndoError::Kind::Database);
  EXPECT_EQ(scalar("SELECT body_compiled || '|' || version FROM wiki_pages"), "two|2");
}

// The missing page is inserted again under its old id. Its version carries on to 3, after the 2 it
// had when it was deleted, instead of starting again at 1.
TEST_F(WikiUndo, VanishedPageIsRecreatedFromTheSnapshot) {
  page("p", "one");
  const auto change = applied_update("p", "two");
  exec("DELETE FROM wiki_pages WHERE id = 'p'");
  EXPECT_EQ(undo(change).value(), "p");
  EXPECT_EQ(scalar("SELECT body_compiled || '|' || version FROM wiki_pages"), "one|3");
}

// The row is written by hand with an end far in the future, so that the refusal comes from the
// kind of change and not from the window. The row has to remain.
TEST_F(WikiUndo, DeleteChangesAreRefusedPlainly) {
  exec("INSERT INTO wiki_changes (page_id, change_kind, actor, applied_at, undo_until_at) "
       "VALUES ('p', 'delete', 'a', 'x', '2999-01-01T00:00:00Z')");
  const auto refused = undo(1);
  EXPECT_EQ(refused.error().english(), "page write failed: откат удаления страницы не поддерживается");
  EXPECT_EQ(refused.error().to_tool_error().russian(), "Невалидные аргументы: откат удаления страницы не поддерживается");
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_changes"), "1");
}

// A null in the snapshot leaves the field unset, which is not the same as clearing it, and the
// version entry does no harm. Tags given as one string are refused with an error that names the
// struct. No database is needed, hence the plain TEST.
TEST(WikiSnapshotUpdate, TypesAreCheckedAndNullsSkipped) {
  auto update = wiki::undo::page_update_from_snapshot(Json{{"title", "t"}, {"body_natural", nullptr}, {"version", 9}}).value();
  EXPECT_EQ(update.title, "t");
  EXPECT_FALSE(update.body_natural.has_value());
  auto wrong = wiki::undo::page_update_from_snapshot(Json{{"tags", "a,b"}});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_TRUE(wrong.error().english().starts_with("payload serialization error: "));
  EXPECT_NE(wrong.error().english().find("struct PageUpdate"), std::string::npos);
}

}  // namespace
}  // namespace qel_exec_wiki::testing
