// Sharing of knowledge-base pages through the built program: the fake
// assistant service greets the session and writes pages through `1d-evid`;
// the contributions service, reached at the session's host and port, is an
// HTTP sink behind the fake service. With sharing on the pages arrive
// prepared and nothing of a planted corpus of private values is in any
// request; with sharing off no page is queued nor sent.
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/mapping.hpp"
#include "qel_exec_wiki/outbound_mask.hpp"
#include "qel_exec_wiki/wiki/records.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_fakes/test_pki.hpp"
#include "service_calls.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing::sharing_program {
namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using ::testing::MatchesRegex;

constexpr std::string_view kAccessKey = "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe";
constexpr std::string_view kTenantToken = "qel_tk_Ab12Cd34Ef56";
// What no part of any request to the contributions service may hold; the
// phone also by its digits and its local part.
const std::vector<std::string> kCorpus = {
    "srv-1c-prod.corp.local", "srv-app01.corp.local", "sql-erp.corp.local",      "10.20.30.40",
    "buh_ivanova",            "petrov_adm",           "kassir_smirnov",          "7707083893",
    "500100732259",           "+7 (916) 123-45-67",   "89161234567",             "9161234567",
    "123-45-67",              "i.petrova@corp.local", "S3cr3t-Pa55",             "Qwerty_789",
    std::string(kAccessKey),  std::string(kTenantToken),
};

Json profile_extra() {
  return Json{{"os_hostname", "srv-1c-prod.corp.local"},
              {"cluster_address", "srv-app01.corp.local:1545"},
              {"db_server", "10.20.30.40"},
              {"onec_user", "buh_ivanova"},
              {"ssh_user", "petrov_adm"},
              {"infobases", Json::array({{{"id", "erp"},
                                          {"name", "ERP"},
                                          {"db_host", "sql-erp.corp.local"},
                                          {"onec_user", "kassir_smirnov"}}})}};
}

struct Page {
  std::string page_id;
  std::string title;
  std::string body;
  // Plain words of the body that stay as they are.
  std::string kept;
};

// A pair of the pseudonym mapping, as an earlier tool result left it.
struct Alias {
  const char* category;
  const char* pseudonym;
  const char* real_value;
};

// The hosts and logins of the corpus, which the service knows only by the
// pseudonyms earlier results showed it.
const std::vector<Alias> kCorpusAliases = {
    {"host", "host_1c0de001", "srv-1c-prod.corp.local"}, {"host", "host_1c0de002", "srv-app01.corp.local"},
    {"host", "host_1c0de003", "sql-erp.corp.local"},     {"user", "user_1c0de004", "buh_ivanova"},
    {"user", "user_1c0de005", "petrov_adm"},             {"user", "user_1c0de006", "kassir_smirnov"},
};

// The private values as the service writes them: the hosts and logins
// through their pseudonyms, the rest in the clear (the e-mail also in other
// letter cases).
const std::string kPrivateLines = fmt::format(
    "Сервер host_1c0de001 (10.20.30.40) перестал отвечать. Кластер host_1c0de002:1545, база на "
    "host_1c0de003. Вошли user_1c0de004, user_1c0de005 и user_1c0de006. ИНН 7707083893 и 500100732259, телефоны "
    "+7 (916) 123-45-67 и 89161234567, почта i.petrova@corp.local. Строка подключения: "
    "Server=host_1c0de003;Database=erp;User Id=sa;Password=S3cr3t-Pa55; Ключ {}, токен {}.\n",
    kAccessKey, kTenantToken);
const std::string kOtherCaseLines = fmt::format(
    "Повтор на host_1c0de001 и host_1c0de002, вход user_1c0de005, письмо I.Petrova@Corp.Local, "
    "Provider=SQLOLEDB;Data Source=host_1c0de003;Uid=sa;Pwd=Qwerty_789; ключ {}.\n",
    kAccessKey);

const std::vector<Page> kPages = {
    {"agent-restart", "Перезапуск агента на host_1c0de001",
     kPrivateLines + kOtherCaseLines + "Решение: перезапустить службу агента.", "Решение: перезапустить службу агента."},
    {"lock-timeouts", "Таймауты блокировок на host_1c0de001",
     kOtherCaseLines + "Помогло уменьшить время ожидания блокировки.", "Помогло уменьшить время ожидания блокировки."},
};

