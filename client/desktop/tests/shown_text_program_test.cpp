// The knowledge base judges what the service sees, through the built
// program: pages the fake assistant service writes hold values the bridge
// restored from pseudonyms, and every grouping, order, limit and guard of an
// answer to the service works on the text as the service wrote it, so that
// none of them tells which of its guesses a pseudonym stands for, nor how
// long the value behind it is or whether it holds a comma.
#include <sqlite3.h>

#include <memory>
#include <set>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/http_sink.hpp"
#include "service_calls.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing::shown_text_program {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kAccessKey = "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";

// A pair of the pseudonym mapping, as an earlier tool result left it.
struct Alias {
  const char* category;
  const char* pseudonym;
  const char* real_value;
};

// A login of the same length as its pseudonym, a name far longer than its
// pseudonym, and a name with a comma in it.
const Alias kAdmin{"user", "user_5a6b7c8d", "Администратор"};
const Alias kAccountant{"user", "user_9e8f7a6b", "Заместитель главного бухгалтера Иванова Мария"};
const Alias kSigned{"user", "user_2d3e4f5a", "Иванова, бухгалтер"};

class ShownTextProgramTest : public ProgramFixture {
 protected:
  void TearDown() override {
    link_.reset();
    if (program_) {
      program_->kill();
      program_->wait();
    }
    ProgramFixture::TearDown();
  }

  // The program with the profile committed and the key stored, the mapping
  // holding both aliases, the session greeted by the service.
  void start() {
    service_.forward_http(sink_.port());
    const std::string session_url = service_.url() + "/session";
    auto spawned = process::Child::spawn(options({"--test-bridge", "--session-url=" + session_url}));
    ASSERT_TRUE(spawned);
    program_.emplace(std::move(*spawned));
    auto line = program_->read_stdout_line();
    ASSERT_TRUE(line && *line) << "no bridge address line";
    const auto at = parse_bridge_line(**line);
    ASSERT_TRUE(at) << **line;
    link_.emplace(*at);
    link_->request("qel/api_key.set", Json{{"api_key", kAccessKey}});
    const Json set = link_->invoke("profile_set", Json{{"patch",
                                                        {{"tenant_id", "default"},
                                                         {"ws_endpoint", session_url},
                                                         {"api_key_alias", "com.qel.default.api-key::primary"}}}});
    ASSERT_TRUE(set.value("ok", false)) << set.dump();
    const Json committed = link_->invoke("profile_commit", Json::object());
    ASSERT_TRUE(committed.value("ok", false)) << committed.dump();
    for (const Alias& alias : {kAdmin, kAccountant, kSigned}) ASSERT_NO_FATAL_FAILURE(seed_alias(alias));
    const Json started = link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    ASSERT_NO_FATAL_FAILURE(welcome_hello(service_, 0));
  }

  void seed_alias(const Alias& alias) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "qel.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);
    const std::string sql = fmt::format(
        "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
        "last_used_at) VALUES ('{}', '{}', '{}', '{}', 'structural', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        alias.pseudonym, alias.real_value, qel_exec_core::db::mapping::sha256_hex(alias.real_value), alias.category);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  // The service's call of a `1d-evid` tool, answered in the window's consent
  // dialog when `consent` is given; the frame that answers it.
  Json call(const std::string& tool, Json args, std::optional<bool> consent = std::nullopt) {
    return answer_to(service_, 0, tool_call_envelope("c-" + random_uuid(), "1d-evid", tool, std::move(args)), [&] {
      if (consent) link_->consent(link_->event("qel://confirmation_request"), *consent);
    });
  }

  // The service's wiki.write, confirmed in the window; the answer's frame.
  Json write(const Json& content, std::string_view action, const std::string& page_id) {
    return call("wiki.write",
                Json{{"action", action}, {"page_id", page_id}, {"content", content}, {"significance", "low"},
                     {"confidence", "high"}},
                true);
  }

  static Json content(const std::string& body, const std::string& concept_id = "agent") {
    return Json{{"title", "Перезапуск агента"}, {"body_compiled", body}, {"concept_id", concept_id}, {"layer", "approach"}};
  }

  // The decision of a committed or held write; the error code of a refused one.
  static std::string outcome(const Json& frame) {
    if (frame.value("type", "") == "tool_result") {
      const Json& result = frame["payload"]["result"];
      return result.contains("guard") ? "guard " + result.value("guard", "") : result.value("decision", "");
    }
    return frame.value("type", "") + " " + frame["payload"].value("human_message", "");
  }

  qel_fakes::HttpSink sink_;
  qel_fakes::FakeAssistant service_;
  std::optional<process::Child> program_;
  std::optional<ShellLink> link_;
};

// Three pages whose concept is a login's pseudonym, then 400 pages of
// guessed concepts with the login itself among them: the lint pairs the
// three alone, under the pseudonym, and no finding names the login.
TEST_F(ShownTextProgramTest, LintGroupsConceptsAsTheServiceWroteThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  for (int i = 0; i < 3; ++i) {
    const Json written = write(content("Вход администратора.", kAdmin.pseudonym), "create", fmt::format("admin-{}", i));
    ASSERT_EQ(outcome(written), "soft_commit") << written.dump();
  }
  for (int i = 0; i < 400; ++i) {
    const std::string guess = i == 200 ? kAdmin.real_value : fmt::format("Администратор{:03}", i);
    const Json written = write(content("Вход администратора.", guess), "create", fmt::format("guess-{:03}", i));
    ASSERT_EQ(outcome(written), "soft_commit") << written.dump();
  }
  const Json linted = call("wiki.lint", Json{{"checks", Json::array({"duplicates"})}});
  ASSERT_EQ(linted.value("type", ""), "tool_result") << linted.dump().substr(0, 400);
  std::set<std::string> pages;
  for (const Json& finding : linted["payload"]["result"]["findings"]) {
    pages.insert(finding.value("page_id", ""));
    EXPECT_EQ(finding.value("detail", ""), fmt::format("concept_id={} has 3 pages (duplicate)", kAdmin.pseudonym))
        << finding.dump();
  }
  EXPECT_EQ(pages, (std::set<std::string>{"admin-0", "admin-1", "admin-2"}));
}

// Two pages whose shown texts tie, each with the pseudonym of another
// name: whatever words of the names the query adds, they come back in the
// same order, by page id.
TEST_F(ShownTextProgramTest, SearchOrdersTiesAlikeWhateverWordsOfTheValuesTheQueryHolds) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::vector<std::pair<std::string, const Alias*>> pages = {{"tie-a", &kAccountant}, {"tie-b", &kAdmin}};
  for (const auto& [page_id, alias] : pages) {
    const Json written = write(content(fmt::format("Ошибка проведения документов у {}.", alias->pseudonym)), "create",
                               page_id);
    ASSERT_EQ(outcome(written), "soft_commit") << written.dump();
  }
  for (const char* query : {"проведения", "проведения администратор", "проведения главного бухгалтера иванова",
                            "администратор проведения мария"}) {
    const Json found = call("wiki.search", Json{{"query", query}});
    ASSERT_EQ(found.value("type", ""), "tool_result") << found.dump();
    std::vector<std::string> order;
    for (const Json& hit : found["payload"]["result"]["results"]) order.push_back(hit.value("page_id", ""));
    EXPECT_EQ(order, (std::vector<std::string>{"tie-a", "tie-b"})) << query;
  }
}

