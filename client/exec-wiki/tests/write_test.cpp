#include "fixture.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/db/profile.hpp"
#include "qel_exec_wiki/wiki/args.hpp"
#include "qel_exec_wiki/wiki/write.hpp"

namespace qel_exec_wiki::testing {
namespace {

using wiki::Decision;
using wiki::Level;

class WikiWrite : public WikiDb {
 protected:
  Json write(const wiki::page_write::WriteArgs& args) {
    auto result = wiki::write::write_locked(conn(), args, *clock_, *random_);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error().english());
    return result.value_or(Json());
  }
};

TEST(WikiMatrix, CellsOfTheThresholdMatrix) {
  struct Cell {
    Level significance, confidence;
    Decision decision;
    bool important;
  };
  for (const auto& c : {Cell{Level::Low, Level::Low, Decision::Pending, false},
                        Cell{Level::Low, Level::Medium, Decision::SoftCommit, false},
                        Cell{Level::Low, Level::High, Decision::SoftCommit, false},
                        Cell{Level::Medium, Level::Low, Decision::AutoReject, false},
                        Cell{Level::Medium, Level::High, Decision::Pending, false},
                        Cell{Level::High, Level::Low, Decision::AutoReject, false},
                        Cell{Level::High, Level::High, Decision::Pending, true}}) {
    const auto cell = wiki::write::threshold(c.significance, c.confidence);
    EXPECT_EQ(cell.decision, c.decision);
    EXPECT_EQ(cell.important, c.important);
  }
}

TEST(WikiDestructive, LengthAndLostLinks) {
  const std::string old_body(1000, 'a');
  EXPECT_TRUE(wiki::write::is_destructive_edit(old_body, std::string(699, 'a')));
  EXPECT_FALSE(wiki::write::is_destructive_edit(old_body, std::string(700, 'a')));
  const std::string five = "[[a]] [[b]] [[c]] [[d]] [[e]] padding padding padding";
  EXPECT_FALSE(wiki::write::is_destructive_edit(five, "[[a]] [[b]] [[c]] padding padding padding padding xxxxxxx"));
  EXPECT_TRUE(wiki::write::is_destructive_edit(five, "[[a]] [[b]] padding padding padding padding padding xxxxxxxxxxx"));
  EXPECT_FALSE(wiki::write::is_destructive_edit("", "anything"));
}

TEST_F(WikiWrite, SoftCommitWritesPageLinksAndChangeTogether) {
  page("q", "q");
  auto args = update_args("ignored", "about [[q]]");
  args.is_update = false;
  args.page_id = "fresh-page";
  const auto result = write(args);
  EXPECT_EQ(result["decision"], "soft_commit");
  EXPECT_EQ(result["page_id"], "fresh-page");
  EXPECT_EQ(scalar("SELECT group_concat(to_id) FROM wiki_links WHERE from_id = 'fresh-page'"), "q");
  EXPECT_EQ(scalar("SELECT actor || '|' || significance || '|' || confidence FROM wiki_changes"), "wiki.write|low|high");

  fail_writes("wiki_changes", "INSERT");
  args.page_id = "second-page";
  auto failed = wiki::write::write_locked(conn(), args, *clock_, *random_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_pages WHERE id = 'second-page'"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM wiki_links WHERE from_id = 'second-page'"), "0");
}

TEST_F(WikiWrite, GuardsOutrankTheMatrix) {
  page("p", std::string(1000, 'b'));
  exec("UPDATE wiki_pages SET protected = 1");
  auto held = write(update_args("p", std::string(990, 'b'), Level::Medium, Level::Low));
  EXPECT_EQ(held["guard"], "protected");
  EXPECT_EQ(scalar("SELECT important || guard_reason FROM wiki_proposals"), "1protected");
  auto cut = write(update_args("p", std::string(10, 'b')));
  EXPECT_EQ(cut["guard"], "destructive");
  EXPECT_EQ(scalar("SELECT length(body_compiled) FROM wiki_pages"), "1000");
}

