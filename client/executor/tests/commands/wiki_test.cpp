// The window's knowledge-base commands over the real store.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_executor::testing {
namespace {

using ::testing::ElementsAre;

// Every test starts with one active page `p` whose body is 1000 characters long, so a rewrite to a
// few characters counts as a large deletion.
class WikiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    h.exec("INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, created_at, updated_at) "
           "VALUES ('p', 'c', 'reference', 'T', '" + std::string(1000, 'x') + "', '{}', 'active', 'a', 'a')");
  }
  // A pending proposal rewriting p to `body`.
  void propose(const std::string& id, const std::string& body, const char* guard) {
    // `guard` goes into the statement as it is, so callers pass a quoted SQL literal or a bare
    // NULL. `body` lands in JSON inside an SQL string and must hold no quotes or backslashes.
    h.exec("INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, confidence, status, "
           "important, created_at, guard_reason) VALUES ('" + id + "', 'update', 'p', '{\"content\":{\"title\":\"T\","
           "\"body_compiled\":\"" + body + "\",\"concept_id\":\"c\",\"layer\":\"reference\"}}', 'low', 'low', 'pending', 1, "
           "'2024-01-01T00:00:00Z', " + guard + ")");
  }
  Harness h;
};

TEST_F(WikiCommands, LargeDeletionNeedsTheUsersConfirmationThenUndoes) {
  propose("cut", "short", "'destructive'");
  // A null confirmation counts as none given, and the proposal stays pending: the next call can
  // still apply it.
  const auto refused = h.send("qel/wiki.apply_proposal", {{"proposal_id", "cut"}, {"confirm_large_deletion", nullptr}});
  EXPECT_EQ(error_of(refused).code(), "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED");
  EXPECT_EQ(error_of(refused).detail(), "Правка удаляет большую часть страницы — нужно отдельное подтверждение");

  const auto applied = reply_of(h.send("qel/wiki.apply_proposal", {{"proposal_id", "cut"}, {"confirm_large_deletion", true}}));
  EXPECT_EQ(applied.type, "qel/wiki.apply_proposal.result");
  EXPECT_EQ(applied.payload["page_id"], "p");
  // One row only, so the refused attempt recorded no change. The actor is the name of the command.
  EXPECT_THAT(h.column("SELECT actor FROM wiki_changes"), ElementsAre("qel/wiki.apply_proposal"));

  // Even with the confirmation a proposal is applied only once; the error names the status it
  // already has.
  const auto again = h.send("qel/wiki.apply_proposal", {{"proposal_id", "cut"}, {"confirm_large_deletion", true}});
  EXPECT_EQ(error_of(again).detail(), "Предложение уже обработано (status=applied).");

  // The optional lets the capture end at the reset below, ahead of the end of the test. It starts
  // just before the undo, so it holds none of the earlier messages.
  std::optional<qel_observability::testing::ScopedCapture> capture(std::in_place);
  const auto undone = reply_of(h.send("qel/wiki.undo_change", {{"change_id", applied.payload["change_id"]}}));
  EXPECT_EQ(undone.payload, (Value{{"success", true}, {"restored_page_id", "p"}}));
  const auto logged = (*capture)->find(qel_observability::Level::Info, "qel::ipc", "wiki.undo_change");
  ASSERT_TRUE(logged.has_value());
  // The field is logged as an optional value in its debug form, with Some and the inner quotes, so
  // the whole text is compared.
  EXPECT_EQ(logged->field_text("restored_page_id"), "Some(\"p\")");
  capture.reset();
  // The proposal had cut the body to the 5 characters of "short"; 1000 means the old text is back.
  EXPECT_THAT(h.column("SELECT length(body_compiled) FROM wiki_pages"), ElementsAre("1000"));
  // A change that has been undone is not found a second time, so a repeated undo is an error and
  // not a silent success.
  const auto unknown = h.send("qel/wiki.undo_change", {{"change_id", applied.payload["change_id"]}});
  EXPECT_EQ(error_of(unknown).detail(), "change_id " + applied.payload["change_id"].dump() + " не найден");
}

