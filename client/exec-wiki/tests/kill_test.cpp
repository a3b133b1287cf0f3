// A child that applies, rejects, writes and undoes is killed at random
// points: whatever it was doing, the reopened qel.db is intact and every
// proposal is either pending with no change row or applied with its page and
// its change row.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <random>

#include "qel_exec_core/db/open.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_exec_wiki/wiki/apply.hpp"
#include "qel_exec_wiki/wiki/undo.hpp"
#include "qel_exec_wiki/wiki/write.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_exec_wiki::testing {
namespace {

namespace db = qel_exec_core::db;
namespace wiki = qel_exec_wiki::wiki;
constexpr int kRuns = 120;
constexpr int kProposalsPerRun = 6;

std::string scalar(sqlite3* conn, const std::string& sql) {
  auto statement = db::Statement::prepare(conn, sql);
  if (!statement) return "prepare failed: " + db::to_string(statement.error());
  auto row = statement->step();
  if (!row) return "step failed: " + db::to_string(row.error());
  return *row && !statement->is_null(0) ? statement->column_text(0) : "<none>";
}

void seed(sqlite3* conn, int run) {
  for (int i = 0; i < kProposalsPerRun; ++i) {
    const std::string id = "r" + std::to_string(run) + "-" + std::to_string(i);
    const bool create = i % 2 == 0;
    const std::string target = create ? "c-" + id : "p" + std::to_string(i % 3);
    const std::string body = create ? "new page [[p0]]" : std::string(20 + i, 'u') + " [[p1]]";
    ASSERT_TRUE(db::execute(conn,
                            "INSERT INTO wiki_proposals (id, proposal_kind, target_page_id, diff, significance, "
                            "confidence, status, created_at, guard_reason) VALUES (?1, ?2, ?3, json_object('content', "
                            "json_object('title', 'T', 'body_compiled', ?4, 'concept_id', 'c', 'layer', 'pattern')), "
                            "'low', 'low', 'pending', '2024-01-01T00:00:00Z', ?5)",
                            {id, create ? "create" : "update", target, body, i % 3 == 1 ? db::Param("destructive") : nullptr})
                    .has_value());
  }
}

// Counted down by SQLite's progress callback inside every statement, so the
// kill lands between any two steps of the engine.
int steps_left = 0;

int count_down(void*) {
  if (--steps_left == 0) raise(SIGKILL);
  return 0;
}

// The child's work; it never returns to the test runner.
[[noreturn]] void work(const std::string& path, int progress, unsigned seed_value, int kill_after) {
  auto handle = db::open_migrated(path);
  if (!handle) _exit(2);
  sqlite3* conn = handle->connection.get();
  // A killed process loses nothing the system already holds; only the
  // order of its writes is under test, so there is no need to wait on disk.
  (void)db::execute(conn, "PRAGMA synchronous = OFF");
  steps_left = kill_after;
  sqlite3_progress_handler(conn, 3, count_down, nullptr);
  qel_platform::testing::FakeClock clock;
  qel_platform::testing::FakeRandom random(seed_value);
  std::mt19937 pick(seed_value);
  for (int step = 0;; ++step) {
    auto pending = scalar(conn, "SELECT id FROM wiki_proposals WHERE status = 'pending' ORDER BY random() LIMIT 1");
    if (pending == "<none>") break;
    if (pick() % 4 == 0) {
      (void)wiki::apply::reject_pending_proposal(conn, pending, "no", clock);
    } else {
      (void)wiki::apply::apply_pending_proposal(conn, pending, "test", true, clock, random);
    }
    wiki::page_write::WriteArgs soft{.content = {.title = "S", .body_compiled = "soft [[p2]]", .concept_id = "s", .layer = "reference"},
                                      .page_id = "s-" + std::to_string(seed_value) + "-" + std::to_string(step),
                                      .significance = wiki::Level::Low,
                                      .confidence = wiki::Level::High};
    auto written = wiki::write::write_locked(conn, soft, clock, random);
    if (written && pick() % 2 == 0) {
      (void)wiki::undo::undo_change(conn, (*written)["change_id"].get<std::int64_t>(), wiki::page_write::now_text(clock));
    }
    const char tick = 1;
    if (::write(progress, &tick, 1) != 1) break;
  }
  _exit(0);
}

void expect_consistent(sqlite3* conn, int run) {
  SCOPED_TRACE("run " + std::to_string(run));
  EXPECT_EQ(scalar(conn, "PRAGMA integrity_check"), "ok");
  EXPECT_TRUE(db::execute(conn, "INSERT INTO wiki_pages_fts(wiki_pages_fts) VALUES ('integrity-check')").has_value());
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM wiki_proposals p WHERE status = 'pending' AND EXISTS "
                         "(SELECT 1 FROM wiki_changes c WHERE c.proposal_id = p.id)"),
            "0");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM wiki_proposals p WHERE status = 'applied' AND (NOT EXISTS "
                         "(SELECT 1 FROM wiki_changes c WHERE c.proposal_id = p.id) OR NOT EXISTS "
                         "(SELECT 1 FROM wiki_pages g WHERE g.id = p.target_page_id))"),
            "0");
  // A soft commit and its undo each land whole: a written page has its
  // change row, an undone one has neither.
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM wiki_pages g WHERE id LIKE 's-%' AND NOT EXISTS "
                         "(SELECT 1 FROM wiki_changes c WHERE c.page_id = g.id AND c.change_kind = 'create')"),
            "0");
  EXPECT_EQ(scalar(conn, "SELECT count(*) FROM wiki_changes c WHERE change_kind = 'create' AND NOT EXISTS "
                         "(SELECT 1 FROM wiki_pages g WHERE g.id = c.page_id)"),
            "0");
}

TEST(WikiKill, EveryInterruptedRunLeavesAWholeDatabase) {
  const qel_platform::testing::TempDir dir;
  const std::string path = (dir.path() / "qel.db").string();
  {
    auto handle = db::open_migrated(path).value();
    for (const char* id : {"p0", "p1", "p2"}) {
      ASSERT_TRUE(db::execute(handle.connection.get(),
                              "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, "
                              "created_at, updated_at) VALUES (?1, 'c', 'reference', 'T', 'seed body', '{}', 'active', 'a', 'a')",
                              {std::string_view(id)})
                      .has_value());
    }
  }
  std::mt19937 pick(20240101);
  int interrupted = 0;
  for (int run = 0; run < kRuns; ++run) {
    {
      auto handle = db::open_migrated(path).value();
      seed(handle.connection.get(), run);
    }
    const int kill_after = static_cast<int>(pick() % 2500) + 1;
    int progress[2];
    ASSERT_EQ(pipe(progress), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(progress[0]);
      work(path, progress[1], static_cast<unsigned>(run + 1), kill_after);
    }
    close(progress[1]);
    // The pipe ends when the child does, killed or done.
    char buffer = 0;
    while (read(progress[0], &buffer, 1) == 1) {
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(progress[0]);
    if (WIFSIGNALED(status)) ++interrupted;
    auto reopened = db::open_migrated(path);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    expect_consistent(reopened->connection.get(), run);
  }
  EXPECT_GT(interrupted, kRuns / 2);
}

}  // namespace
}  // namespace qel_exec_wiki::testing
