/*
 * Calls the wiki tools in process against a test database and checks their answers, error texts,
 * log events and the rows they leave. The catalogue tests need no database: they read the tool
 * list and run its validators directly. The others go through the WikiServer fixture, whose
 * helpers release the shared database lock, run the call to its end and, where a case needs it,
 * attach the spans at which pseudonyms had been replaced by real values. Those spans decide what
 * is masked, refused or left as written. Confirmation questions are asked for separately, before
 * the call they belong to.
 */
#include <fmt/format.h>

#include "fixture.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_exec_wiki/wiki_mcp/catalogue.hpp"
#include "qel_exec_wiki/wiki_mcp/server.hpp"
#include "wiki_mcp/handlers.hpp"

namespace qel_exec_wiki::testing {
namespace {

using qel_exec_core::mcp_host::McpError;
namespace wiki_mcp = qel_exec_wiki::wiki_mcp;

class WikiServer : public WikiDb {
 protected:
  WikiServer() : server_(wiki_mcp::WikiMcpDeps{shared_, clock_, random_, nullptr}) {}

  std::expected<Json, McpError> call(const std::string& tool, Json arguments) {
    // `page`, `exec` and `scalar` use the same shared database as the server, so the lock is let
    // go before each call. Tests that use `server_` directly after one of them release it
    // themselves.
    release_lock();
    return run(server_.call_tool(tool, std::move(arguments)));
  }
  // A call as the bridge makes it, with where it restored values into the
  // call: `value`, the real value of `pseudonym`, where it first occurs in
  // the argument `member`; nothing restored without a pseudonym.
  std::expected<Json, McpError> call_restored(const std::string& tool, Json arguments, const std::string& member = "",
                                              const std::string& pseudonym = "", const std::string& value = "") {
    Spans spans;
    if (!pseudonym.empty()) {
      // The offsets are bytes and the end is exclusive. `value` must occur in the argument: with
      // no match `at` would be npos and the span meaningless. The pointer is "/" and the member's
      // name, so this helper reaches top-level members only.
      const std::size_t at = arguments[member].get<std::string>().find(value);
      spans["/" + member].push_back({at, at + value.size(), pseudonym});
    }
    return call_spans(tool, std::move(arguments), spans);
  }
  using Spans = qel_exec_core::anonymizer::contour_reverse::RestoredSpans;
  std::expected<Json, McpError> call_spans(const std::string& tool, Json arguments, const Spans& spans) {
    release_lock();
    namespace reverse = qel_exec_core::anonymizer::contour_reverse;
    // The spans travel in the call's meta and not among the arguments, so the tool's own arguments
    // stay as the caller wrote them.
    const Json meta{{std::string(reverse::kRestoredSpans), reverse::restored_spans_json(spans)}};
    return run(server_.call_tool_with_meta(tool, std::move(arguments), meta));
  }
  // Meant for calls that should fail. A call that succeeded is recorded as a test failure and
  // gives a null value, so the comparison that follows fails too instead of reading an error that
  // is not there.
  Json data_of(const std::expected<Json, McpError>& answer) {
    EXPECT_FALSE(answer.has_value());
    const auto* rpc = answer ? nullptr : answer.error().json_rpc_error();
    return rpc && rpc->data ? *rpc->data : Json();
  }

