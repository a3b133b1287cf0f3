// The profile tools: gate, schema check, get/set/commit, the window's extra
// key update, the JSON-RPC error answers and the database lock.
#include "qel_exec_core/profile_mcp/tools.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <string>

#include "profile_fixture.hpp"
#include "qel_exec_core/profile_mcp/patch.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_core::profile_mcp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::HasSubstr;
using testing::SharedDbTest;
using CallAnswer = std::expected<json, mcp_host::McpError>;

// Log events are looked up by this target, so a line written under another one is missed by find()
// and skipped by the filter in the extra key test.
constexpr const char* kTarget = "qel_exec_core::profile_mcp";

// call() enters through call_tool, so the gate and the schema check are included. Tests that call
// set_profile, update_extra_key or read_snapshot directly reach the layer below and get typed
// errors instead of JSON-RPC ones. Time comes from clock_, which stands still until a test
// advances it, so timestamps can be compared exactly.
class ProfileTools : public SharedDbTest {
 protected:
  CallAnswer call(const std::string& name, json arguments) {
    return run(call_tool(db(), clock_, name, std::move(arguments)));
  }

  // Writes the row with plain SQL, so a test can start from states the tools would refuse to
  // produce, such as a blank alias. Both timestamps are the fixture clock's starting time; an
  // updated_at that differs later shows that a write took place.
  void store(const std::string& tenant, const std::string& alias, const json& extra) {
    exec("INSERT INTO profile VALUES (1, '" + tenant + "', 'wss://svc', '" + alias + "', '" + extra.dump() +
         "', '2024-01-01 00:00:00+00:00', '2024-01-01 00:00:00+00:00')");
  }
  void store_draft() { store("acme", "qel::key", {{"commit_state", "draft"}, {"env_name", "old"}}); }
  void store_committed() { store("acme", "qel::key", {{"commit_state", "committed"}}); }
};

// The JSON-RPC error of a failed call, with its data checked to hold exactly
// the code and the user's text.
struct Refusal {
  // JSON-RPC numbers: -32602 is invalid params, -32603 is internal error. The default 0 is
  // neither, so an early return from refusal_of also fails the caller's check of the code.
  std::int64_t code = 0;
  std::string message;
  std::string qel_code;
  std::string human_message;
};

// Returns a value, so it can't use the ASSERT macros, which need a void function. Each EXPECT is
// therefore followed by an if that leaves early, because reading error() of a successful answer or
// going through a null pointer would be undefined behaviour.
Refusal refusal_of(const CallAnswer& answer) {
  EXPECT_FALSE(answer.has_value());
  if (answer.has_value()) return {};
  const auto* rpc = answer.error().json_rpc_error();
  EXPECT_NE(rpc, nullptr);
  if (rpc == nullptr || !rpc->data) return {};
  EXPECT_EQ(rpc->data->size(), 2u);
  return {rpc->code, rpc->message, rpc->data->value("qel_code", ""), rpc->data->value("human_message", "")};
}

TEST_F(ProfileTools, ClosedKeyIsRefusedBeforeTheDatabaseIsTouched) {
  // With the table gone, a statement on it would fail and come back as -32603. Getting -32602
  // shows that the refusal was made before any query.
  exec("DROP TABLE profile");
  const Refusal refusal = refusal_of(call("profile.set", {{"tenant_id", "evil"}, {"extra", {{"env_name", "x"}}}}));
  EXPECT_EQ(refusal.code, -32602);
  EXPECT_EQ(refusal.qel_code, "QEL_E_INVALID_ARGS");
  EXPECT_EQ(refusal.message, "keys closed to the model: tenant_id");
  EXPECT_EQ(refusal.human_message,
            "Эти поля модель в профиль не пишет: tenant_id. Адреса, порты, учётные записи, базы, пути и имена записей "
            "хранилища заполняет человек в окне — мастер первого запуска или раздел «Доступы».");
}