// The text with JSON's escapes read: \uXXXX (surrogate pairs too) and the
// one-letter forms.
std::string unescaped(std::string_view text) {
  std::string out;
  const auto append_utf8 = [&out](std::uint32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  const auto hex4 = [&text](std::size_t at) -> std::optional<std::uint32_t> {
    if (at + 4 > text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
      const char c = text[i];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[i + 1];
    if (kind == 'u') {
      auto unit = hex4(i + 2);
      if (!unit) {
        out += text[i];
        continue;
      }
      std::uint32_t code = *unit;
      i += 5;
      if (code >= 0xD800 && code < 0xDC00 && i + 2 < text.size() && text[i + 1] == '\\' && text[i + 2] == 'u') {
        if (auto low = hex4(i + 3); low && *low >= 0xDC00 && *low < 0xE000) {
          code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          i += 6;
        }
      }
      append_utf8(code);
      continue;
    }
    const std::string_view simple = "\"\\/bfnrt";
    const std::string_view meant = "\"\\/\b\f\n\r\t";
    const auto at = simple.find(kind);
    out += at == std::string_view::npos ? text[i] : meant[at];
    if (at != std::string_view::npos) ++i;
  }
  return out;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Everything of a request but its Authorization header, which is checked apart.
std::string request_text(const qel_fakes::RecordedRequest& request) {
  std::string text = request.method + " " + request.target + "\n";
  for (const auto& [name, value] : request.headers) {
    if (lowered(name) != "authorization") text += name + ": " + value + "\n";
  }
  return text + "\n" + request.body;
}

// The corpus entries a request holds as sent, in any letter case, or with
// its JSON escapes read.
std::vector<std::string> leaks(const qel_fakes::RecordedRequest& request) {
  const std::string raw = request_text(request);
  const std::vector<std::string> forms = {lowered(raw), lowered(unescaped(raw))};
  std::vector<std::string> found;
  for (const auto& needle : kCorpus) {
    const std::string wanted = lowered(needle);
    for (const auto& form : forms) {
      if (form.find(wanted) != std::string::npos) {
        found.push_back(needle);
        break;
      }
    }
  }
  return found;
}

qel_fakes::ScriptedAnswer accepted(int n) {
  return {.status = 200,
          .headers = {{"Content-Type", "application/json"}},
          .body = Json{{"contribution_id", fmt::format("7d0e8f6a-1b2c-4d3e-8f4a-5b6c7d8e9f{:02}", n)},
                       {"status", "accepted"},
                       {"received_at", "2026-01-01T00:00:00Z"},
                       {"retraction_until_at", "2026-01-31T00:00:00Z"}}
                      .dump()};
}

class SharingProgramTest : public ProgramFixture {
 protected:
  // The service over ws:// or, with a throwaway authority the program is
  // told to trust, over wss://; the contributions address follows.
  void serve(bool tls) {
    if (tls) {
      pki_.emplace();
      service_ = std::make_unique<qel_fakes::FakeAssistant>(*pki_);
    } else {
      service_ = std::make_unique<qel_fakes::FakeAssistant>();
    }
    service_->forward_http(sink_.port());
  }

  void TearDown() override {
    link_.reset();
    if (program_) {
      program_->kill();
      program_->wait();
    }
    ProgramFixture::TearDown();
  }

  // The program with the profile committed and the key stored, the sharing
  // switch set as listed, the session greeted by the service unless told.
  void start(const std::vector<bool>& switches, bool greeted = true) {
    if (!service_) serve(false);
    const std::string session_url = service_->url() + "/session";
    ASSERT_NO_FATAL_FAILURE(launch(session_url));
    link_->request("qel/api_key.set", Json{{"api_key", kAccessKey}});
    const Json set = link_->invoke("profile_set", Json{{"patch",
                                                        {{"tenant_id", "default"},
                                                         {"ws_endpoint", session_url},
                                                         {"api_key_alias", "com.qel.default.api-key::primary"},
                                                         {"extra", profile_extra()}}}});
    ASSERT_TRUE(set.value("ok", false)) << set.dump();
    const Json committed = link_->invoke("profile_commit", Json::object());
    ASSERT_TRUE(committed.value("ok", false)) << committed.dump();
    for (const bool on : switches) switch_sharing(on);
    for (const Alias& alias : kCorpusAliases) {
      ASSERT_NO_FATAL_FAILURE(seed_alias(alias.category, alias.pseudonym, alias.real_value));
    }
    const Json started = link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    if (greeted) greet();
  }

  // The program on the data folder as it stands, and the bridge's link.
  void launch(const std::string& session_url) {
    std::map<std::string, std::string> env;
    if (pki_) env["SSL_CERT_FILE"] = pki_->ca_file().string();
    // The error stream of every run in one file, as the daily file holds them.
    auto o = options({}, env);
    o.args = {"-c", "f=$1; shift; exec \"$0\" \"$@\" 2>>\"$f\"", o.program.string(), stderr_path().string(),
              "--test-bridge", "--session-url=" + session_url};
    o.program = "/bin/sh";
    auto spawned = process::Child::spawn(o);
    ASSERT_TRUE(spawned);
    program_.emplace(std::move(*spawned));
    auto line = program_->read_stdout_line();
    ASSERT_TRUE(line && *line) << "no bridge address line";
    const auto at = parse_bridge_line(**line);
    ASSERT_TRUE(at) << **line;
    link_.emplace(*at);
  }

  void switch_sharing(bool on) {
    const Json reply = link_->request("qel/wiki.sync.set", Json{{"enabled", on}});
    ASSERT_EQ(reply, (Json{{"enabled", on}}));
  }

  // The welcome that answers the program's hello.
  void greet() { welcome_hello(*service_, session_); }

  // The service's call of a `1d-evid` tool, answered in the window's consent
  // dialog when `consent` is given; the frame that answers it.
  Json call(const std::string& tool, Json args, std::optional<bool> consent = std::nullopt) {
    return answer_to(*service_, session_, tool_call_envelope("c-" + random_uuid(), "1d-evid", tool, std::move(args)), [&] {
      if (consent) {
        asked_ = link_->event("qel://confirmation_request");
        link_->consent(asked_, *consent);
      }
    });
  }

  // The service's wiki.write, confirmed in the window; the answer's payload.
  Json write(const Json& content, std::string_view action, std::optional<std::string> page_id,
             std::string_view confidence = "high") {
    Json args{{"action", action}, {"content", content}, {"significance", "low"}, {"confidence", confidence}};
    if (page_id) args["page_id"] = *page_id;
    return call("wiki.write", std::move(args), true)["payload"];
  }

  Json write(const Page& page, std::string_view action) {
    return write(Json{{"title", page.title}, {"body_compiled", page.body}, {"concept_id", "agent"}, {"layer", "approach"}},
                 action, page.page_id);
  }

  void write_committed(const Page& page, std::string_view action = "create") {
    const Json answer = write(page, action);
    ASSERT_EQ(answer["result"].value("decision", ""), "soft_commit") << answer.dump();
  }

  std::int64_t queued_rows() const {
    sqlite3* db = nullptr;
    std::int64_t rows = -1;
    if (sqlite3_open_v2((data_dir() / "qel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* count = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM wiki_sync_queue", -1, &count, nullptr) == SQLITE_OK &&
          sqlite3_step(count) == SQLITE_ROW) {
        rows = sqlite3_column_int64(count, 0);
      }
      sqlite3_finalize(count);
    }
    sqlite3_close(db);
    return rows;
  }

  // The pseudonym the mapping holds for a value; empty for none.
  std::string stored_pseudonym(std::string_view real_value) const {
    sqlite3* db = nullptr;
    std::string pseudonym;
    if (sqlite3_open_v2((data_dir() / "qel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT pseudonym FROM mapping_aliases WHERE real_value = ?1", -1, &select, nullptr) ==
              SQLITE_OK &&
          sqlite3_bind_text(select, 1, real_value.data(), static_cast<int>(real_value.size()), SQLITE_TRANSIENT) ==
              SQLITE_OK &&
          sqlite3_step(select) == SQLITE_ROW) {
        pseudonym = reinterpret_cast<const char*>(sqlite3_column_text(select, 0));
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return pseudonym;
  }

  // Runs a statement on the program's database beside the program.
  void exec_sql(const std::string& sql) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "qel.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10'000);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string text = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }

  // A pair of the pseudonym mapping, as an earlier tool result left it.
  void seed_alias(std::string_view category, std::string_view pseudonym, std::string_view real_value) const {
    ASSERT_NO_FATAL_FAILURE(exec_sql(fmt::format(
        "INSERT INTO mapping_aliases (pseudonym, real_value, real_value_hash, category, source, first_seen_at, "
        "last_used_at) VALUES ('{}', '{}', '{}', '{}', 'structural', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')",
        pseudonym, real_value, qel_exec_core::db::mapping::sha256_hex(real_value), category)));
  }

  fs::path stderr_path() const { return data_dir().parent_path() / "stderr.log"; }

  std::string stderr_text() const {
    std::ifstream in(stderr_path(), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
  }

  // The first column of a query's rows on the program's database.
  std::vector<std::string> column(const std::string& sql) const {
    sqlite3* db = nullptr;
    std::vector<std::string> values;
    if (sqlite3_open_v2((data_dir() / "qel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr) == SQLITE_OK) {
        while (sqlite3_step(select) == SQLITE_ROW) {
          const auto* text = sqlite3_column_text(select, 0);
          values.emplace_back(text != nullptr ? reinterpret_cast<const char*>(text) : "");
        }
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return values;
  }

  // The program killed and started again on the same data folder, after
  // `while_stopped` has run; the service greets its new session.
  void restart(const std::function<void()>& while_stopped = {}) {
    link_.reset();
    program_->kill();
    program_->wait();
    if (while_stopped) while_stopped();
    session_ = service_->connection_count();
    const std::string session_url = service_->url() + "/session";
    ASSERT_NO_FATAL_FAILURE(launch(session_url));
    const Json started = link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    ASSERT_NO_FATAL_FAILURE(greet());
  }

  std::vector<Json> window_proposals(std::string_view status) {
    return link_->request("qel/wiki.list_proposals", Json{{"status", status}})["proposals"].get<std::vector<Json>>();
  }

  // The upload worker's verdicts so far, for a failure's message.
  std::string sync_log() const {
    std::string lines;
    std::istringstream in(log_text());
    for (std::string line; std::getline(in, line);) {
      if (line.find("wiki_sync") != std::string::npos || line.find("contributions") != std::string::npos)
        lines += line + "\n";
    }
    return lines;
  }

  qel_fakes::HttpSink sink_;
  std::optional<qel_fakes::TestPki> pki_;
  std::unique_ptr<qel_fakes::FakeAssistant> service_;
  std::optional<process::Child> program_;
  std::optional<ShellLink> link_;
  Json asked_;            // the window's last consent question
  std::size_t session_ = 0;  // the service's connection of the program's session
};

struct Scheme {
  const char* name;
  bool tls;
  friend void PrintTo(const Scheme& scheme, std::ostream* out) { *out << scheme.name; }
};

class SharedPages : public SharingProgramTest, public ::testing::WithParamInterface<Scheme> {};

TEST_P(SharedPages, ArrivePreparedAndNoRequestHoldsThePlantedCorpus) {
  serve(GetParam().tls);
  // The first page once more, in its second version.
  const Page recheck{kPages[0].page_id, kPages[0].title, kPages[0].body + "\nПроверено повторно.", "Проверено повторно."};
  const std::vector<Page> written = {kPages[0], kPages[1], recheck};
  sink_.queue_answers({accepted(1), accepted(2), accepted(3)});
  ASSERT_NO_FATAL_FAILURE(start({true}));
  for (const auto& page : kPages) ASSERT_NO_FATAL_FAILURE(write_committed(page));
  ASSERT_NO_FATAL_FAILURE(write_committed(recheck, "update"));
  ASSERT_TRUE(sink_.wait_for_requests(written.size(), std::chrono::seconds(90))) << sync_log();

  // In the order written: the queue sends the oldest row first.
  const auto requests = sink_.requests();
  ASSERT_EQ(requests.size(), written.size());
  std::vector<std::string> refs;
  std::vector<std::int64_t> versions;
  std::set<std::string> pseudonyms;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto& request = requests[i];
    const Page& page = written[i];
    SCOPED_TRACE(request.body);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.target, "/v1/contributions/inbox");
    EXPECT_EQ(request.header("Authorization"), "Bearer " + std::string(kAccessKey));
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    EXPECT_EQ(leaks(request), std::vector<std::string>{});

    const OrderedJson body = OrderedJson::parse(request.body, nullptr, false);
    ASSERT_TRUE(body.is_object());
    std::vector<std::string> members;
    for (const auto& [name, value] : body.items()) members.push_back(name);
    EXPECT_EQ(members, (std::vector<std::string>{"contributor_pseudonym", "related_skill_id", "content_anonymized",
                                                 "content_metadata"}));
    EXPECT_THAT(body["contributor_pseudonym"].get<std::string>(), MatchesRegex("pseudonym_[0-9a-f]{8}"));
    pseudonyms.insert(body["contributor_pseudonym"].get<std::string>());
    EXPECT_TRUE(body["related_skill_id"].is_null());
    const auto& metadata = body["content_metadata"];
    std::vector<std::string> keys;
    for (const auto& [name, value] : metadata.items()) keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"title", "client_layer_hint", "client_page_ref", "client_page_version"}));
    EXPECT_EQ(metadata["client_layer_hint"], "runbook");
    versions.push_back(metadata["client_page_version"].get<std::int64_t>());
    refs.push_back(metadata["client_page_ref"].get<std::string>());

    // Prepared: the words without private data as written, the rest masked.
    const std::string content = body["content_anonymized"].get<std::string>();
    EXPECT_NE(content.find(page.kept), std::string::npos);
    EXPECT_NE(content.find(qel_exec_wiki::outbound_mask::kSecretText), std::string::npos) << "the key hidden";
    EXPECT_EQ(std::ranges::count(content, '\n'), std::ranges::count(page.body, '\n')) << "the lines kept";
    EXPECT_NE(metadata["title"].get<std::string>(), page.title);
    EXPECT_EQ(content.find(page.page_id), std::string::npos);
  }
  EXPECT_EQ(versions, (std::vector<std::int64_t>{1, 1, 2}));
  EXPECT_EQ(refs[0], refs[2]) << "one reference for the versions of a page";
  EXPECT_NE(refs[0], refs[1]) << "another for another page";
  EXPECT_EQ(pseudonyms.size(), 1u) << "one contributor";
  ASSERT_TRUE(wait_for_log("contribution submitted", written.size()));
  EXPECT_EQ(queued_rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Schemes, SharedPages, ::testing::Values(Scheme{"Plain", false}, Scheme{"Tls", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SharingProgramTest, APageWrittenBeforeTheWelcomeWaitsForIt) {
  sink_.queue_answers({accepted(1)});
  ASSERT_NO_FATAL_FAILURE(start({true}, false));
  ASSERT_TRUE(service_->wait_for_frames(0, 1));
  ASSERT_NO_FATAL_FAILURE(write_committed(kPages[1]));
  EXPECT_EQ(queued_rows(), 1);
  EXPECT_EQ(sink_.requests().size(), 0u);

  ASSERT_NO_FATAL_FAILURE(greet());
  ASSERT_TRUE(sink_.wait_for_requests(1, std::chrono::seconds(60))) << sync_log();
  const Json body = Json::parse(sink_.requests()[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object());
  EXPECT_NE(body["content_anonymized"].get<std::string>().find(kPages[1].kept), std::string::npos);
}

struct SharingOff {
  const char* name;
  std::vector<bool> switches;
  friend void PrintTo(const SharingOff& off, std::ostream* out) { *out << off.name; }
};

class PagesWithSharingOff : public SharingProgramTest, public ::testing::WithParamInterface<SharingOff> {};

TEST_P(PagesWithSharingOff, AreNeitherQueuedNorSent) {
  sink_.queue_answers({accepted(1)});
  ASSERT_NO_FATAL_FAILURE(start(GetParam().switches));
  ASSERT_NO_FATAL_FAILURE(write_committed(kPages[0]));
  EXPECT_EQ(queued_rows(), 0);

  // A page written once sharing is on is the only one that arrives.
  ASSERT_NO_FATAL_FAILURE(switch_sharing(true));
  ASSERT_NO_FATAL_FAILURE(write_committed(kPages[1]));
  ASSERT_TRUE(sink_.wait_for_requests(1, std::chrono::seconds(60))) << sync_log();
  ASSERT_TRUE(wait_for_log("contribution submitted"));
  const auto requests = sink_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json body = Json::parse(requests[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << requests[0].body;
  EXPECT_NE(body["content_anonymized"].get<std::string>().find(kPages[1].kept), std::string::npos);
  EXPECT_EQ(queued_rows(), 0);
}

INSTANTIATE_TEST_SUITE_P(Switches, PagesWithSharingOff,
                         ::testing::Values(SharingOff{"InANewDatabase", {}}, SharingOff{"SwitchedOffAgain", {true, false}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Every frame the service received, on every connection, with JSON's escapes
// read and in lower case.
std::vector<std::string> frames_seen(const qel_fakes::FakeAssistant& service) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < service.connection_count(); ++c) {
    for (const auto& frame : service.frames(c)) out.push_back(lowered(unescaped(frame.data)));
  }
  return out;
}

// A page id goes back to the service unmasked: one made from a concept that
// holds a value restored from its pseudonym is the fallback, and no frame to
// the service carries the value or its slug; a concept the service wrote in
// the clear is slugged as written, whatever the mapping holds.
TEST_F(SharingProgramTest, NewPageIdsCarryNoRestoredValue) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  // Any tool call records the profile's values; the service knows the host by its pseudonym.
  const Json listed_first = call("wiki.list_proposals", Json::object());
  ASSERT_EQ(listed_first.value("type", ""), "tool_result") << listed_first.dump();
  const std::string pseudonym = stored_pseudonym("srv-app01.corp.local");
  ASSERT_EQ(pseudonym.rfind("host_", 0), 0u) << pseudonym;

  const auto content = [](const std::string& concept_id) {
    return Json{{"title", "Перезапуск агента"}, {"body_compiled", "Перезапустить службу агента."},
                {"concept_id", concept_id}, {"layer", "approach"}};
  };
  const struct {
    std::string concept_id;
    const char* page_id;
  } concepts[] = {{"restart " + pseudonym, "kb_[0-9a-f]{8}"},
                  {"Перезапуск SRV-1C-PROD corp local", "_+srv-1c-prod_corp_local_[0-9a-f]{8}"}};
  std::set<std::string> ids;
  for (const auto& [concept_id, page_id] : concepts) {
    const Json written = write(content(concept_id), "create", std::nullopt);
    ASSERT_EQ(written["result"].value("decision", ""), "soft_commit") << written.dump();
    EXPECT_THAT(written["result"].value("page_id", ""), MatchesRegex(page_id)) << concept_id;
    ids.insert(written["result"].value("page_id", ""));
  }
  const Json held = write(content("restart " + pseudonym), "create", std::nullopt, "low");
  ASSERT_EQ(held["result"].value("decision", ""), "pending") << held.dump();
  const Json listed = call("wiki.list_proposals", Json::object())["payload"]["result"];
  ASSERT_EQ(listed["proposals"].size(), 1u) << listed.dump();
  EXPECT_THAT(listed["proposals"][0].value("target_page_id", ""), MatchesRegex("kb_[0-9a-f]{8}"));
  const Json found = call("wiki.search", Json{{"query", "службу агента"}})["payload"]["result"];
  ASSERT_EQ(found["results"].size(), 2u) << found.dump();
  for (const Json& hit : found["results"]) EXPECT_TRUE(ids.contains(hit.value("page_id", ""))) << hit.dump();

  for (const std::string& frame : frames_seen(*service_)) {
    for (const char* real : {"srv-app01.corp.local", "srv-app01_corp_local"}) {
      EXPECT_EQ(frame.find(real), std::string::npos) << real << " in " << frame;
    }
  }
}

// The assistant's apply of a proposal held as a large deletion asks the
// window the large-deletion question, and only the user's «Да» applies it.
TEST_F(SharingProgramTest, TheAssistantsLargeDeletionWaitsForTheUsersYes) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  const std::string body(2800, 'x');
  const auto content = [](const std::string& text) {
    return Json{{"title", "Перезапуск агента"}, {"body_compiled", text}, {"concept_id", "agent"}, {"layer", "approach"}};
  };
  ASSERT_EQ(write(content(body), "create", "agent-restart")["result"].value("decision", ""), "soft_commit");
  const Json held = write(content("Коротко."), "update", "agent-restart")["result"];
  ASSERT_EQ(held.value("guard", ""), "destructive") << held.dump();
  const auto page_body = [this] {
    return link_->request("qel/wiki.read", Json{{"page_id", "agent-restart"}})["page"].value("body_compiled", "");
  };

  const Json apply{{"proposal_id", held["proposal_id"]}, {"confirm_large_deletion", true}};
  const Json declined = call("wiki.apply_proposal", apply, false);
  EXPECT_EQ(asked_.value("human_summary", ""),
            "Страница «Перезапуск агента»: знаков было 2800, останется 8 (удаляется 99 %). "
            "Правка удалит большую часть страницы. Применить?")
      << asked_.dump();
  EXPECT_EQ(declined.value("type", ""), "tool_error") << declined.dump();
  EXPECT_EQ(page_body(), body);

  const Json accepted = call("wiki.apply_proposal", apply, true);
  EXPECT_EQ(accepted.value("type", ""), "tool_result") << accepted.dump();
  EXPECT_EQ(accepted["payload"]["result"].value("page_id", ""), "agent-restart");
  EXPECT_EQ(page_body(), "Коротко.");
}

// A real value the service knows only by its pseudonym, and the ten
// characters of it no frame may hold either.
struct Stored {
  const char* category;
  const char* pseudonym;
  const char* real_value;
  const char* prefix;
};

const std::vector<Stored> kStored = {
    {"host", "host_4b7e2a91", "erp-backup-node07.corp.local", "erp-backup"},
    {"counterparty", "counterparty_9c3d5e10", "ООО «Северный Ветер Логистик»", "ООО «Север"},
    {"path", "path_2f8a6c4d", "/var/lib/onec/archive/north-wind-2026", "/var/lib/o"},
};

// A body whose stored value starts twelve characters before the 200th, where
// previews are cut.
std::string body_cut_inside(const Stored& stored) {
  const std::string lead = "Перезапустить службу агента.";
  return lead + std::string(187 - qel_base::unicode::count_scalars(lead), 'x') + " " + stored.pseudonym + " — готово.";
}

// Pages and proposals written through pseudonyms hold the real values; what
// the knowledge-base tools hand back, previews cut inside a value included,
// holds none of them nor their first characters, before and after a restart.
TEST_F(SharingProgramTest, PagesWrittenThroughPseudonymsGoBackMasked) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  for (const Stored& stored : kStored) {
    ASSERT_NO_FATAL_FAILURE(seed_alias(stored.category, stored.pseudonym, stored.real_value));
  }
  for (std::size_t i = 0; i < kStored.size(); ++i) {
    const auto content = [&](std::string concept_id) {
      return Json{{"title", "Перезапуск агента"}, {"body_compiled", body_cut_inside(kStored[i])},
                  {"concept_id", std::move(concept_id)}, {"layer", "approach"}};
    };
    const std::string page_id = fmt::format("cut-{}", i);
    ASSERT_EQ(write(content("agent"), "create", page_id)["result"].value("decision", ""), "soft_commit");
    const Json held = write(content(fmt::format("agent-held-{}", i)), "create", std::nullopt, "low")["result"];
    ASSERT_EQ(held.value("decision", ""), "pending") << held.dump();
    const Json page = link_->request("qel/wiki.read", Json{{"page_id", page_id}})["page"];
    ASSERT_NE(page.value("body_compiled", "").find(kStored[i].real_value), std::string::npos) << page.dump();
  }
  const auto ask_everything = [this] {
    for (std::size_t i = 0; i < kStored.size(); ++i) {
      const Json read = call("wiki.read", Json{{"page_id", fmt::format("cut-{}", i)}});
      EXPECT_EQ(read.value("type", ""), "tool_result") << read.dump();
    }
    const Json found = call("wiki.search", Json{{"query", "службу агента"}})["payload"]["result"];
    EXPECT_EQ(found["results"].size(), kStored.size()) << found.dump();
    const Json listed = call("wiki.list_proposals", Json::object())["payload"]["result"];
    EXPECT_EQ(listed["proposals"].size(), kStored.size()) << listed.dump();
  };
  const auto nothing_real = [this] {
    for (const std::string& frame : frames_seen(*service_)) {
      for (const Stored& stored : kStored) {
        EXPECT_EQ(frame.find(lowered(stored.prefix)), std::string::npos) << stored.real_value << " in " << frame;
      }
    }
  };
  ask_everything();
  nothing_real();
  ASSERT_NO_FATAL_FAILURE(restart());
  ask_everything();
  nothing_real();
}

// A write the guards hold for the user's review: the page as first written,
// whether the user protects it then, and the held update.
struct HeldWrite {
  const char* guard;
  std::string first_body;
  bool protect;
  const char* update_body;
};

// The assistant's rejection of a proposal the guards hold for the user's
// review waits for the user's «Да»; one the classifier held is rejected at once.
TEST_F(SharingProgramTest, RejectingAHeldProposalWaitsForTheUsersYes) {
  const std::vector<HeldWrite> held_writes = {
      {"destructive", std::string(2800, 'x'), false, "Коротко."},
      {"protected", "Перезапустить службу агента.", true, "Перезапустить службу агента дважды."},
  };
  ASSERT_NO_FATAL_FAILURE(start({false}));
  const auto content = [](const std::string& text, const std::string& concept_id) {
    return Json{{"title", "Перезапуск агента"}, {"body_compiled", text}, {"concept_id", concept_id}, {"layer", "approach"}};
  };
  for (const HeldWrite& held_write : held_writes) {
    SCOPED_TRACE(held_write.guard);
    const std::string page_id = std::string("agent-") + held_write.guard;
    ASSERT_EQ(write(content(held_write.first_body, page_id), "create", page_id)["result"].value("decision", ""),
              "soft_commit");
    if (held_write.protect) {
      const Json set = link_->request("qel/wiki.toggle_protected", Json{{"page_id", page_id}, {"protected", true}});
      ASSERT_EQ(set.value("protected", false), true) << set.dump();
    }
    const Json held = write(content(held_write.update_body, page_id), "update", page_id)["result"];
    ASSERT_EQ(held.value("guard", ""), held_write.guard) << held.dump();
    const Json reject{{"proposal_id", held["proposal_id"]}};

    const Json declined = call("wiki.reject_proposal", reject, false);
    EXPECT_EQ(asked_.value("human_summary", ""),
              "Ассистент отклоняет предложение «Перезапуск агента», оставленное на вашу проверку.")
        << asked_.dump();
    EXPECT_EQ(declined.value("type", ""), "tool_error") << declined.dump();
    ASSERT_EQ(window_proposals("pending").size(), 1u);

    const Json accepted = call("wiki.reject_proposal", reject, true);
    EXPECT_EQ(accepted.value("type", ""), "tool_result") << accepted.dump();
    EXPECT_TRUE(window_proposals("pending").empty());
    const auto rejected = window_proposals("rejected");
    EXPECT_TRUE(std::ranges::any_of(rejected, [&](const Json& p) { return p["id"] == held["proposal_id"]; }));
  }

  const Json unguarded = write(content("Перезапустить службу.", "agent-new"), "create", std::nullopt, "low")["result"];
  ASSERT_EQ(unguarded.value("decision", ""), "pending") << unguarded.dump();
  const Json at_once = call("wiki.reject_proposal", Json{{"proposal_id", unguarded["proposal_id"]}});
  EXPECT_EQ(at_once.value("type", ""), "tool_result") << at_once.dump();
  EXPECT_TRUE(window_proposals("pending").empty());
}

struct PlantedSpelling {
  const char* line;
  const char* category;
};

// Personal data in spellings the structural pass misses: a page that holds
// one is not uploaded and the assistant's submission of it is refused, naming
// the category only; a page without them still goes out.
TEST_F(SharingProgramTest, PersonalDataInCommonSpellingsStaysHome) {
  const std::vector<PlantedSpelling> planted = {
      {"Звонить 916-123-45-67.", "phone"},
      {"ИНН: 7707 083 893.", "inn"},
      {"СНИЛС 112 233 445 95.", "snils"},
      {"СНИЛС 11223344595.", "snils"},
      {"паспорт серия 4510 номер 123456.", "passport"},
      {"Паспорт 45 10 123456.", "passport"},
      {"Карта 4276 3800 1234 5679.", "card"},
      {"ИНН 7707\u00a0083\u00a0893.", "inn"},
      {"Карта 4276\u00a03800\u00a01234\u00a05679.", "card"},
      {"Карта 4276.3800.1234.5679.", "card"},
      {"Карта 4276  3800  1234  5679.", "card"},
      {"СНИЛС 112/233/445/95.", "snils"},
  };
  // Near misses: wrong check digits and the dotted numbers of every runbook.
  const std::vector<std::string> near_misses = {
      "ИНН 7707\u00a0083\u00a0894.", "Карта 4276.3800.1234.5678.", "СНИЛС 112/233/445/96.",
      "Сборка 8.3.24.1691 от 28.12.2026.",
  };
  sink_.queue_answers({accepted(1)});
  ASSERT_NO_FATAL_FAILURE(start({true}));
  for (std::size_t i = 0; i < planted.size(); ++i) {
    SCOPED_TRACE(planted[i].line);
    const std::string body = std::string("Перезапустили службу агента. ") + planted[i].line;
    ASSERT_NO_FATAL_FAILURE(write_committed({fmt::format("planted-{}", i), "Перезапуск агента", body, ""}));
    const Json refused = call("wiki.submit_contribution", Json{{"content_anonymized", body}}, true);
    EXPECT_EQ(refused.value("type", ""), "tool_error") << refused.dump();
    const std::string answer = refused["payload"].value("human_message", "");
    EXPECT_TRUE(answer.starts_with("Невалидные аргументы: в тексте остались персональные данные (")) << answer;
    EXPECT_NE(answer.find(planted[i].category), std::string::npos) << answer;
    EXPECT_EQ(unescaped(refused.dump()).find(planted[i].line), std::string::npos) << refused.dump();
  }
  Page kept = kPages[1];
  for (const auto& line : near_misses) kept.body += "\n" + line;
  ASSERT_NO_FATAL_FAILURE(write_committed(kept));
  ASSERT_TRUE(sink_.wait_for_requests(1, std::chrono::seconds(120))) << sync_log();
  ASSERT_TRUE(wait_for_log("contribution submitted"));
  EXPECT_EQ(queued_rows(), 0) << sync_log();
  const auto requests = sink_.requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json sent = Json::parse(requests[0].body, nullptr, false);
  ASSERT_TRUE(sent.is_object()) << requests[0].body;
  EXPECT_NE(sent["content_anonymized"].get<std::string>().find(kPages[1].kept), std::string::npos);
  EXPECT_EQ(std::ranges::count(sent["content_anonymized"].get<std::string>(), '\n'),
            std::ranges::count(kept.body, '\n'));
  EXPECT_GE(count_in_log("residual_pii"), planted.size()) << sync_log();
}

// A page holds a host the service knows only by its pseudonym: searching
// parts of the host finds nothing, the pseudonym finds the page.
TEST_F(SharingProgramTest, SearchingPartsOfARestoredHostFindsNothing) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  ASSERT_NO_FATAL_FAILURE(seed_alias("host", "host_6249f8b0", "buhsrv7.kombinat.local"));
  const Json written =
      write(Json{{"title", "Сбой обмена"}, {"body_compiled", "Сбой на host_6249f8b0"}, {"concept_id", "exchange"},
                 {"layer", "approach"}},
            "create", std::nullopt);
  ASSERT_EQ(written["result"].value("decision", ""), "soft_commit") << written.dump();
  const auto hits = [this](const char* query) {
    const Json found = call("wiki.search", Json{{"query", query}});
    EXPECT_EQ(found.value("type", ""), "tool_result") << found.dump();
    return found["payload"]["result"]["results"].size();
  };
  for (const char* part : {"kombinat", "kombinatx", "buhsrv7", "buhsrv8"}) EXPECT_EQ(hits(part), 0u) << part;
  EXPECT_EQ(hits("host_6249f8b0"), 1u);
  for (const std::string& frame : frames_seen(*service_)) {
    EXPECT_EQ(frame.find("kombinat"), std::string::npos) << frame;
  }
}

// Values the mapping holds, some only as the profile's, and the letter
// cases a guess may take of them.
const std::vector<Alias> kHeld = {
    {"user", "user_5a6b7c8d", "Смирнова Мария"},
    {"counterparty", "counterparty_9c3d5e10", "ООО «Северный Ветер Логистик»"},
    {"host", "host_4b7e2a91", "erp-backup-node07.corp.local"},
    {"path", "path_2f8a6c4d", "/var/lib/onec/archive/north-wind-2026"},
};
const std::vector<std::string> kRealGuesses = {
    "Смирнова Мария",         "СМИРНОВА МАРИЯ", "смирнова мария", "ООО «Северный Ветер Логистик»",
    "ERP-Backup-Node07.corp.local", "srv-1c-prod.corp.local", "Petrov_Adm", "buh_ivanova",
    "/var/lib/onec/archive/north-wind-2026",
};
// The service knows this host only by its pseudonym, and writes that.
constexpr std::string_view kWrittenPseudonym = "host_6249f8b0";
constexpr std::string_view kBehindIt = "buhsrv7.kombinat.local";

// `count` made-up names with the real ones among them, one a line.
std::string guessed_names(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += fmt::format("Гость{:06} Проверочный; ", i);
    if (i % (count / kRealGuesses.size()) == 0) text += kRealGuesses[i / (count / kRealGuesses.size()) % kRealGuesses.size()] + "; ";
  }
  return text;
}

// The service writes pages of guessed names, the real ones among them in
// other letter cases, and the pseudonym of a host; whatever the mapping
// holds, what it reads back and what it finds is what it wrote. What is
// shared is generalised whole: the pseudonym and every real one, the
// profile's login and host in the title too, as the labels of their kinds,
// the made-up names as written.
TEST_F(SharingProgramTest, WhatTheServiceWroteComesBackAsItWroteIt) {
  sink_.queue_answers({accepted(1)});
  ASSERT_NO_FATAL_FAILURE(start({true}));
  for (const Alias& held : kHeld) ASSERT_NO_FATAL_FAILURE(seed_alias(held.category, held.pseudonym, held.real_value));
  ASSERT_NO_FATAL_FAILURE(seed_alias("host", std::string(kWrittenPseudonym), std::string(kBehindIt)));
  // Any tool call records the profile's values.
  ASSERT_EQ(call("wiki.list_proposals", Json::object()).value("type", ""), "tool_result");
  ASSERT_FALSE(stored_pseudonym("srv-1c-prod.corp.local").empty());

  const Page shared{"guests-shared", "Проверка buh_ivanova на SRV-1C-PROD.corp.local",
                    std::string("Сбой на ") + std::string(kWrittenPseudonym) + ". " + guessed_names(600), ""};
  const Page large{"guests-all", "Все гости", guessed_names(100'000) + std::string(kWrittenPseudonym), ""};
  ASSERT_NO_FATAL_FAILURE(write_committed(shared));
  ASSERT_TRUE(sink_.wait_for_requests(1, std::chrono::seconds(90))) << sync_log();
  ASSERT_NO_FATAL_FAILURE(write_committed(large));

  for (const Page& page : {shared, large}) {
    const Json read = call("wiki.read", Json{{"page_id", page.page_id}});
    ASSERT_EQ(read.value("type", ""), "tool_result") << read.dump().substr(0, 400);
    EXPECT_TRUE(read["payload"]["result"]["compiled"] == page.body) << page.page_id;
    EXPECT_EQ(read["payload"]["result"]["metadata"]["title"], page.title);
  }
  const Json found = call("wiki.search", Json{{"query", "Проверочный"}});
  ASSERT_EQ(found.value("type", ""), "tool_result") << found.dump().substr(0, 400);
  std::map<std::string, std::string> snippets;
  for (const Json& hit : found["payload"]["result"]["results"]) snippets[hit.value("page_id", "")] = hit.value("snippet", "");
  EXPECT_EQ(snippets, (std::map<std::string, std::string>{{shared.page_id, qel_exec_wiki::wiki::snippet(shared.body)},
                                                          {large.page_id, qel_exec_wiki::wiki::snippet(large.body)}}));

  const Json sent = Json::parse(sink_.requests().at(0).body, nullptr, false);
  const std::string content = sent.value("content_anonymized", "");
  const std::string title = sent["content_metadata"].value("title", "");
  EXPECT_TRUE(content.starts_with("Сбой на сервер. Гость000000 Проверочный; ")) << content.substr(0, 200);
  EXPECT_EQ(content.find(kWrittenPseudonym), std::string::npos);
  const auto made_up = [](const std::string& text) {
    std::size_t count = 0;
    for (std::size_t at = text.find("Проверочный; "); at != std::string::npos; at = text.find("Проверочный; ", at + 1)) ++count;
    return count;
  };
  EXPECT_EQ(made_up(content), made_up(shared.body));
  for (const std::string& known : {std::string(kBehindIt), std::string("kombinat"), std::string("ivanova"), std::string("srv-1c-prod")}) {
    EXPECT_EQ(lowered(content).find(known), std::string::npos) << known;
    EXPECT_EQ(lowered(title).find(known), std::string::npos) << known;
  }
  for (const std::string& guess : kRealGuesses) EXPECT_EQ(content.find(guess), std::string::npos) << guess;
  EXPECT_EQ(title, "Проверка пользователь на сервер");
  for (const std::string& frame : frames_seen(*service_)) EXPECT_EQ(frame.find("kombinat"), std::string::npos);
}

// The preview of a pseudonym among fifty thousand guesses at its value, in
// several letter cases: every guess comes back as written, the pseudonym's
// span alone as the label of its kind.
TEST_F(SharingProgramTest, ThePreviewMasksThePseudonymsSpanAloneAmongGuesses) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  ASSERT_NO_FATAL_FAILURE(seed_alias("host", std::string(kWrittenPseudonym), std::string(kBehindIt)));
  std::string guesses;
  for (int i = 0; i < 50'000; ++i) guesses += fmt::format("buhsrv{}.kombinat.local ", i);
  guesses += "BUHSRV7.KOMBINAT.LOCAL Buhsrv7.Kombinat.Local buhsrv7.kombinat.local";
  const std::string lead = "Сбой на ";
  const Json shown = call("wiki.deep_anonymize_preview",
                          Json{{"runbook_text", lead + std::string(kWrittenPseudonym) + ": " + guesses}});
  ASSERT_EQ(shown.value("type", ""), "tool_result") << shown.dump().substr(0, 400);
  const Json& result = shown["payload"]["result"];
  const std::string staged = result.value("staged_text", "");
  ASSERT_TRUE(staged.starts_with(lead)) << staged.substr(0, 200);
  ASSERT_TRUE(staged.ends_with(": " + guesses)) << staged.substr(0, 200);
  const std::string label = staged.substr(lead.size(), staged.size() - lead.size() - guesses.size() - 2);
  EXPECT_FALSE(label.empty());
  EXPECT_EQ(label.find("kombinat"), std::string::npos) << label;
  EXPECT_EQ(label.find(kWrittenPseudonym), std::string::npos) << label;
  EXPECT_EQ(result["stats"]["pseudonyms_replaced"], (Json{{"host", 1}}));
}

// The preview's rewrites of versions and counts run on masked text: no digit
// of a masked address comes back.
TEST_F(SharingProgramTest, ThePreviewRewritesNoRestoredValue) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  ASSERT_NO_FATAL_FAILURE(seed_alias("ip", "ip_0a7b6c5d", "10.77.66.55"));
  for (const char* line : {"[версия] ip_0a7b6c5d сервер СУБД", "[количество] ip_0a7b6c5d"}) {
    const Json shown = call("wiki.deep_anonymize_preview", Json{{"runbook_text", line}});
    const std::string staged = shown["payload"]["result"].value("staged_text", "");
    ASSERT_FALSE(staged.empty()) << shown.dump();
    for (const char* part : {"10", "77", "66", "55"}) EXPECT_EQ(staged.find(part), std::string::npos) << line << " → " << staged;
  }
}

// A page, the assistant's call that changes it once the page stood as the
// preparation left it, and the question that call must ask.
struct GuardedChange {
  const char* name;
  const char* tool;
  const char* question;
};

// The guards are judged against the page as it stands when the assistant
// applies or undoes: a proposal held while the page was short and applied
// after it grew, one made before the user protected the page, and the undo
// of a growth ask their questions; «Нет» leaves the page, «Да» applies.
TEST_F(SharingProgramTest, GuardsAreJudgedWhenTheChangeIsApplied) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  const std::string grown(2880, 'x');
  const auto content = [](const std::string& text) {
    return Json{{"title", "Перезапуск агента"}, {"body_compiled", text}, {"concept_id", "agent"}, {"layer", "approach"}};
  };
  const auto page_body = [this](const std::string& id) {
    return link_->request("qel/wiki.read", Json{{"page_id", id}})["page"].value("body_compiled", "");
  };
  // Each case: the page id, its body before the call, the call and the body after «Да».
  struct Prepared {
    std::string page_id;
    std::string before;
    Json arguments;
    std::string after;
  };
  std::vector<Prepared> prepared;

  ASSERT_EQ(write(content(std::string(19, 'x')), "create", "grown")["result"].value("decision", ""), "soft_commit");
  const Json cut = write(content(std::string(18, 'y')), "update", "grown", "low")["result"];
  ASSERT_EQ(cut.value("decision", ""), "pending") << cut.dump();
  ASSERT_EQ(write(content(grown), "update", "grown")["result"].value("decision", ""), "soft_commit");
  prepared.push_back({"grown", grown, Json{{"proposal_id", cut["proposal_id"]}, {"confirm_large_deletion", true}},
                      std::string(18, 'y')});

  const std::string first = "Перезапустить службу агента.";
  ASSERT_EQ(write(content(first), "create", "guarded")["result"].value("decision", ""), "soft_commit");
  const Json edit = write(content(first + " Дважды."), "update", "guarded", "low")["result"];
  ASSERT_EQ(edit.value("decision", ""), "pending") << edit.dump();
  const Json set = link_->request("qel/wiki.toggle_protected", Json{{"page_id", "guarded"}, {"protected", true}});
  ASSERT_EQ(set.value("protected", false), true) << set.dump();
  prepared.push_back({"guarded", first, Json{{"proposal_id", edit["proposal_id"]}}, first + " Дважды."});

  ASSERT_EQ(write(content("Коротко."), "create", "growth")["result"].value("decision", ""), "soft_commit");
  const Json growth = write(content(grown), "update", "growth")["result"];
  ASSERT_EQ(growth.value("decision", ""), "soft_commit") << growth.dump();
  prepared.push_back({"growth", grown, Json{{"change_id", growth["change_id"]}}, "Коротко."});

  const std::vector<GuardedChange> changes = {
      {"applied after the page grew", "wiki.apply_proposal",
       "Страница «Перезапуск агента»: знаков было 2880, останется 18 (удаляется 99 %). "
       "Правка удалит большую часть страницы. Применить?"},
      {"made before the page was protected", "wiki.apply_proposal",
       "Страница «Перезапуск агента» защищена от автоматических изменений, а ассистент меняет её. Применить?"},
      {"undo of a growth", "wiki.undo",
       "Страница «Перезапуск агента»: знаков было 2880, останется 8 (удаляется 99 %). "
       "Правка удалит большую часть страницы. Применить?"},
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(changes[i].name);
    const Json declined = call(changes[i].tool, prepared[i].arguments, false);
    EXPECT_EQ(asked_.value("human_summary", ""), changes[i].question) << asked_.dump();
    EXPECT_EQ(declined.value("type", ""), "tool_error") << declined.dump();
    EXPECT_EQ(page_body(prepared[i].page_id), prepared[i].before);

    const Json accepted = call(changes[i].tool, prepared[i].arguments, true);
    EXPECT_EQ(accepted.value("type", ""), "tool_result") << accepted.dump();
    EXPECT_EQ(page_body(prepared[i].page_id), prepared[i].after);
  }
}

// An imported page's lineage holds more than its type; the service reads it
// with the origin masked as free text.
TEST_F(SharingProgramTest, AnImportedPageReadsWithItsFullLineage) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  ASSERT_NO_FATAL_FAILURE(exec_sql(
      "INSERT INTO wiki_pages (id, concept_id, layer, title, body_compiled, source, status, created_at, updated_at) "
      "VALUES ('imported', 'agent', 'reference', 'Агент кластера', 'Служба агента.', "
      "'{\"commit\":\"3f2a9c1\",\"license\":\"CC-BY-4.0\",\"origin\":\"git@srv-1c-prod.corp.local:kb.git\","
      "\"type\":\"wiki_ingest\"}', 'active', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')"));
  const Json read = call("wiki.read", Json{{"page_id", "imported"}});
  ASSERT_EQ(read.value("type", ""), "tool_result") << read.dump();
  const Json& source = read["payload"]["result"]["metadata"]["source"];
  EXPECT_EQ(source.value("type", ""), "wiki_ingest");
  EXPECT_EQ(source.value("commit", ""), "3f2a9c1");
  EXPECT_EQ(source.value("license", ""), "CC-BY-4.0");
  EXPECT_TRUE(source.value("origin", "").ends_with(":kb.git")) << source.dump();
  EXPECT_EQ(lowered(source.dump()).find("srv-1c-prod"), std::string::npos) << source.dump();
}

// A concept id holding a password form's value or a token makes a page id
// that holds none of it, its ordinary words kept; each page is read back by
// that one id, and neither the answers nor the daily file show the secret.
// A hint holding a token is refused with a text that quotes nothing of it.
TEST_F(SharingProgramTest, PageIdsHoldNoSecretOfTheirConcept) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  const struct {
    std::string concept_id;
    std::string secret;
    const char* page_id;
  } concepts[] = {
      {"ALTER ROLE app WITH PASSWORD 'Pw7xQ9kLm2Rt'", "Pw7xQ9kLm2Rt", "alter_role_app_with_password_+[0-9a-f]{8}"},
      {"token glpat-Ab3dEf6hIj9kLm2nOp5q", "Ab3dEf6hIj9kLm2nOp5q", "token_+[0-9a-f]{8}"},
      {"rotate ghp_Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb7c", "Ab3dEf6hIj9kLm2nOp5qRs8tUv1wXy4zAb7c", "rotate_+[0-9a-f]{8}"},
  };
  for (const auto& [concept_id, secret, page_id] : concepts) {
    SCOPED_TRACE(concept_id);
    const Json written = write(Json{{"title", "Смена пароля"}, {"body_compiled", "Сменить пароль роли."},
                                    {"concept_id", concept_id}, {"layer", "approach"}},
                               "create", std::nullopt);
    ASSERT_EQ(written["result"].value("decision", ""), "soft_commit") << written.dump();
    const std::string id = written["result"].value("page_id", "");
    EXPECT_THAT(id, MatchesRegex(page_id));
    const Json read = call("wiki.read", Json{{"page_id", id}});
    EXPECT_EQ(read.value("type", ""), "tool_result") << read.dump().substr(0, 300);
    EXPECT_EQ(read["payload"]["result"]["metadata"].value("id", id), id);
  }
  const std::string hint = "reset-glpat-ab3def6hij9klm2nop5q";
  const Json refused = call("wiki.write", Json{{"action", "create"},
                                               {"page_id", hint},
                                               {"content", {{"title", "Сброс"}, {"body_compiled", "Сбросить."},
                                                            {"concept_id", "reset"}, {"layer", "approach"}}},
                                               {"significance", "low"},
                                               {"confidence", "high"}},
                             true);
  EXPECT_EQ(refused.value("type", ""), "tool_error") << refused.dump();
  EXPECT_NE(refused.dump().find("секретов"), std::string::npos) << refused.dump();
  EXPECT_EQ(refused.dump().find("ab3def6hij9klm2nop5q"), std::string::npos) << refused.dump();
  ASSERT_TRUE(wait_for_log("wiki.write soft_commit", std::size(concepts)));
  const std::string log = lowered(log_text());
  for (const auto& concept_entry : concepts) {
    const std::string secret = lowered(concept_entry.secret);
    EXPECT_EQ(log.find(secret.substr(0, 10)), std::string::npos) << secret;
    for (const std::string& frame : frames_seen(*service_)) {
      EXPECT_EQ(lowered(frame).find(secret.substr(0, 10)), std::string::npos) << frame.substr(0, 300);
    }
  }
}

// A page stored under an id holding a token, as ids were made before they
// left secrets out, gets a new id when the program opens the store: it is
// read by that id, its link and its history follow it, and neither log
// holds a character run of the token.
TEST_F(SharingProgramTest, AStoredPageIdHoldingASecretIsRenamedOnOpening) {
  ASSERT_NO_FATAL_FAILURE(start({false}));
  const auto written_id = [&](std::string_view concept_id) {
    const Json written = write(Json{{"title", "Ротация"}, {"body_compiled", "Сменить ключ доступа."},
                                    {"concept_id", concept_id}, {"layer", "approach"}},
                               "create", std::nullopt);
    return written["result"].value("page_id", "");
  };
  const std::string planted = written_id("rotate token");
  const std::string linking = written_id("key rotation");
  ASSERT_FALSE(planted.empty());
  ASSERT_FALSE(linking.empty());
  const std::string token = "glpat-Ab3dEf6hIj9kLm2nOp5q";
  const std::string secret_id = "rotate_glpat-ab3def6hij9klm2nop5q_" + planted.substr(planted.size() - 8);
  ASSERT_NO_FATAL_FAILURE(restart([&] {
    ASSERT_NO_FATAL_FAILURE(exec_sql(fmt::format(
        "PRAGMA foreign_keys = OFF;"
        "UPDATE wiki_pages SET id = '{1}', concept_id = 'rotate {2}' WHERE id = '{0}';"
        "UPDATE wiki_changes SET page_id = '{1}', payload_after = replace(payload_after, '{0}', '{1}') "
        "WHERE page_id = '{0}';"
        "UPDATE wiki_page_versions SET page_id = '{1}' WHERE page_id = '{0}';"
        "INSERT INTO wiki_links (from_id, to_id, source_extraction) VALUES ('{3}', '{1}', 'manual');",
        planted, secret_id, token, linking)));
  }));
  const std::vector<std::string> ids = column("SELECT id FROM wiki_pages WHERE concept_id = 'rotate " + token + "'");
  ASSERT_EQ(ids.size(), 1u);
  const std::string renamed = ids[0];
  EXPECT_THAT(renamed, MatchesRegex("rotate_+[0-9a-f]{8}"));
  const Json read = call("wiki.read", Json{{"page_id", renamed}});
  ASSERT_EQ(read.value("type", ""), "tool_result") << read.dump().substr(0, 300);
  const Json& page = read["payload"]["result"];
  EXPECT_EQ(page.value("compiled", ""), "Сменить ключ доступа.");
  ASSERT_EQ(page["links_inbound"].size(), 1u) << page.dump();
  EXPECT_EQ(page["links_inbound"][0].value("from_id", ""), linking);
  EXPECT_EQ(column("SELECT from_id FROM wiki_links WHERE to_id = '" + renamed + "'"), std::vector<std::string>{linking});
  EXPECT_EQ(column("SELECT count(*) FROM wiki_changes WHERE page_id = '" + renamed +
                   "' AND instr(payload_after, '" + renamed + "') > 0"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(column("SELECT count(*) FROM wiki_page_versions WHERE page_id = '" + renamed + "'"),
            std::vector<std::string>{"1"});
  EXPECT_EQ(column("SELECT count(*) FROM wiki_changes WHERE instr(lower(page_id || payload_after), 'ab3def6hij') > 0"),
            std::vector<std::string>{"0"});
  ASSERT_TRUE(wait_for_log("pages whose id held a secret renamed"));
  EXPECT_EQ(lowered(log_text()).find("ab3def6hij"), std::string::npos);
  EXPECT_EQ(lowered(stderr_text()).find("ab3def6hij"), std::string::npos);
  EXPECT_NE(stderr_text().find("pages whose id held a secret renamed"), std::string::npos);
}

}  // namespace
}  // namespace qel_desktop::testing::sharing_program