  wiki_mcp::WikiMcp server_;
};

TEST(WikiCatalogue, TenToolsInOrderWithTheirDocuments) {
  const auto& tools = wiki_mcp::tool_list();
  ASSERT_EQ(tools.size(), 10u);
  for (std::size_t i = 0; i < tools.size(); ++i) {
    EXPECT_EQ(tools[i].name, wiki_mcp::kToolNames[i]);
    EXPECT_EQ(tools[i].raw["x-qel-expected-duration"], "short");
    EXPECT_TRUE(tools[i].raw["$id"].get<std::string>().ends_with("/mcp/1d-evid/tools/" + tools[i].name + ".schema.json"));
  }
  // The lookup is exact in letter case: "wiki.Read" has no schema.
  EXPECT_EQ(wiki_mcp::output_schema_of("wiki.read"), tools[1].raw["outputSchema"]);
  EXPECT_FALSE(wiki_mcp::output_schema_of("wiki.Read").has_value());
  for (const char* destructive : {"wiki.write", "wiki.apply_proposal", "wiki.undo", "wiki.submit_contribution"}) {
    EXPECT_TRUE(wiki_mcp::destructive_map().contains(destructive)) << destructive;
  }
  EXPECT_FALSE(wiki_mcp::destructive_map().contains("wiki.reject_proposal"));
}

// Takes the arguments by value, so one base object serves for several actions.
Json with_action(Json arguments, const char* action) {
  arguments["action"] = action;
  return arguments;
}

struct SchemaCase {
  const char* tool;
  Json arguments;
  bool valid;
};

TEST(WikiCatalogue, InputSchemasCheckTheArguments) {
  const Json content{{"title", "T"}, {"body_compiled", "B"}, {"concept_id", "c"}, {"layer", "pattern"}};
  // "Upper" is refused as the id of a new page and accepted for an update. The two cases differ in
  // nothing but the action, so the rule on an id's letters binds creation alone.
  const Json write{{"content", content}, {"significance", "low"}, {"confidence", "low"}, {"page_id", "Upper"}};
  for (const auto& c : std::vector<SchemaCase>{
           {"wiki.write", with_action(write, "create"), false},
           {"wiki.write", with_action(write, "update"), true},
           {"wiki.submit_contribution", Json{{"content_anonymized", "x"}, {"page_id", "p"}}, false},
           {"wiki.submit_contribution", Json{{"content_anonymized", "x"}}, true},
           {"wiki.search", Json{{"query", "q"}, {"limit", 51}}, false},
           {"wiki.search", Json{{"query", "q"}, {"limit", 0}}, false},
           {"wiki.search", Json{{"query", "q"}}, true},
           {"wiki.lint", Json{{"checks", {"stale", "stale"}}}, false},
           {"wiki.list_proposals", Json{{"x", 1}}, false},
       }) {
    // `at` throws when a tool has no validator, so a misspelt name in the table ends the test
    // instead of passing as "not valid".
    const auto validator = wiki_mcp::input_validators().at(c.tool);
    EXPECT_EQ(validator->is_valid(c.arguments), c.valid) << c.tool << " " << c.arguments.dump();
  }
}

// The launcher checks a call with its values restored: the rules of its
// texts move to the schemas the server checks the written arguments with.
TEST(WikiCatalogue, TextRulesAreLeftToTheServer) {
  const Json content{{"title", "T"}, {"body_compiled", "B"}, {"concept_id", "c"}, {"layer", "pattern"}};
  const Json write{{"action", "create"}, {"content", content}, {"significance", "low"}, {"confidence", "low"}};
  const auto tagged = [&](Json tags) {
    Json arguments = write;
    arguments["content"]["tags"] = std::move(tags);
    return arguments;
  };
  // The two columns divide the work. Types and required members are the launcher's: a tag that is
  // the number 1 and an empty object fail there and pass the text rules. Lengths and characters
  // are the server's: a tag of 64 characters passes both, while one of 65, a tag with a comma and
  // a reason of 1025 fail on the server alone.
  const struct {
    const char* tool;
    Json arguments;
    bool launcher, server;
  } cases[] = {
      {"wiki.write", tagged({std::string(64, 'x')}), true, true},
      {"wiki.write", tagged({std::string(65, 'x')}), true, false},
      {"wiki.write", tagged({"a,b"}), true, false},
      {"wiki.write", tagged({1}), false, true},
      {"wiki.write", Json::object(), false, true},
      {"wiki.reject_proposal", Json{{"proposal_id", "p"}, {"reason", std::string(1025, 'x')}}, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wiki_mcp::input_validators().at(c.tool)->is_valid(c.arguments), c.launcher) << c.arguments.dump();
    EXPECT_EQ(wiki_mcp::text_rule_validators().at(c.tool)->is_valid(c.arguments), c.server) << c.arguments.dump();
  }
}

TEST_F(WikiServer, UnknownToolIsTheCallersFault) {
  // Differs from a real tool by one capital letter, so names are matched exactly and not folded.
  const auto answer = call("wiki.Search", Json::object());
  ASSERT_NE(answer.error().json_rpc_error(), nullptr);
  EXPECT_EQ(answer.error().json_rpc_error()->code, -32602);
  EXPECT_EQ(answer.error().json_rpc_error()->message, "unknown tool");
  EXPECT_EQ(data_of(answer), (Json{{"qel_code", "QEL_E_INVALID_ARGS"},
                                   {"human_message", "Такой инструмент не найден в 1d-evid MCP."}}));
  const auto raw = run(server_.request("tools/list", Json::object()));
  EXPECT_EQ(raw.error().text(), "tools/list: метод не поддержан этим переходником");
  EXPECT_FALSE(run(server_.is_alive()).has_value());
  EXPECT_EQ(data_of(call("wiki.submit_contribution", Json{{"content_anonymized", "x"}}))["qel_code"], "QEL_E_INTERNAL");
}

// A link the bridge restored into the body links to no page of that real
// name: it would tell which pseudonym stands for a page id the service
// wrote in the clear.
TEST_F(WikiServer, ALinkToARestoredValueNamesNoPage) {
  page("ivanov_ii", "Иванов");
  const Json create{{"action", "create"},
                    {"content",
                     {{"title", "Доступ"}, {"body_compiled", "Права выдал [[ivanov_ii]]"}, {"concept_id", "grants"},
                      {"layer", "pattern"}}},
                    {"significance", "low"},
                    {"confidence", "high"}};
  // Without a pseudonym no span is attached, so the id counts as written by the service itself and
  // the link is recorded. This is the counterpart for the restored write below.
  const auto written = call_restored("wiki.write", create, "", "", "").value();
  ASSERT_EQ(written["decision"], "soft_commit");
  EXPECT_EQ(call("wiki.read", Json{{"page_id", "ivanov_ii"}}).value()["links_inbound"].size(), 1u);

  Json restored = create;
  restored["content"]["title"] = "Доступ снова";
  restored["content"]["concept_id"] = "grants_again";
  // `size` counts bytes: the ten Cyrillic letters take 20, the two spaces and the two brackets 4,
  // so the span is 24 to 33 and covers the nine bytes of "ivanov_ii".
  const std::size_t at = std::string_view("Права выдал [[").size();
  const auto again =
      call_spans("wiki.write", restored, {{"/content/body_compiled", {{at, at + 9, "user_1a2b3c4d"}}}}).value();
  ASSERT_EQ(again["decision"], "soft_commit");
  // Still the one link of the first page. The second write succeeded, so the count shows that its
  // link was left out and not that the page was refused.
  EXPECT_EQ(call("wiki.read", Json{{"page_id", "ivanov_ii"}}).value()["links_inbound"].size(), 1u);
}

TEST_F(WikiServer, WriteSearchReadAndUndoThroughTheTools) {
  page("deadlocks", "Deadlocks and locks");
  const Json create{{"action", "create"},
                    {"content",
                     {{"title", "Блокировки"}, {"body_compiled", "Взаимные блокировки: see [[deadlocks]]"},
                      {"concept_id", "locks"}, {"layer", "pattern"}}},
                    {"significance", "low"},
                    {"confidence", "high"}};
  const auto written = call("wiki.write", create).value();
  ASSERT_EQ(written["decision"], "soft_commit");
  // The comma and the exclamation mark are not part of the words, so the query finds the page
  // although its body has "блокировки" followed by a colon.
  const auto found = call("wiki.search", Json{{"query", "взаимные, блокировки!"}}).value();
  ASSERT_EQ(found["results"].size(), 1u);
  EXPECT_EQ(found["results"][0]["page_id"], written["page_id"]);
  const auto read = call("wiki.read", Json{{"page_id", "deadlocks"}}).value();
  EXPECT_EQ(read["links_inbound"][0]["from_id"], written["page_id"]);
  EXPECT_EQ(read["metadata"]["last_validated"], nullptr);
  // Undoing the change that created the page removes the page, so the read below answers that it
  // was not found.
  const auto undone = call("wiki.undo", Json{{"change_id", written["change_id"]}}).value();
  EXPECT_EQ(undone, (Json{{"success", true}}));
  EXPECT_EQ(data_of(call("wiki.read", Json{{"page_id", written["page_id"]}}))["human_message"],
            "Страница '" + written["page_id"].get<std::string>() + "' не найдена в wiki.");
}

TEST_F(WikiServer, ReviewQueueThroughTheTools) {
  // Low confidence sends each write to the review queue. Two more than the 20 that one answer
  // lists make `truncated` true, while `total_pending` still counts all 22.
  for (int i = 0; i < 22; ++i) {
    call("wiki.write", Json{{"action", "create"},
                            {"content", {{"title", "T"}, {"body_compiled", "B"}, {"concept_id", "c"}, {"layer", "pattern"}}},
                            {"significance", "low"},
                            {"confidence", "low"}})
        .value();
  }
  const auto listed = call("wiki.list_proposals", Json::object()).value();
  EXPECT_EQ(listed["proposals"].size(), 20u);
  EXPECT_EQ(listed["truncated"], true);
  EXPECT_EQ(listed["total_pending"], 22);
  const auto id = listed["proposals"][0]["proposal_id"];
  EXPECT_EQ(call("wiki.reject_proposal", Json{{"proposal_id", id}}).value(), (Json{{"success", true}}));
  // Rejecting twice succeeds both times, so a repeated call does no harm. Applying a rejected
  // proposal is an error that names its status.
  EXPECT_EQ(call("wiki.reject_proposal", Json{{"proposal_id", id}}).value(), (Json{{"success", true}}));
  EXPECT_EQ(data_of(call("wiki.apply_proposal", Json{{"proposal_id", id}}))["human_message"],
            "Предложение уже обработано (status=rejected).");
  // The same proposal is already rejected, yet the answer speaks of the flag: the arguments are
  // checked before the proposal's state is looked at.
  EXPECT_EQ(data_of(call("wiki.apply_proposal", Json{{"proposal_id", id}, {"confirm_large_deletion", "yes"}}))["human_message"],
            "Невалидные аргументы: 'confirm_large_deletion' должно быть true или false");
  // 0 is outside the allowed range and 42 is merely unknown, and the two get different texts.
  EXPECT_EQ(data_of(call("wiki.undo", Json{{"change_id", 0}}))["human_message"],
            "Невалидные аргументы: 'change_id' должно быть >= 1");
  EXPECT_EQ(data_of(call("wiki.undo", Json{{"change_id", 42}}))["human_message"],
            "Невалидные аргументы: change_id 42 не найден");
}

// The assistant's flag never stands in for the user: the window asks the
// large-deletion question, and only the gate's consent to it applies the cut.
TEST_F(WikiServer, ALargeDeletionIsAppliedOnlyWithTheUsersYes) {
  // The body has 2818 characters: 2800 and three links of six, each with its leading space. The
  // edit leaves the 8 of "Коротко.", which removes 99.7 %, shown as 99.
  page("p", std::string(2800, 'x') + " [[a]] [[b]] [[c]]");
  // Gives the page a title other than the edit's "T", so the question shows that it names the page
  // as it stands and not as it would become.
  exec("UPDATE wiki_pages SET title = 'Перезапуск агента'");
  const Json held = call("wiki.write", Json{{"action", "update"},
                                            {"page_id", "p"},
                                            {"content", {{"title", "T"}, {"body_compiled", "Коротко."},
                                                         {"concept_id", "c"}, {"layer", "pattern"}}},
                                            {"significance", "low"},
                                            {"confidence", "high"}})
                        .value();
  // The edit comes with high confidence and is held all the same: the guard on large cuts
  // outweighs the confidence.
  ASSERT_EQ(held["guard"], "destructive");
  const Json flagged{{"proposal_id", held["proposal_id"]}, {"confirm_large_deletion", true}};
  const auto asked = run(server_.confirmation_for_call("wiki.apply_proposal", flagged));
  ASSERT_TRUE(asked.has_value());
  EXPECT_EQ(asked->human_summary,
            "Страница «Перезапуск агента»: знаков было 2818, останется 8 (удаляется 99 %); ссылок на другие страницы "
            "было 3, останется 0. Правка удалит большую часть страницы. Применить?");
  const std::string generic = wiki_mcp::destructive_map().at("wiki.apply_proposal").human_summary;
  Json unflagged = flagged;
  unflagged["confirm_large_deletion"] = false;
  // Without the flag the call is not asking for the large cut, so the window shows the tool's
  // general question.
  EXPECT_EQ(run(server_.confirmation_for_call("wiki.apply_proposal", unflagged))->human_summary, generic);

  const Json consent{{"confirmed", true}, {"timestamp", "2026-01-01T00:00:00Z"}};
  Json consented_unflagged = unflagged;
  consented_unflagged["qel_user_confirmed"] = consent;
  // Neither half is enough. The first call has the flag and no consent. The second carries a
  // consent, but among its arguments, where the assistant could have written it itself, and its
  // flag is false.
  for (const Json& refused : {flagged, consented_unflagged}) {
    EXPECT_EQ(data_of(call("wiki.apply_proposal", refused))["qel_code"], "QEL_E_WIKI_LARGE_DELETION_UNCONFIRMED");
  }
  EXPECT_EQ(scalar("SELECT length(body_compiled) FROM wiki_pages"), "2818");
  // The next call goes to `server_` directly and not through `call`, so the lock that `scalar`
  // took has to be released here.
  release_lock();
  // The consent arrives in the meta, beside the flag in the arguments, and this combination
  // applies the cut.
  const auto applied = run(server_.call_tool_with_meta("wiki.apply_proposal", flagged, Json{{"qel_user_confirmed", consent}}));
  ASSERT_TRUE(applied.has_value()) << applied.error().text();
  EXPECT_EQ(scalar("SELECT body_compiled FROM wiki_pages"), "Коротко.");
  release_lock();
  // The proposal has been applied, so there is no cut left to ask about and the general question
  // comes back.
  EXPECT_EQ(run(server_.confirmation_for_call("wiki.apply_proposal", flagged))->human_summary, generic);
}

struct GuardedCall {
  const char* name;
  const char* tool;
  std::string question;  // empty: the tool's own
};

// The guards of the page as it stands when the assistant applies or undoes:
// a proposal made while the page was short and applied after it grew, one
// made before the user protected the page, and the undo of a growth ask
// their questions; an edit that meets no guard asks the tool's own.
TEST_F(WikiServer, GuardsAreJudgedAgainstThePageAsItStandsThen) {
  const std::string grown(2880, 'x');
  const auto write = [&](const char* action, const char* id, const std::string& body, const char* confidence) {
    return call("wiki.write", Json{{"action", action},
                                   {"page_id", id},
                                   {"content", {{"title", "Перезапуск агента"}, {"body_compiled", body},
                                                {"concept_id", "c"}, {"layer", "pattern"}}},
                                   {"significance", "low"},
                                   {"confidence", confidence}})
        .value();
  };
  write("create", "grown", std::string(19, 'x'), "high");
  // When it is proposed the edit takes one character off 19 and meets no guard. The UPDATE below
  // then grows the page to 2880 without touching the proposal, so the same edit now removes 2862
  // of 2880 characters, 99.4 %.
  const Json cut = write("update", "grown", std::string(18, 'y'), "low");
  exec("UPDATE wiki_pages SET body_compiled = '" + grown + "' WHERE id = 'grown'");
  write("create", "guarded", "Перезапустить службу агента.", "high");
  const Json edit = write("update", "guarded", "Перезапустить службу агента дважды.", "low");
  // The page is protected after the proposal was made, so a judgement saved with the proposal
  // would miss it.
  exec("UPDATE wiki_pages SET protected = 1 WHERE id = 'guarded'");
  write("create", "growth", "Коротко.", "high");
  // Growing a page meets no guard and is applied at once. Undoing it is what cuts: from 2880
  // characters back to 8.
  const Json growth = write("update", "growth", grown, "high");
  write("create", "small", "Перезапустить службу.", "high");
  // The undo of this edit goes from 28 characters to 21, a quarter of the page, and that is too
  // little for the guard.
  const Json small = write("update", "small", "Перезапустить службу агента.", "high");
  release_lock();

  // These pages hold no links, so the question leaves out the part about links that the
  // large-deletion test above expects.
  const std::string cut_question =
      "Страница «Перезапуск агента»: знаков было 2880, останется 18 (удаляется 99 %). "
      "Правка удалит большую часть страницы. Применить?";
  const std::vector<std::pair<GuardedCall, Json>> calls = {
      {{"grown", "wiki.apply_proposal", cut_question},
       Json{{"proposal_id", cut["proposal_id"]}, {"confirm_large_deletion", true}}},
      {{"grown without the flag", "wiki.apply_proposal", ""}, Json{{"proposal_id", cut["proposal_id"]}}},
      {{"protected since", "wiki.apply_proposal",
        "Страница «Перезапуск агента» защищена от автоматических изменений, а ассистент меняет её. Применить?"},
       Json{{"proposal_id", edit["proposal_id"]}}},
      {{"undo of a growth", "wiki.undo",
        "Страница «Перезапуск агента»: знаков было 2880, останется 8 (удаляется 99 %). "
        "Правка удалит большую часть страницы. Применить?"},
       Json{{"change_id", growth["change_id"]}}},
      {{"undo of a small edit", "wiki.undo", ""}, Json{{"change_id", small["change_id"]}}},
  };
  for (const auto& [guarded, arguments] : calls) {
    // Nothing is applied in this loop: asking for the question leaves the pages and the proposals
    // alone, so the same cut can be asked about twice, with and without the flag.
    const auto asked = run(server_.confirmation_for_call(guarded.tool, arguments));
    ASSERT_TRUE(asked.has_value()) << guarded.name;
    const std::string expected =
        guarded.question.empty() ? wiki_mcp::destructive_map().at(guarded.tool).human_summary : guarded.question;
    EXPECT_EQ(asked->human_summary, expected) << guarded.name;
  }
}

TEST_F(WikiServer, AnExpiredUndoAnswersItsExpiryThenNotFound) {
  const auto create = [](const char* id) {
    return Json{{"action", "create"},
                {"page_id", id},
                {"content", {{"title", "T"}, {"body_compiled", "B"}, {"concept_id", "c"}, {"layer", "pattern"}}},
                {"significance", "low"},
                {"confidence", "high"}};
  };
  const auto change_id = call("wiki.write", create("a")).value()["change_id"].get<std::int64_t>();
  // 30 days of 86'400 s and one second more, which puts the clock just past the window for
  // undoing.
  clock_->advance(std::chrono::seconds{30 * 86'400 + 1});
  // A further write after the window has closed. The expired change has to survive it, or the
  // first undo below would already answer "not found".
  call("wiki.write", create("b")).value();
  // Read before the first undo, because that call answers the expiry once and the change is gone
  // afterwards.
  const std::string until = scalar("SELECT undo_until_at FROM wiki_changes WHERE id = " + std::to_string(change_id));
  const std::string now = wiki::page_write::now_text(*clock_);
  EXPECT_EQ(data_of(call("wiki.undo", Json{{"change_id", change_id}}))["human_message"],
            "Невалидные аргументы: окно отката истекло " + until + " (now=" + now + ")");
  EXPECT_EQ(data_of(call("wiki.undo", Json{{"change_id", change_id}}))["human_message"],
            "Невалидные аргументы: change_id " + std::to_string(change_id) + " не найден");
}

TEST(WikiCatalogue, TheLintDescription) {
  EXPECT_EQ(wiki_mcp::tool_list()[3].description,
            "Read-only диагностика: orphans (без входящих ссылок), broken (ссылки на несуществующие страницы), stale "
            "(давно не валидированы) и duplicates (один concept_id у нескольких страниц).");
}

TEST_F(WikiServer, ThePreviewTellsAbsentFromNotAStringAndLogsItsCounts) {
  EXPECT_EQ(data_of(call("wiki.deep_anonymize_preview", Json::object()))["human_message"],
            "Невалидные аргументы: 'runbook_text' обязательно");
  EXPECT_EQ(data_of(call("wiki.deep_anonymize_preview", Json{{"runbook_text", 5}}))["human_message"],
            "Невалидные аргументы: 'runbook_text' должно быть строкой");
  // Starts after the two refused calls, so the event found belongs to the call that succeeded.
  qel_observability::testing::ScopedCapture capture;
  const auto shown = call("wiki.deep_anonymize_preview", Json{{"runbook_text", "host_0000abcd, ИНН 7707083893"}}).value();
  const auto logged = capture->find(qel_observability::Level::Debug, "qel::wiki", "wiki.deep_anonymize_preview ok");
  ASSERT_TRUE(logged.has_value());
  // `size` counts bytes, and the staged text holds Cyrillic letters, so the logged length is in
  // bytes and not in characters.
  EXPECT_EQ(logged->field_text("staged_len"), std::to_string(shown["staged_text"].get<std::string>().size()));
  EXPECT_EQ(logged->field_text("residual"), "1");
  EXPECT_EQ(logged->field_text("numbers_generalized"), "0");
}

// The preview's rewrites of versions and counts never reach a real value:
// the text, its pseudonyms restored, is masked again before them.
TEST_F(WikiServer, ThePreviewRewritesOnlyMaskedText) {
  // In each line the address stands beside something that invites a rewrite: a version mark, a
  // count mark, or a real version number. Were the rewrites to run on the restored text, they
  // could take parts of the address for versions or counts.
  for (const char* line : {"[версия] 10.20.30.40 сервер СУБД", "[количество] 10.20.30.40", "10.20.30.40 8.3.24"}) {
    const auto shown =
        call_restored("wiki.deep_anonymize_preview", Json{{"runbook_text", line}}, "runbook_text", "ip_fec9cdea",
                      "10.20.30.40")
            .value();
    const std::string staged = shown["staged_text"].get<std::string>();
    EXPECT_NE(staged.find("[IP-адрес]"), std::string::npos) << line << " → " << staged;
    // Each part of the address is looked for on its own, since a partial rewrite could leave a few
    // digits behind. None of the four occurs in "8.3.24", so a version that stays in the text does
    // not trip the check.
    for (const char* part : {"10", "20", "30", "40"}) EXPECT_EQ(staged.find(part), std::string::npos) << line << " → " << staged;
  }
}

// Names the service wrote itself come back as written, with nothing counted,
// whether the mapping holds them or not: the preview tests no guess. Only
// what the bridge restored into this very call is masked again.
TEST_F(WikiServer, ThePreviewLeavesWhatTheServiceWroteInTheClear) {
  std::string guesses;
  for (int i = 0; i < 200; ++i) guesses += fmt::format("Сотрудник{:03} ", i);
  // Three of the 200 names are put in the mapping. Their pseudonyms are the number in hexadecimal,
  // so 177 gives "user_000000b1". If the answer treated these three differently, it would tell the
  // service which of its guesses are real.
  for (const int held : {7, 77, 177}) {
    const std::string name = fmt::format("Сотрудник{:03}", held);
    exec(fmt::format("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, "
                     "first_seen_at, last_used_at) VALUES ('user_{:08x}', '{}', 'h{}', 'user', 'structural', 'a', 'a')",
                     held, name, held));
  }
  const auto shown = call("wiki.deep_anonymize_preview", Json{{"runbook_text", guesses}}).value();
  EXPECT_EQ(shown["staged_text"], guesses);
  EXPECT_EQ(shown["stats"], (Json{{"pseudonyms_replaced", Json::object()},
                                  {"numbers_generalized", 0},
                                  {"metadata_fields_touched", Json::array()}}));

  // The appended name is not in the mapping at all. The span alone causes the masking, and "user"
  // in the count and the replacement word agree with the prefix of its pseudonym.
  const auto restored = call_restored("wiki.deep_anonymize_preview", Json{{"runbook_text", guesses + "Бухгалтер042"}},
                                      "runbook_text", "user_0000002a", "Бухгалтер042")
                            .value();
  EXPECT_EQ(restored["staged_text"], guesses + "пользователь");
  EXPECT_EQ(restored["stats"]["pseudonyms_replaced"], (Json{{"user", 1}}));
}

// A body where the bridge restored the host's value at `restored` bytes in,
// and the service wrote the same value in the clear elsewhere.
struct Revision {
  std::string body;
  std::size_t restored;
};

constexpr std::string_view kHostValue = "buhsrv7.kombinat.local";
constexpr std::string_view kHostPseudonym = "host_6249f8b0";

// The first occurrence is the restored one and the second is in the clear. The offset is in bytes:
// "Сбой на " gives 14, so the 22 bytes of the host run from 14 to 36.
Revision revision(const std::string& before, const std::string& between) {
  return {before + std::string(kHostValue) + between + std::string(kHostValue) + ".", before.size()};
}

// What the service reads of a revision: the restored span as the pseudonym,
// the clear one as written.
std::string as_read(const Revision& r) {
  // Works on a copy and replaces from the offset, not by searching, so the second occurrence of
  // the same value stays as it is.
  std::string out = r.body;
  return out.replace(r.restored, kHostValue.size(), kHostPseudonym);
}

// The spans follow the text through every road that writes it: a write, an
// update in place, a proposal applied and an undo; each answer masks the
// restored span alone, and a page of unknown origin every value of the
// mapping.
TEST_F(WikiServer, RestoredSpansFollowEveryWriteRoad) {
  exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
       "last_used_at) VALUES ('host_6249f8b0', 'buhsrv7.kombinat.local', 'h', 'host', 'profile', 'a', 'a')");
  // Each write carries the span of its own revision. The three revisions put the host at different
  // offsets, so a span kept from an earlier body would mask the wrong bytes.
  const auto write = [this](const char* action, const Revision& r, const char* confidence) {
    const Json args{{"action", action},
                    {"page_id", "p"},
                    {"content", {{"title", "Сбой"}, {"body_compiled", r.body}, {"concept_id", "c"}, {"layer", "pattern"}}},
                    {"significance", "low"},
                    {"confidence", confidence}};
    return call_spans("wiki.write", args,
                      {{"/content/body_compiled", {{r.restored, r.restored + kHostValue.size(), std::string(kHostPseudonym)}}}})
        .value();
  };
  // The read sends no spans: what it masks has to come from what the write stored with the page.
  const auto read = [this] { return call_spans("wiki.read", Json{{"page_id", "p"}}, {}).value()["compiled"]; };

  const Revision first = revision("Сбой на ", "; гость ");
  write("create", first, "high");
  EXPECT_EQ(read(), as_read(first));

  const Revision second = revision("Снова сбой: гость ", ", затем ");
  // The restored host moves from byte 14 to byte 32. The read is right only if the update replaces
  // the stored spans together with the body.
  const Json updated = write("update", second, "high");
  EXPECT_EQ(read(), as_read(second));

  const Revision third = revision("Сбой повторился у ", " и у ");
  // Low confidence leaves the edit pending, so its spans have to be kept with the proposal, first
  // for the preview and then for the page once it is applied.
  const Json pending = write("update", third, "low");
  ASSERT_EQ(pending["decision"], "pending") << pending.dump();
  const Json listed = call_spans("wiki.list_proposals", Json::object(), {}).value();
  EXPECT_EQ(listed["proposals"][0]["body_preview"], as_read(third));
  const Json applied = call_spans("wiki.apply_proposal", Json{{"proposal_id", pending["proposal_id"]}}, {}).value();
  EXPECT_EQ(read(), as_read(third));

  // The changes are undone newest first, each step going back one revision. The older body has to
  // come back with its own spans, not with those of the body it replaces.
  call_spans("wiki.undo", Json{{"change_id", applied["change_id"]}}, {}).value();
  EXPECT_EQ(read(), as_read(second));
  call_spans("wiki.undo", Json{{"change_id", updated["change_id"]}}, {}).value();
  EXPECT_EQ(read(), as_read(first));

  // This page is put in the database without going through the tool, so it has no spans. Both
  // occurrences are then masked by looking the value up in the mapping.
  page("imported", first.body);
  const std::string both = "Сбой на host_6249f8b0; гость host_6249f8b0.";
  EXPECT_EQ(call_spans("wiki.read", Json{{"page_id", "imported"}}, {}).value()["compiled"], both);
}

struct RestoredMember {
  const char* tool;
  const char* pointer;
  Json arguments;
};

// A value the bridge restored anywhere but into a tool's texts (an id, a
// choice from a list) is refused before anything is looked for or echoed:
// whether a page held the value, or the error naming it, would be the answer.
TEST_F(WikiServer, ARestoredValueOutsideTheTextsIsRefused) {
  page("buhsrv7", "тело");
  // "buhsrv7" serves as a layer, an id and a check. Some of these would fail other rules or find
  // nothing, so the one answer expected below shows that the refusal comes before those rules.
  const Json content{{"title", "T"}, {"body_compiled", "тело"}, {"concept_id", "c"}, {"layer", "buhsrv7"}};
  const Json update{{"action", "update"}, {"page_id", "buhsrv7"}, {"content", content}, {"significance", "low"},
                    {"confidence", "high"}};
  const std::vector<RestoredMember> members = {
      {"wiki.read", "/page_id", Json{{"page_id", "buhsrv7"}}},
      {"wiki.write", "/page_id", update},
      {"wiki.write", "/content/layer", update},
      {"wiki.write", "/action", update},
      {"wiki.lint", "/checks/0", Json{{"checks", {"buhsrv7"}}}},
      {"wiki.apply_proposal", "/proposal_id", Json{{"proposal_id", "buhsrv7"}}},
  };
  for (const RestoredMember& member : members) {
    // Bytes 0 to 7 are "buhsrv7". The pointer names the member the value was restored into, and it
    // is what tells an id or a choice from a text.
    const Spans restored{{member.pointer, {{0, 7, "host_6249f8b0"}}}};
    // One text for each case, with neither the value nor the member in it. A page that exists and
    // a proposal that does not are answered alike, so the caller learns nothing from the
    // difference.
    EXPECT_EQ(data_of(call_spans(member.tool, member.arguments, restored))["human_message"],
              "Невалидные аргументы: псевдонимы допустимы только в текстах, не в идентификаторах и не в значениях из "
              "списка")
        << member.tool << " " << member.pointer;
  }
  // The two writes aimed at this page left its body as it was, so the refusal came before anything
  // was stored.
  EXPECT_EQ(scalar("SELECT body_compiled FROM wiki_pages"), "тело");
}

TEST_F(WikiServer, TheUndoLogsTheRestoredIdPresentOrAbsent) {
  page("p", "one");
  const auto write = [](const char* action) {
    return Json{{"action", action},
                {"page_id", std::string(action) == "create" ? "fresh" : "p"},
                {"content", {{"title", "T"}, {"body_compiled", "two"}, {"concept_id", "c"}, {"layer", "pattern"}}},
                {"significance", "low"},
                {"confidence", "high"}};
  };
  const auto updated = call("wiki.write", write("update")).value()["change_id"];
  const auto created = call("wiki.write", write("create")).value()["change_id"];
  // Starts after the writes, so the two undos are what it records.
  qel_observability::testing::ScopedCapture capture;
  call("wiki.undo", Json{{"change_id", updated}}).value();
  call("wiki.undo", Json{{"change_id", created}}).value();
  std::vector<std::optional<std::string>> restored;
  for (const auto& event : capture->with_target("qel_exec_wiki::wiki_mcp::handlers")) {
    // The optional keeps a field that is missing apart from one whose text is "None". Undoing an
    // update restores the page "p"; undoing a creation leaves no page to name.
    if (event.message == "wiki.undo ok") restored.push_back(event.field_text("restored_page_id"));
  }
  EXPECT_EQ(restored, (std::vector<std::optional<std::string>>{"Some(\"p\")", "None"}));
}

TEST_F(WikiServer, SearchLimitAndQueryRules) {
  // No word here has three characters, so there is nothing to search for. The answer is an empty
  // list and not an error.
  EXPECT_EQ(call("wiki.search", Json{{"query", "a, bc; !!"}}).value(), (Json{{"results", Json::array()}}));
  EXPECT_EQ(data_of(call("wiki.search", Json{{"query", "words"}, {"limit", 1.5}}))["human_message"],
            "Невалидные аргументы: 'limit' должно быть целым числом");
  EXPECT_EQ(data_of(call("wiki.search", Json{{"query", nullptr}}))["human_message"],
            "Невалидные аргументы: 'query' обязательно и должно быть строкой");
  // The catalogue's input schema refuses 51, but a call that reaches the server directly with it
  // is still answered.
  EXPECT_TRUE(call("wiki.search", Json{{"query", "words"}, {"limit", 51}}).has_value());
}

struct SearchCase {
  const char* query;  // as the tool receives it, the pseudonyms restored
  std::size_t hits;
};

// A page holds a real value the service knows only by its pseudonym: the
// search finds it by the pseudonym's value, never by a part of the value,
// and a part of the value beside a word changes neither hits nor score.
TEST_F(WikiServer, SearchJudgesThePageAsTheServiceSeesIt) {
  exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
       "last_used_at) VALUES ('host_6249f8b0', 'buhsrv7.kombinat.local', 'h', 'host', 'profile', 'a', 'a')");
  // Both pages share "Сбой" and "после обновления", and the host is on "p" alone. A query for a
  // shared word finds both, and one for the host tells them apart.
  page("p", "Сбой на buhsrv7.kombinat.local после обновления");
  page("q", "Сбой обмена с банком после обновления платформы");
  // The whole value and its pseudonym each find the page. A part of the value gives no hits, just
  // like a made-up word close to it: "kombinat" and "kombinatx" are answered alike, so trying out
  // parts does not reveal the host.
  for (const auto& c : std::vector<SearchCase>{{"kombinat", 0},
                                               {"kombinatx", 0},
                                               {"buhsrv7", 0},
                                               {"buhsrv8", 0},
                                               {"buhsrv7 kombinat local", 0},
                                               {"buhsrv7.kombinat.local", 1},
                                               {"host_6249f8b0", 1},
                                               {"сбой", 2}}) {
    const auto found = call("wiki.search", Json{{"query", c.query}}).value();
    EXPECT_EQ(found["results"].size(), c.hits) << c.query << " " << found.dump();
    // Holds for the query "сбой" as well, which finds the page with the host in it: the value must
    // not come back in a snippet.
    EXPECT_EQ(found.dump().find("kombinat"), std::string::npos) << found.dump();
  }
  const auto by_value = call("wiki.search", Json{{"query", "buhsrv7.kombinat.local"}}).value();
  EXPECT_EQ(by_value["results"][0]["page_id"], "p");
  EXPECT_NE(by_value["results"][0]["snippet"].get<std::string>().find("host_6249f8b0"), std::string::npos);
  const auto with_part = call("wiki.search", Json{{"query", "сбой kombinat"}}).value();
  const auto with_miss = call("wiki.search", Json{{"query", "сбой kombinatx"}}).value();
  // Compares the whole answers, scores included. A real part that changed the score by a little
  // would give itself away even with the same pages found.
  EXPECT_EQ(with_part, with_miss);
}

TEST(WikiSearchTerms, WordsOfThreeOrMoreCharactersUpToSixteen) {
  // The hyphen and the apostrophe split words, which leaves "it", "s", "ab" and "x" too short.
  // "OR" falls out the same way, so the caller's own operator does not reach the query. "ЖЖЖ"
  // stays because characters are counted and not its six bytes. Each word kept is quoted and
  // joined with OR.
  EXPECT_EQ(wiki_mcp::handlers::search_terms("Deadlock-trace it's ab ЖЖЖ \"x\" OR"), R"("Deadlock" OR "trace" OR "ЖЖЖ")");
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "word" + std::to_string(i) + " ";
  const auto terms = wiki_mcp::handlers::search_terms(twenty);
  // Of word0 to word19 the first sixteen are kept in their order, so the last term is word15 and
  // the other four are dropped.
  EXPECT_TRUE(terms.ends_with("\"word15\""));
}

}  // namespace
}  // namespace qel_exec_wiki::testing