TEST_F(WikiWrite, ASeriesOfSmallCutsIsCaughtWithinADay) {
  page("p", std::string(1000, 'b'));
  EXPECT_EQ(write(update_args("p", std::string(800, 'b')))["decision"], "soft_commit");
  clock_->advance(std::chrono::hours{1});
  EXPECT_EQ(write(update_args("p", std::string(640, 'b')))["guard"], "destructive");
}

TEST_F(WikiWrite, PageIdRuleNamesTheHint) {
  auto args = update_args("Missing", "x");
  auto failed = wiki::write::write_locked(conn(), args, *clock_, *random_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().value().ends_with("Для обновления укажите идентификатор существующей страницы из wiki.search или wiki.read."));
  args.is_update = false;
  args.page_id = "7707083893";  // the INN shape
  failed = wiki::write::write_locked(conn(), args, *clock_, *random_);
  ASSERT_FALSE(failed.has_value());
  EXPECT_TRUE(failed.error().value().ends_with("идентификатор будет создан автоматически."));
}

// A new id goes back to the service unmasked, so a real value the service
// saw as a pseudonym must not come back in it.
struct IdCase {
  const char* name;
  const char* concept_id;
  const char* prefix;  // "kb_" for the fallback
};

class WikiPageId : public WikiDb, public ::testing::WithParamInterface<IdCase> {
 protected:
  void SetUp() override {
    exec("INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
         "last_used_at) VALUES ('host_6249f8b0', 'buhsrv7.kombinat.example', 'h', 'host', 'profile', 'a', 'a')");
    ASSERT_TRUE(qel_exec_core::db::profile::upsert_profile(
        conn(), *clock_, {"default", "wss://a.invalid/ws", "alias", Json{{"os_hostname", "KASSA-12"}, {"onec_user", "Смирнова"}}}));
  }
};

TEST_P(WikiPageId, RealValuesGiveTheFallback) {
  const std::string id = wiki::page_write::new_page_id(conn(), GetParam().concept_id, nullptr, *random_);
  EXPECT_TRUE(id.starts_with(GetParam().prefix)) << id;
  EXPECT_EQ(id.size(), std::string_view(GetParam().prefix).size() + 8) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Concepts, WikiPageId,
    ::testing::Values(IdCase{"Plain", "Deadlock-1C", "deadlock-1c_"},
                      IdCase{"CyrillicWords", "Рестарт агента", "_______________"},
                      IdCase{"MappedHost", "restart buhsrv7.kombinat.example", "kb_"},
                      IdCase{"MappedHostOtherCase", "Restart BUHSRV7.Kombinat.Example", "kb_"},
                      IdCase{"MappedHostSlugged", "restart buhsrv7 kombinat-example", "kb_"},
                      IdCase{"ProfileHost", "kassa-12 restart", "kb_"},
                      IdCase{"ProfileHostSlugged", "kassa 12 restart", "kb_"},
                      IdCase{"ProfileUserOtherCase", "права СМИРНОВА", "kb_"}),
    [](const auto& info) { return std::string(info.param.name); });

// A secret in a concept id never enters its page id, written or in another
// case: its ordinary words do, and a stored secret is left out as a token's
// shape and a password form's value are.
struct SecretIdCase {
  const char* name;
  const char* concept_id;
  const char* prefix;
  const char* secret;  // lowered, as the slug would hold it
};

class WikiSecretPageId : public WikiDb, public ::testing::WithParamInterface<SecretIdCase> {
 protected:
  void SetUp() override { qel_exec_core::anonymizer::adapter_log_mask::registry().register_stored_secrets({"Zq8wVx3nTr"}); }
};