// Tags of a long name behind a pseudonym, padded to 64 characters as shown
// and past that as restored, and of a name holding a comma: each is taken
// or refused by the tag as the service wrote it.
TEST_F(ShownTextProgramTest, TagsAreCheckedAsTheServiceWroteThem) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string pseudonym = kAccountant.pseudonym;
  const std::string padded = pseudonym + std::string(64 - pseudonym.size(), 'x');
  const struct {
    std::string tag;
    bool taken;
  } cases[] = {{padded, true}, {padded + "x", false}, {kSigned.pseudonym, true}, {"один,два", false}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Json page = content("Сбой обмена.");
    page["tags"] = Json::array({cases[i].tag});
    const Json written = write(page, "create", fmt::format("tagged-{}", i));
    EXPECT_EQ(outcome(written) == "soft_commit", cases[i].taken) << cases[i].tag << ": " << written.dump();
    if (!cases[i].taken) continue;
    const Json read = call("wiki.read", Json{{"page_id", fmt::format("tagged-{}", i)}});
    EXPECT_EQ(read["payload"]["result"]["metadata"]["tags"], Json::array({cases[i].tag})) << read.dump();
  }
}

// The large-deletion guard measures the bodies as the service wrote them: a
// page with a long name behind a short pseudonym, cut to 70 % of what the
// service wrote, is no large deletion; a short body cut to a pseudonym and
// less than 70 % of the old one is.
TEST_F(ShownTextProgramTest, TheLargeDeletionGuardMeasuresTheShownBodies) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string pseudonym = kAccountant.pseudonym;
  const struct {
    std::string before;
    std::string after;
    const char* outcome;
  } cases[] = {
      {pseudonym + std::string(100 - pseudonym.size(), 'x'), std::string(70, 'y'), "soft_commit"},
      {std::string(100, 'x'), pseudonym + std::string(69 - pseudonym.size(), 'y'), "guard destructive"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string page_id = fmt::format("cut-{}", i);
    ASSERT_EQ(outcome(write(content(cases[i].before), "create", page_id)), "soft_commit");
    EXPECT_EQ(outcome(write(content(cases[i].after), "update", page_id)), cases[i].outcome) << page_id;
  }
}

// A title of a long name's pseudonym and padding, past the upload queue's
// 513 characters as restored and short of them as written, is uploaded cut
// as the service wrote it: its padding whole, not cut by the length of the
// name behind the pseudonym.
TEST_F(ShownTextProgramTest, TheUploadCutsTheTitleAsTheServiceWroteIt) {
  sink_.queue_answers({{.status = 200,
                        .headers = {{"Content-Type", "application/json"}},
                        .body = Json{{"contribution_id", "7d0e8f6a-1b2c-4d3e-8f4a-5b6c7d8e9f01"},
                                     {"status", "accepted"},
                                     {"received_at", "2026-01-01T00:00:00Z"},
                                     {"retraction_until_at", "2026-01-31T00:00:00Z"}}
                                    .dump()}});
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(link_->request("qel/wiki.sync.set", Json{{"enabled", true}}), (Json{{"enabled", true}}));
  const std::string padding(490, 'x');
  Json page = content("Сбой обмена.");
  page["title"] = std::string(kAccountant.pseudonym) + " " + padding;
  ASSERT_EQ(outcome(write(page, "create", "long-title")), "soft_commit");
  ASSERT_TRUE(sink_.wait_for_requests(1, std::chrono::seconds(90)));
  const Json sent = Json::parse(sink_.requests().at(0).body, nullptr, false);
  const std::string title = sent["content_metadata"].value("title", "");
  EXPECT_TRUE(title.ends_with(" " + padding)) << title;
  EXPECT_EQ(title.find(kAccountant.real_value), std::string::npos) << title;
}

}  // namespace
}  // namespace qel_desktop::testing::shown_text_program