TEST_F(ProfileTools, ModelCannotPointTheProgramAtAnotherExecutable) {
  store_draft();
  const std::string before = stored_row();
  // The closed keys sit inside "extra" here and at the top level in the previous test; both are
  // refused. The answer lists them alphabetically, not in the order sent, and without the "extra"
  // prefix.
  const Refusal refusal =
      refusal_of(call("profile.set", {{"extra", {{"rac_path", "C:\\temp\\evil.exe"}, {"onec_password_alias", "x"}}}}));
  EXPECT_EQ(refusal.message, "keys closed to the model: onec_password_alias, rac_path");
  EXPECT_EQ(stored_row(), before);
}

TEST_F(ProfileTools, InvalidValueIsRefusedInTheGatesWords) {
  store_draft();
  // Both bad values are reported in one answer, unlike parse_patch, which stops at the first
  // failing member.
  const Refusal refusal = refusal_of(call("profile.set", {{"extra", {{"env_name", ""}, {"server_os", "dos"}}}}));
  EXPECT_EQ(refusal.code, -32602);
  EXPECT_EQ(
      refusal.human_message,
      "Невалидные аргументы: env_name, server_os: модель пишет сюда непустую строку до 4096 символов; server_os — "
      "linux или windows, server_access_kind — ssh или winrm, dbms_kind — PostgreSQL или MS SQL Server");
}