TEST_P(WikiSecretPageId, LeavesTheSecretOutOfTheSlug) {
  const std::string id = wiki::page_write::new_page_id(conn(), GetParam().concept_id, nullptr, *random_);
  EXPECT_TRUE(id.starts_with(GetParam().prefix)) << id;
  EXPECT_EQ(id.find(GetParam().secret), std::string::npos) << id;
  EXPECT_EQ(id.find(std::string(GetParam().secret).substr(0, 6)), std::string::npos) << id;
}

INSTANTIATE_TEST_SUITE_P(
    Concepts, WikiSecretPageId,
    ::testing::Values(
        SecretIdCase{"SqlPassword", "ALTER ROLE app WITH PASSWORD 'Pw7xQ9kLm2Rt'", "alter_role_app_with_password_", "pw7xq9klm2rt"},
        SecretIdCase{"GitLabToken", "token glpat-Ab3dEf6hIj9kLm2nOp5q", "token_", "ab3def6hij9klm2nop5q"},
        SecretIdCase{"GitHubToken", "rotate ghp_Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb7c", "rotate_", "ab3def6hij9klm2nop5q"},
        SecretIdCase{"StoredSecret", "reset zq8wvx3ntr for agent", "reset__for_agent_", "zq8wvx3ntr"}),
    [](const auto& info) { return std::string(info.param.name); });

// A hint holding a secret is refused with a text that quotes nothing of it.
TEST_F(WikiWrite, APageIdHintHoldingASecretIsRefusedQuotingNothing) {
  qel_exec_core::anonymizer::adapter_log_mask::registry().register_stored_secrets({"zq8wvx3ntr"});
  for (const std::string hint : {"reset-zq8wvx3ntr", "glpat-ab3def6hij9klm2nop5q"}) {
    auto args = update_args("Missing", "x");
    args.is_update = false;
    args.page_id = hint;
    const auto failed = wiki::write::write_locked(conn(), args, *clock_, *random_);
    ASSERT_FALSE(failed.has_value()) << hint;
    EXPECT_NE(failed.error().value().find("секретов"), std::string::npos) << failed.error().value();
    EXPECT_EQ(failed.error().value().find(hint.substr(6)), std::string::npos) << failed.error().value();
  }
}

struct ArgCase {
  const char* name;
  Json arguments;
  const char* detail;
};

class WikiWriteArgs : public ::testing::TestWithParam<ArgCase> {};

Json good_args() {
  return Json{{"action", "create"},
              {"content", {{"title", "T"}, {"body_compiled", "B"}, {"concept_id", "c"}, {"layer", "pattern"}}},
              {"significance", "low"},
              {"confidence", "high"}};
}

Json with(Json base, const Json::json_pointer& at, Json value) {
  base[at] = std::move(value);
  return base;
}

TEST_P(WikiWriteArgs, FirstBrokenRuleIsReported) {
  auto parsed = wiki::args::parse_write_args(GetParam().arguments);
  ASSERT_FALSE(parsed.has_value());
  EXPECT_EQ(parsed.error().value(), GetParam().detail);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, WikiWriteArgs,
    ::testing::Values(ArgCase{"not_object", Json::array(), "аргументы должны быть JSON-объектом"},
                      ArgCase{"update_without_id", with(good_args(), "/action"_json_pointer, "update"),
                              "'page_id' обязателен при action='update'"},
                      ArgCase{"content_null", with(good_args(), "/content"_json_pointer, nullptr),
                              "'content' должно быть JSON-объектом"},
                      ArgCase{"tag_number", with(good_args(), "/content/tags"_json_pointer, Json::array({1})),
                              "элементы 'tags' должны быть строками"},
                      ArgCase{"tag_comma", with(good_args(), "/content/tags"_json_pointer, Json::array({"a,b"})),
                              "элементы 'tags' не должны содержать запятых"},
                      ArgCase{"case_sensitive", with(good_args(), "/significance"_json_pointer, "High"),
                              "'significance' должно быть low|medium|high, получено 'High'"},
                      ArgCase{"empty_title", with(good_args(), "/content/title"_json_pointer, ""),
                              "'title' не может быть пустой строкой"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_exec_wiki::testing
