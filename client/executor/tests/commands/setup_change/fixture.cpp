/*
 * Drives the apply, undo and verify coroutines of the setup engine to completion over scripted
 * peers, then reads back what they left in the client database and the metrics store. The context
 * shares its caller, gate, clock and secrets objects with the test, so a script added after
 * construction still takes effect. A test first puts a profile and queues answers, then runs a
 * step, and last inspects open rows, meta marks and moments.
 */
#include "commands/setup_change/fixture.hpp"

#include "commands/setup_change/command.hpp"
#include "qel_executor/setup/catalogue.hpp"
#include "qel_executor/setup/emergency.hpp"
#include "qel_metrics_store/moments.hpp"

namespace qel_executor::testing {

SetupEngine::SetupEngine() {
  // Equals 2026-03-05T14:07:09Z, the timestamp of the gate's default consent. Tests compare stored
  // marks with this number.
  h.clock->set_unix_seconds(1'772'719'629);
  ctx = std::make_shared<setup_change::SetupChangeContext>();
  ctx->db = h.db;
  ctx->gate = gate;
  ctx->caller = caller;
  ctx->secrets = h.secrets;
  ctx->clock = h.clock;
  ctx->random = h.random;
  auto store = qel_metrics_store::MetricsStore::open(dir.path() / "metrics.sqlite", {}, h.clock);
  EXPECT_TRUE(store.has_value());
  if (store) ctx->metrics = std::make_shared<collector::update::SharedStore>(std::move(*store));
}

Value SetupEngine::techlog_profile() const {
  return Value{{"commit_state", "committed"},
               {"server_os", "windows"},
               {"techlog_dir", kLogDir},
               {"infobases", Value::array({Value{{"id", "b1"}, {"name", "Бухгалтерия"}}})}};
}

Value SetupEngine::paths_answer(Value content) const {
  return Value{{"platform_path", kPlatformPath},
               {"logcfg_path", std::string(kConfDir) + "\\logcfg.xml"},
               {"logcfg_paths", Value::array({std::string(kConfDir) + "\\logcfg.xml"})},
               {"techlog_dir", kLogDir},
               {"techlog_dir_status", "writable"},
               {"techlog_events", Value::array({"CALL", "DBMSSQL", "SDBL", "TDEADLOCK", "TLOCK", "TTIMEOUT"})},
               {"logcfg_content", std::move(content)}};
}

// Answers are queued, not replaced: a second call in one test needs caller->answers cleared first,
// or the older paths answer is served before the new one.
void SetupEngine::script_techlog(Value current_content) {
  h.put_profile(techlog_profile());
  caller->answer("find_1c_paths", paths_answer(std::move(current_content)));
  caller->answer("suggest_logcfg", Value{{"logcfg_xml", kLogcfg}});
}

setup_change::ChangeAnswer SetupEngine::run(setup_change::Kind kind, const std::string& step_id, Value params,
                                            std::optional<setup::AdminLogin> admin, std::optional<std::string> target) {
  const auto step = setup::emergency::find_step(step_id).value();
  // An explicit target, even an empty one, wins over the default for the step.
  const setup_change::ChangeRequest request{step_id, target.value_or(step_id == "techlog" ? "" : "b1"),
                                            "0f8e9a4c-1111-4a2b-9c3d-0123456789ab", std::move(admin),
                                            std::move(params)};
  switch (kind) {
    case setup_change::Kind::Apply: return h.run(setup_change::apply(*ctx, step, request));
    case setup_change::Kind::Undo: return h.run(setup_change::run_undo(*ctx, step, request));
    case setup_change::Kind::Verify: return h.run(setup_change::run_verify(*ctx, step, request));
  }
  return {};
}

// Closed rows are left out. An empty target leaves two spaces in the text, as in "7 techlog
// applied {...}".
std::vector<std::string> SetupEngine::open_rows() {
  return h.column(
      "SELECT id || ' ' || step_id || ' ' || target || ' ' || state || ' ' || undo_args FROM setup_changes "
      "WHERE reverted_at IS NULL ORDER BY id");
}

// value() unwraps the store's own result and throws on a failed read; a key that was never set
// comes back as nullopt.
std::optional<std::string> SetupEngine::meta(const std::string& key) {
  return ctx->metrics->store.meta_get(key).value();
}

std::vector<std::string> SetupEngine::moment_titles() {
  std::vector<std::string> titles;
  const auto stored = qel_metrics_store::moments::latest_of_kind(ctx->metrics->store, "settings_change", 50).value();
  for (const auto& m : stored) {
    titles.push_back(m.moment.title);
  }
  return titles;
}

}  // namespace qel_executor::testing