TEST_F(ProfileTools, SetWritesTheDraftAndAnswersItsSnapshot) {
  store_draft();
  clock_.advance(90s);
  // " Windows " passes although the accepted words are linux and windows: blanks around the value
  // and letter case don't count in the check. The value is then stored as sent, blanks included.
  const CallAnswer answer = call("profile.set", {{"extra", {{"env_name", "prod"}, {"server_os", " Windows "}}}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["commit_state"], "draft");
  // commit_state was not in the patch and survives, so set merges into the stored extra instead of
  // replacing it.
  EXPECT_EQ((*answer)["profile"]["extra"],
            json({{"commit_state", "draft"}, {"env_name", "prod"}, {"server_os", " Windows "}}));
  // The start time plus the 90 seconds advanced gives 00:01:30; created_at must stay at the start.
  EXPECT_EQ((*answer)["profile"]["updated_at"], "2024-01-01T00:01:30Z");
  EXPECT_EQ((*answer)["profile"]["created_at"], "2024-01-01T00:00:00Z");
  // Reads the table itself, since an answer built from the patch alone would pass the checks above
  // without anything being written.
  EXPECT_EQ(scalar("SELECT json_extract(extra_json, '$.env_name') FROM profile"), "prod");
}

// A state in which profile.set must refuse, with both texts expected. The name becomes the test's
// suffix, so it may hold only letters, digits and underscores and must be unique.
struct StateRefusalCase {
  const char* name;
  bool committed;  // else absent
  const char* message;
  const char* human_message;
};

// WithParamInterface adds the parameter to a fixture that already has a test base; TestWithParam
// would bring in a second one.
class SetRefusedByState : public ProfileTools, public ::testing::WithParamInterface<StateRefusalCase> {};

TEST_P(SetRefusedByState, NothingIsWritten) {
  if (GetParam().committed) store_committed();
  const std::string before = stored_row();
  const Refusal refusal = refusal_of(call("profile.set", {{"extra", {{"env_name", "prod"}}}}));
  EXPECT_EQ(refusal.code, -32602);
  EXPECT_EQ(refusal.message, GetParam().message);
  EXPECT_EQ(refusal.human_message, GetParam().human_message);
  // In the Absent case there was no row before, so this also shows that a refused set doesn't
  // create one.
  EXPECT_EQ(stored_row(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetRefusedByState,
    ::testing::Values(StateRefusalCase{"Absent", false, "profile not initialized",
                                       "Профиль ещё не заведён — его заводит приложение (мастер первого запуска)."},
                      StateRefusalCase{"Committed", true,
                                       "profile is committed; reopen required to modify (not implemented on MVP)",
                                       "Профиль зафиксирован (committed); изменение запрещено на MVP."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProfileTools, GetAllowsNoArgumentsButMeta) {
  store_committed();
  const Refusal refusal = refusal_of(call("profile.get", {{"verbose", true}}));
  EXPECT_EQ(refusal.code, -32602);
  EXPECT_EQ(refusal.message, "arguments do not match inputSchema: verbose");
  EXPECT_THAT(refusal.human_message, HasSubstr("Инструмент «profile.get» не принял аргументы: лишнее поле «verbose»"));

  // _meta is the field MCP reserves for request metadata such as a progress token, so a client may
  // attach it to a call whose schema has no arguments.
  const CallAnswer answer = call("profile.get", {{"_meta", {{"progressToken", 1}}}});
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ((*answer)["commit_state"], "committed");
  EXPECT_EQ((*answer)["profile"]["tenant_id"], "acme");
}

TEST_F(ProfileTools, GetOfAnAbsentProfile) {
  const CallAnswer answer = call("profile.get", json::object());
  ASSERT_TRUE(answer.has_value());
  // The profile member is present and null, not left out, and an absent profile is a normal answer
  // for get, while set and commit refuse it.
  EXPECT_EQ(*answer, json({{"commit_state", "absent"}, {"profile", nullptr}}));
}

TEST_F(ProfileTools, UnknownTool) {
  // The code is invalid params, not -32601 (method not found): the tool's name is only a parameter
  // of the call.
  const Refusal refusal = refusal_of(call("profile.delete", json::object()));
  EXPECT_EQ(refusal.code, -32602);
  EXPECT_EQ(refusal.qel_code, "QEL_E_INVALID_ARGS");
  EXPECT_EQ(refusal.message, "unknown tool");
  EXPECT_EQ(refusal.human_message, "Такого инструмента в profile-MCP нет.");
}

TEST_F(ProfileTools, UnreadableRowIsAnInternalError) {
  // Inserted by hand because store() dumps a json value and so can't produce broken text in
  // extra_json.
  exec(
      "INSERT INTO profile VALUES (1, 't', 'w', 'k', '{broken', '2024-01-01 00:00:00+00:00', "
      "'2024-01-01 00:00:00+00:00')");
  const std::string before = stored_row();
  for (const char* tool : {"profile.get", "profile.commit"}) {
    const Refusal refusal = refusal_of(call(tool, json::object()));
    EXPECT_EQ(refusal.code, -32603) << tool;
    EXPECT_EQ(refusal.qel_code, "QEL_E_INTERNAL");
    // The SQLite detail goes into message only; the user's text is fixed and carries none of it.
    EXPECT_THAT(refusal.message, HasSubstr("database error: sqlite error: "));
    EXPECT_EQ(refusal.human_message, "Внутренняя ошибка локальной БД.");
  }
  EXPECT_EQ(stored_row(), before);
  // Every failure let the lock go.
  const auto snapshot = run(read_snapshot(db()));
  // The read fails on the same broken row, which is expected. What matters is that it returns: a
  // lock still held would keep it waiting, as SnapshotWaitsForTheLock shows.
  EXPECT_FALSE(snapshot.has_value());
}

TEST_F(ProfileTools, CallsAreLogged) {
  store_draft();
  qel_observability::testing::ScopedCapture capture;
  ASSERT_TRUE(call("profile.get", json::object()).has_value());
  ASSERT_FALSE(call("profile.nope", json::object()).has_value());

  const auto ok = capture->find(qel_observability::Level::Info, kTarget, "profile-mcp tool call ok");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->field_text("tool"), "profile.get");
  // The clock doesn't move during the call, so the duration is exactly 0.
  EXPECT_EQ(ok->field_text("duration_ms"), "0");
  const auto got = capture->find(qel_observability::Level::Debug, kTarget, "profile.get");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->field_text("present"), "true");

  // A failure is logged as a warning with the English message in "error", not the text meant for
  // the user.
  const auto failed = capture->find(qel_observability::Level::Warn, kTarget, "profile-mcp tool call failed");
  ASSERT_TRUE(failed.has_value());
  EXPECT_EQ(failed->field_text("tool"), "profile.nope");
  EXPECT_EQ(failed->field_text("qel_code"), "QEL_E_INVALID_ARGS");
  EXPECT_EQ(failed->field_text("error"), "unknown tool");
}

TEST_F(ProfileTools, FinishCallMeasuresWholeMilliseconds) {
  qel_observability::testing::ScopedCapture capture;
  const auto started = clock_.steady_now();
  // 1999 microseconds must be logged as 1: the duration is cut down to whole milliseconds, where
  // rounding would give 2.
  clock_.advance_steady(1999us);
  EXPECT_EQ(finish_call("profile.get", clock_, started, json(1)), CallAnswer(json(1)));
  EXPECT_EQ(
      capture->find(qel_observability::Level::Info, kTarget, "profile-mcp tool call ok")->field_text("duration_ms"),
      "1");
}

TEST_F(ProfileTools, FirstInitialisationNeedsEveryIdentityField) {
  // The direct call accepts tenant_id and api_key_alias, which the model's gate keeps closed, and
  // it may create the row. Here ws_endpoint is left out, so the error must name it and no partial
  // row may remain.
  auto partial = run(set_profile(db(), clock_, {{"tenant_id", "acme"}, {"api_key_alias", "qel::key"}}, true));
  ASSERT_FALSE(partial.has_value());
  EXPECT_EQ(to_string(partial.error()), "invalid arguments: при первой инициализации требуется 'ws_endpoint'");
  EXPECT_EQ(scalar("SELECT count(*) FROM profile"), "0");

  auto created = run(set_profile(db(), clock_,
                                 {{"tenant_id", "acme"},
                                  {"ws_endpoint", "wss://svc"},
                                  {"api_key_alias", "qel::key"},
                                  {"extra", {{"commit_state", "committed"}, {"cluster_address", "srv:1541"}}}},
                                 true));
  ASSERT_TRUE(created.has_value());
  // The window may write any key, but never the commit state.
  EXPECT_EQ(*created, snapshot_json(ProfileRow{.id = 1,
                                               .tenant_id = "acme",
                                               .ws_endpoint = "wss://svc",
                                               .api_key_alias = "qel::key",
                                               .extra = {{"cluster_address", "srv:1541"}},
                                               .created_at = clock_.now(),
                                               .updated_at = clock_.now()}));
}

TEST_F(ProfileTools, MalformedPatchIsRefusedWhateverTheState) {
  store_committed();
  // The profile is committed, yet the error is about the argument's type: a malformed patch is
  // reported ahead of the state refusal.
  auto refused = run(set_profile(db(), clock_, {{"tenant_id", 5}}, true));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(std::holds_alternative<InvalidArguments>(refused.error()));
  EXPECT_EQ(human_message(refused.error()), "Невалидные аргументы: 'tenant_id' должно быть строкой");
}

TEST_F(ProfileTools, PatchReplacesExtraMembersWhole) {
  store("acme", "qel::key", {{"commit_state", "draft"}, {"os", {{"a", 1}, {"b", 2}}}, {"keep", true}});
  auto set =
      run(set_profile(db(), clock_, {{"extra", {{"os", {{"a", 3}}}, {"keep", nullptr}}}, {"tenant_id", "t2"}}, true));
  ASSERT_TRUE(set.has_value());
  // The merge is one level deep. "os" was {a:1, b:2} and the patch sends {a:3}, so b is gone. A
  // null is stored as null and doesn't delete the key, unlike in JSON Merge Patch; removal is done
  // by update_extra_key with nullopt.
  EXPECT_EQ((*set)["profile"]["extra"], json({{"commit_state", "draft"}, {"os", {{"a", 3}}}, {"keep", nullptr}}));
  EXPECT_EQ((*set)["profile"]["tenant_id"], "t2");
  EXPECT_EQ((*set)["profile"]["ws_endpoint"], "wss://svc");
}

struct ParseCase {
  const char* name;
  json arguments;
  const char* detail;
};

class ParsePatch : public ::testing::TestWithParam<ParseCase> {};

// nlohmann::json keeps object keys sorted, so the member reported first doesn't depend on the
// order written. "aaa" comes before "tenant_id" and wins in one case; "zzz" comes after it and is
// never reached in the other.
TEST_P(ParsePatch, FirstFailingMemberInKeyOrder) {
  const auto patch = parse_patch(GetParam().arguments);
  ASSERT_FALSE(patch.has_value());
  EXPECT_EQ(patch.error().detail, GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParsePatch,
    ::testing::Values(
        ParseCase{"NumberBeforeUnknownKey", {{"tenant_id", 5}, {"zzz", 1}}, "'tenant_id' должно быть строкой"},
        ParseCase{"UnknownKeyBeforeText", {{"aaa", 1}, {"tenant_id", 5}}, "неизвестный ключ 'aaa'"},
        ParseCase{"EmptyText", {{"tenant_id", ""}}, "'tenant_id' не может быть пустой строкой"},
        ParseCase{"ExtraNotAnObject", {{"extra", json::array()}}, "'extra' должно быть JSON-объектом"},
        ParseCase{"Array", json::array({1}), "аргументы должны быть JSON-объектом"}),
    [](const auto& info) { return std::string(info.param.name); });

// A plain TEST can share this name because the parameterised suite is registered as
// Cases/ParsePatch.
TEST(ParsePatch, KeepsGivenTextsUntrimmed) {
  const auto patch = parse_patch({{"ws_endpoint", " wss://svc "}, {"extra", json::object()}});
  ASSERT_TRUE(patch.has_value());
  // An empty "extra" stays an empty object, distinct from nullopt, which marks a member that
  // wasn't given.
  EXPECT_EQ(*patch, (ProfilePatch{.tenant_id = std::nullopt,
                                  .ws_endpoint = " wss://svc ",
                                  .api_key_alias = std::nullopt,
                                  .extra = json::object()}));
}

TEST_F(ProfileTools, CommitNeedsTheIdentityFields) {
  // Three blanks count as not filled, so commit needs more than a non-empty string.
  store("acme", "   ", {{"commit_state", "draft"}});
  const std::string before = stored_row();
  const Refusal refusal = refusal_of(call("profile.commit", json::object()));
  EXPECT_EQ(refusal.human_message, "Невалидные аргументы: поле 'api_key_alias' не заполнено — commit невозможен");
  EXPECT_EQ(stored_row(), before);
}

TEST_F(ProfileTools, CommitIsIdempotent) {
  store_draft();
  clock_.advance(10s);
  const CallAnswer first = call("profile.commit", json::object());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["commit_state"], "committed");
  EXPECT_EQ((*first)["profile"]["extra"], json({{"commit_state", "committed"}, {"env_name", "old"}}));
  EXPECT_EQ((*first)["profile"]["updated_at"], "2024-01-01T00:00:10Z");

  const std::string stored = stored_row();
  clock_.advance(10s);
  // Ten more seconds have passed, so a second write would move updated_at to 00:00:20. Equality
  // with the first answer shows that committing again changes nothing.
  EXPECT_EQ(call("profile.commit", json::object()), first);
  EXPECT_EQ(stored_row(), stored);
}

TEST_F(ProfileTools, CommitOfAnAbsentProfile) {
  const Refusal refusal = refusal_of(call("profile.commit", json::object()));
  EXPECT_EQ(refusal.message, "profile not initialized");
}

TEST_F(ProfileTools, UpdateExtraKeyWritesWhateverTheState) {
  auto absent = run(update_extra_key(db(), clock_, "cluster_admin_user", json("admin")));
  ASSERT_FALSE(absent.has_value());
  EXPECT_TRUE(std::holds_alternative<NotInitialized>(absent.error()));

  // The row is committed, the state in which profile.set is refused, yet the updates below
  // succeed. They touch the named key and leave the commit state and other keys alone.
  store("acme", "qel::key", {{"commit_state", "committed"}, {"cluster_admin_user", "old"}, {"x", 1}});
  qel_observability::testing::ScopedCapture capture;
  auto set = run(update_extra_key(db(), clock_, "cluster_admin_user", json("admin")));
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->extra, json({{"commit_state", "committed"}, {"cluster_admin_user", "admin"}, {"x", 1}}));

  auto removed = run(update_extra_key(db(), clock_, "x", std::nullopt));
  ASSERT_TRUE(removed.has_value());
  // nullopt removes the key altogether. The stored text can be compared literally because
  // nlohmann::json dumps compactly with sorted keys.
  EXPECT_EQ(scalar("SELECT extra_json FROM profile"), R"({"cluster_admin_user":"admin","commit_state":"committed"})");

  run(update_extra_key(db(), clock_, "cluster_admin_user", std::nullopt));
  run(update_extra_key(db(), clock_, "ssh_key_alias", json("acme-er::ssh")));
  std::vector<std::string> lines;
  for (const auto& e : capture->events()) {
    if (e.target != kTarget || e.level != qel_observability::Level::Info) continue;
    // The two messages carry different details: the alias line names the key, the admin user line
    // says whether it was cleared.
    const auto field = e.message == "profile secret alias rebound" ? "key" : "cleared";
    // A missing field shows up as "?" in the compared line instead of being read from an empty
    // optional.
    lines.push_back(e.message + " " + e.field_text("tenant_id").value_or("?") + " " + e.field_text(field).value_or("?"));
  }
  // One line for each of the four successful updates, in order; the refused call came before the
  // capture began. Removing "x" logs the same message as setting ssh_key_alias, so that message
  // alone doesn't tell a removal from a write.
  EXPECT_THAT(lines, ::testing::ElementsAre("profile cluster admin user rewritten acme false",
                                            "profile secret alias rebound acme x",
                                            "profile cluster admin user rewritten acme true",
                                            "profile secret alias rebound acme ssh_key_alias"));
}

TEST_F(ProfileTools, SnapshotWaitsForTheLock) {
  store_committed();
  // The test drives its own context instead of using run(), because it has to stop and look while
  // the read is still waiting.
  boost::asio::io_context context;
  std::optional<db::SharedDbHandle::Guard> held;
  std::optional<db::DbResult<ProfileSnapshot>> snapshot;
  // The guard is moved into a variable outside the coroutine, so the lock stays held after the
  // coroutine has finished.
  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { held.emplace(co_await db().lock()); }, boost::asio::detached);
  context.run();
  ASSERT_TRUE(held.has_value());

  boost::asio::co_spawn(
      context, [&]() -> boost::asio::awaitable<void> { snapshot.emplace(co_await read_snapshot(db())); },
      boost::asio::detached);
  // run() stopped the context when it ran out of work; without restart() the poll would return at
  // once and the check below would pass without the read having started.
  context.restart();
  // poll() runs what is ready and returns, so a waiting read can't block the test.
  context.poll();
  EXPECT_FALSE(snapshot.has_value());

  // Dropping the guard frees the lock, which lets the waiting read finish in the next run().
  held.reset();
  context.restart();
  context.run();
  ASSERT_TRUE(snapshot.has_value());
  // The outer optional says that the coroutine finished, the inner result that the read succeeded.
  ASSERT_TRUE(snapshot->has_value());
  EXPECT_EQ((*snapshot)->commit_state, kCommitted);
  EXPECT_EQ((*snapshot)->profile->tenant_id, "acme");
}

TEST_F(ProfileTools, SnapshotOfNoRow) {
  const auto snapshot = run(read_snapshot(db()));
  ASSERT_TRUE(snapshot.has_value());
  // An empty table is a successful read with the state "absent", not a database error.
  EXPECT_EQ(*snapshot, (ProfileSnapshot{.profile = std::nullopt, .commit_state = kAbsent}));
}

// The snapshot's statement is kept between reads: each read still sees the
// row as it stands now, and a row gone bad fails the read that meets it.
TEST_F(ProfileTools, EveryReadOfTheKeptStatementSeesTheRowAsItStandsNow) {
  ASSERT_EQ(run(read_snapshot(db()))->commit_state, kAbsent);
  store_draft();
  ASSERT_EQ(run(read_snapshot(db()))->commit_state, kDraft);
  exec(R"(UPDATE profile SET extra_json = '{"commit_state":"committed"}', tenant_id = 'beta')");
  const auto committed = run(read_snapshot(db()));
  ASSERT_TRUE(committed.has_value());
  EXPECT_EQ(committed->commit_state, kCommitted);
  EXPECT_EQ(committed->profile->tenant_id, "beta");
  exec("UPDATE profile SET extra_json = '{broken'");
  EXPECT_FALSE(run(read_snapshot(db())).has_value());
  exec("DELETE FROM profile");
  // This read follows a failed one, so it also shows that the failure left the kept statement
  // usable.
  EXPECT_EQ(run(read_snapshot(db()))->commit_state, kAbsent);
}

}  // namespace
}  // namespace qel_exec_core::profile_mcp