TEST_F(WikiCommands, DeletionsAreNotUndoneAndSaySo) {
  // The time limit for an undo lies far in the future, so only the kind of change can be the
  // reason for the refusal.
  h.exec("INSERT INTO wiki_changes (page_id, change_kind, actor, applied_at, undo_until_at) "
         "VALUES ('p', 'delete', 'a', 'x', '2999-01-01T00:00:00Z')");
  // The insert names no id, and the first row of an empty SQLite table gets 1.
  const auto outcome = h.send("qel/wiki.undo_change", {{"change_id", 1}});
  EXPECT_EQ(error_of(outcome).code(), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(error_of(outcome).detail(), "откат удаления страницы не поддерживается");
}

TEST_F(WikiCommands, PayloadsAreCheckedBeforeTheStore) {
  struct Case {
    const char* type;
    Value payload;
    // Only the start is compared. Texts ending in a colon and a space go on with a detail that the
    // test leaves open.
    std::string detail_start;
  };
  // Some cases sit on an edge: 1.5 is a number but no id, "Pending" fails on its capital letter,
  // and sync.get refuses null although it accepts an empty object or array. The temporary vector
  // lives until the loop ends.
  for (const auto& c : std::vector<Case>{
           {"qel/wiki.apply_proposal", {{"proposal_id", ""}}, "payload.proposal_id must not be empty"},
           {"qel/wiki.apply_proposal", {{"proposal_id", 5}},
            "payload: proposal_id — строка, confirm_large_deletion — true или false: "},
           {"qel/wiki.reject_proposal", {{"proposal_id", "x"}, {"reason", 3}}, "payload.reason must be a string"},
           {"qel/wiki.undo_change", {{"change_id", 1.5}}, "payload.change_id required: "},
           {"qel/wiki.read", {{"page_id", ""}}, "payload.page_id must not be empty"},
           {"qel/wiki.toggle_protected", {{"page_id", "p"}, {"protected", "yes"}}, "payload page_id+protected required: "},
           {"qel/wiki.list_proposals", {{"status", "Pending"}},
            "payload.status должен быть pending|applied|rejected|expired, получено 'Pending'"},
           {"qel/wiki.sync.set", {{"enabled", true}, {"extra", 1}}, "invalid wiki sync setting"},
           {"qel/wiki.sync.get", nullptr, "invalid wiki sync setting"},
       }) {
    const auto outcome = h.send(c.type, c.payload);
    const auto& error = error_of(outcome);
    EXPECT_EQ(error.code(), "QEL_E_INVALID_ARGS") << c.type;
    EXPECT_TRUE(error.detail().starts_with(c.detail_start)) << c.type << ": " << error.detail();
  }
}

TEST_F(WikiCommands, RejectTwiceAndListByStatus) {
  propose("r1", "new", "NULL");
  const auto first = reply_of(h.send("qel/wiki.reject_proposal", {{"proposal_id", "r1"}, {"reason", "нет"}}));
  EXPECT_EQ(first.payload, (Value{{"already_rejected", false}, {"success", true}}));
  // A second rejection is no error: it succeeds and says that the work was done before. It gives
  // no reason, and the first one is still there below.
  const auto second = reply_of(h.send("qel/wiki.reject_proposal", {{"proposal_id", "r1"}}));
  EXPECT_EQ(second.payload["already_rejected"], true);
  // Without a status the list leaves out the rejected proposal, which has to be asked for by name.
  EXPECT_TRUE(reply_of(h.send("qel/wiki.list_proposals", Value::object())).payload["proposals"].empty());
  const auto rejected = reply_of(h.send("qel/wiki.list_proposals", {{"status", "rejected"}})).payload["proposals"];
  ASSERT_EQ(rejected.size(), 1u);
  // The reason is kept inside the proposal's diff, beside the proposed content.
  EXPECT_EQ(rejected[0]["diff"]["rejection_reason"], "нет");
  EXPECT_EQ(rejected[0]["page_protected"], false);
}

TEST_F(WikiCommands, ProtectionRaisesTheVersionAndShowsInTheList) {
  propose("g", "x", "'protected'");
  const auto set = reply_of(h.send("qel/wiki.toggle_protected", {{"page_id", "p"}, {"protected", true}}));
  EXPECT_EQ(set.payload, (Value{{"page_id", "p"}, {"protected", true}, {"success", true}}));
  // The same value is set again on purpose. Version 3 below shows that the repeated set counts as
  // well, from a starting version of 1.
  reply_of(h.send("qel/wiki.toggle_protected", {{"page_id", "p"}, {"protected", true}}));
  const auto page = reply_of(h.send("qel/wiki.read", {{"page_id", "p"}})).payload["page"];
  EXPECT_EQ(page["version"], 3);
  EXPECT_EQ(page["protected"], true);
  // The number of fields is fixed, so adding or dropping one in the reply fails here.
  EXPECT_EQ(page.size(), 18u);
  // The proposal was made before the page was protected, so the flag shows the page as it is when
  // listed.
  EXPECT_EQ(reply_of(h.send("qel/wiki.list_proposals", Value::object())).payload["proposals"][0]["page_protected"], true);
  EXPECT_EQ(error_of(h.send("qel/wiki.read", {{"page_id", "nope"}})).detail(), "page 'nope' not found");
}

TEST_F(WikiCommands, SharingStartsOffAndTheNoticeIsQuiet) {
  EXPECT_EQ(reply_of(h.send("qel/wiki.sync.get", Value::object())).payload, (Value{{"enabled", false}}));
  // An array works as a positional form: its one element is the value of `enabled`.
  EXPECT_EQ(reply_of(h.send("qel/wiki.sync.set", Value::array({true}))).payload, (Value{{"enabled", true}}));
  EXPECT_EQ(reply_of(h.send("qel/wiki.sync.get", Value::array())).payload, (Value{{"enabled", true}}));
  // The payload is not looked at, so even a number is accepted; null is used the same way below.
  EXPECT_EQ(reply_of(h.send("qel/kb.has_pending_update", 5)).payload, (Value{{"pending", false}}));
  // Version 7 is known and 3 acknowledged, so an update is pending. Acknowledging it clears the
  // notice without a version in the payload.
  h.exec("UPDATE kb_version_cache SET last_known_kb_version = 7, acknowledged_kb_version = 3");
  EXPECT_EQ(reply_of(h.send("qel/kb.has_pending_update", nullptr)).payload, (Value{{"pending", true}}));
  EXPECT_EQ(reply_of(h.send("qel/kb.acknowledge_update", Value::object())).payload, (Value{{"acknowledged", true}}));
  EXPECT_EQ(reply_of(h.send("qel/kb.has_pending_update", nullptr)).payload, (Value{{"pending", false}}));
  // A missing settings row is an error and is not taken for sharing being off.
  h.exec("DELETE FROM wiki_sync_settings");
  EXPECT_EQ(error_of(h.send("qel/wiki.sync.get", Value::object())).detail(), "wiki sync setting unavailable");
}

}  // namespace
}  // namespace qel_executor::testing
