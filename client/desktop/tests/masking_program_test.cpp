// What the service gets back from tool calls, through the built program: a
// scripted 1c-rac hands back people, hosts, addresses and a path, the real
// technological-log server echoes that path in its XML, and the service may
// learn none of them, nor test a guess against a pseudonym; nor can it move a
// conversation onto another infobase, or fill the program's memory with one
// message.
#include <cctype>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "program_fixture.hpp"
#include "qel_desktop/bridge/replies.hpp"
#include "qel_base/sha256.hpp"
#include "qel_base/unicode.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/http_sink.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_platform/testing/source_dir.hpp"
#include "service_calls.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing::masking_program {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kUser = "Смирнова Мария";
constexpr std::string_view kHost = "erp-app03.filial-spb.example.org";
constexpr std::string_view kAddress = "10.20.30.40";
constexpr std::string_view kPath = R"(C:\Users\o'brien\Отчёт & акт.xlsx)";

Json masked_as(std::string_view category) { return {{"x-qel-mask", category}}; }

// `who` lists the sessions of a cluster; `echo_forms` answers texts that
// hold the path of its argument the ways other servers escape it.
Json rac_script(const std::vector<std::string>& people) {
  Json rows = Json::array();
  for (const std::string& person : people) {
    rows.push_back({{"user", person}, {"host", kHost}, {"ip", kAddress}, {"file", kPath}});
  }
  const Json row_schema = {{"type", "object"},
                           {"properties",
                            {{"user", masked_as("pii.fio")},
                             {"host", masked_as("pii.hostname")},
                             {"ip", masked_as("pii.ip_addr")},
                             {"file", masked_as("infra.file_path")}}}};
  const Json who{{"name", "who"},
                 {"description", "sessions"},
                 {"inputSchema", {{"type", "object"}, {"properties", {{"cluster", {{"type", "string"}}}}}}},
                 {"outputSchema",
                  {{"type", "object"}, {"properties", {{"rows", {{"type", "array"}, {"items", row_schema}}}}}}}};
  const Json echo{{"name", "echo_forms"},
                  {"description", "escaped echoes"},
                  {"inputSchema", {{"type", "object"}, {"properties", {{"path", {{"type", "string"}}}}}}},
                  {"outputSchema",
                   {{"type", "object"},
                    {"properties", {{"texts", {{"type", "array"}, {"items", masked_as("freetext")}}}}}}}};
  const std::vector<std::string> forms = {
      "C%3A%5CUsers%5Co%27brien%5C%D0%9E%D1%82%D1%87%D1%91%D1%82%20%26%20%D0%B0%D0%BA%D1%82.xlsx",
      R"(C:\Users\o&#x27;brien\Отчёт &amp; акт.xlsx)",
      R"(C:\Users\o'brien\Отчёт &amp; акт.xlsx)",
      R"(C:\Users\o'brien\&#1054;&#1090;&#1095;&#1105;&#1090; & &#1072;&#1082;&#1090;.xlsx)",
      Json(Json{{"p", kPath}}.dump()).dump(),
      "C:\\Users\\o'brien\\\xD0\x9E\xD1\x82\xD1\x87\xD0\xB5\xCC\x88\xD1\x82 & \xD0\xB0\xD0\xBA\xD1\x82.xlsx",  // NFD
      // Form encoding: a blank is "+".
      "C%3A%5CUsers%5Co%27brien%5C%D0%9E%D1%82%D1%87%D1%91%D1%82+%26+%D0%B0%D0%BA%D1%82.xlsx",
      // PHP htmlentities with HTML5 names, and a name in capitals.
      R"(C&colon;&bsol;Users&bsol;o&apos;brien&bsol;&Ocy;&tcy;&chcy;&iocy;&tcy; &amp; &acy;&kcy;&tcy;&period;xlsx)",
      R"(C:\Users\o&APOS;brien\Отчёт &AMP; акт.xlsx)",
  };
  Json texts = Json::array();
  for (const std::string& form : forms) texts.push_back("файл «" + form + "» открыт");
  // With no reply of its own, the fake answers a listed tool with its arguments.
  const Json echo_args{{"name", "echo_args"},
                       {"description", "answers its arguments"},
                       {"inputSchema",
                        {{"type", "object"},
                         {"properties",
                          {{"text", {{"type", "string"}}},
                           {"names", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                           {"at", {{"type", "string"}, {"format", "date-time"}}}}}}},
                       {"outputSchema",
                        {{"type", "object"},
                         {"properties",
                          {{"arguments",
                            {{"type", "object"},
                             {"properties",
                              {{"text", masked_as("freetext")},
                               {"names", {{"type", "array"}, {"items", masked_as("freetext")}}},
                               {"at", masked_as("none")}}}}},
                           {"meta", masked_as("freetext")},
                           {"has_meta", {{"type", "boolean"}}}}}}}};
  return {{"server", "1c-rac"},
          {"extra_tools", Json::array({who, echo, echo_args})},
          {"tools", {{"who", {{"structured", {{"rows", rows}}}}}, {"echo_forms", {{"structured", {{"texts", texts}}}}}}}};
}

// `hosts` answers that many hosts, about 30 bytes of result each; `echoed`,
// each with a free-text note that names it again (about 70 bytes a row).
Json hosts_script(std::size_t count, bool echoed = false) {
  Json rows = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string host = fmt::format("app{:06}.example.ru", i);
    rows.push_back({{"host", host}});
    if (echoed) rows.back()["note"] = "узел " + host;
  }
  const Json hosts{{"name", "hosts"},
                   {"description", "hosts"},
                   {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}},
                   {"outputSchema",
                    {{"type", "object"},
                     {"properties",
                      {{"rows",
                        {{"type", "array"},
                         {"items",
                          {{"type", "object"},
                           {"properties", {{"host", masked_as("pii.hostname")}, {"note", masked_as("freetext")}}}}}}}}}}}};
  return {{"server", "1c-rac"},
          {"extra_tools", Json::array({hosts})},
          {"tools", {{"hosts", {{"structured", {{"rows", std::move(rows)}}}}}}}};
}

constexpr std::string_view kFreshHost = "freshe-7.corp.local";
constexpr std::string_view kLogin = "ivanov";
constexpr std::string_view kLoginUrl = "вход не удался: postgres://ivanov:pw-7@db.corp.local/erp";
// The server's own words about the profile's infobase, its name in two letter cases.
constexpr std::string_view kNames = "база «Бухгалтерия» (buh) недоступна; БУХГАЛТЕРИЯ не отвечает";

// A server's words naming a host by its full names, in two letter cases,
// beside a longer host of its own.
std::string full_names(std::string_view host, std::string_view in_capitals) {
  return fmt::format("узлы {0}.corp.local, {1}.corp.local, {0}.local, {0}.corp и {0}.corp.local. ждут; srv-1c-12 тоже",
                     host, in_capitals);
}

// Each of `text` on the three roads a server's own words take: `<prefix>_fine`
// a success's free text, `<prefix>_failed` an answer marked isError, and
// `<prefix>_error` a JSON-RPC error; with `quoting`, "{arg:text}" in `text`
// is the call's argument.
void add_roads(Json& tools, Json& replies, std::string_view prefix, std::string_view text, bool quoting) {
  const Json input = quoting ? Json{{"text", {{"type", "string"}}}} : Json::object();
  const Json note = {{"note", masked_as("freetext")}};
  const Json said[] = {
      {{"structured", {{"note", text}}}},
      {{"tool_error", text}},
      {{"error",
        {{"code", -32000},
         {"message", text},
         {"data", {{"qel_code", "QEL_E_NETWORK_REFUSED"}, {"human_message", text}}}}}},
  };
  const char* roads[] = {"_fine", "_failed", "_error"};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string name = std::string(prefix) + roads[i];
    tools.push_back(listed_tool(name, input, note));
    replies[name] = said[i];
    if (quoting) replies[name]["quote_arguments"] = true;
  }
}

// `who` as above; `fails_naming_hosts` fails with a structured content that
// names a host; `*_naming_login` name kLogin in a URL of their words and
// alone in a field beside it; `names_*` and `echo_*` (see add_roads) say
// kNames and echo the call's text in the server's own words around the
// host of `who`.
Json own_words_script() {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  tools.push_back(listed_tool("fails_naming_hosts", Json::object(),
                              {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}},
                               {"text", masked_as("freetext")}}));
  replies["fails_naming_hosts"] = {
      {"result",
       {{"content", Json::array({{{"type", "text"}, {"text", "ошибка на узле " + std::string(kFreshHost)}}})},
        {"structuredContent",
         {{"hosts", Json::array({kFreshHost})}, {"text", "узел " + std::string(kFreshHost) + " упал"}}},
        {"isError", true}}}};
  const Json login_fields = {{"note", masked_as("freetext")}, {"who", masked_as("none")}};
  tools.push_back(listed_tool("fails_naming_login", Json::object(), login_fields));
  replies["fails_naming_login"] = {
      {"result",
       {{"content", Json::array({{{"type", "text"}, {"text", std::string(kLoginUrl)}}})},
        {"structuredContent", {{"who", kLogin}}},
        {"isError", true}}}};
  tools.push_back(listed_tool("fine_naming_login", Json::object(), login_fields));
  replies["fine_naming_login"] = {{"structured", {{"note", kLoginUrl}, {"who", kLogin}}}};
  tools.push_back(listed_tool("error_naming_login", Json::object(), login_fields));
  replies["error_naming_login"] = {
      {"error",
       {{"code", -32000}, {"message", kLoginUrl}, {"data", {{"human_message", "нет входа для " + std::string(kLogin)}}}}}};
  add_roads(tools, replies, "names", kNames, false);
  add_roads(tools, replies, "echo", std::string(kHost) + " получил «{arg:text}»; узел " + std::string(kHost) + " ждёт",
            true);
  // The same words also in a success's field of no masking category.
  add_roads(tools, replies, "full_names", full_names("srv-1c", "SRV-1C"), false);
  for (Json& tool : tools) {
    if (tool["name"] == "full_names_fine") tool["outputSchema"]["properties"]["plain"] = {{"type", "string"}};
  }
  replies["full_names_fine"]["structured"]["plain"] = full_names("srv-1c", "SRV-1C");
  tools.push_back(listed_tool("names_the_host", Json::object(), {{"host", masked_as("pii.hostname")}}));
  replies["names_the_host"] = {{"structured", {{"host", "srv-1c"}}}};
  return script;
}

// The text a server's own words reach the service in, on whichever road.
std::string said_text(const Json& answer) {
  if (answer.value("type", "") == "tool_result") return answer["payload"]["result"].value("note", "");
  return answer["payload"].value("human_message", "");
}

std::size_t occurrences(std::string_view text, std::string_view of) {
  std::size_t count = 0;
  for (auto at = text.find(of); at != std::string_view::npos; at = text.find(of, at + of.size())) ++count;
  return count;
}

std::string plain_pseudonym(std::string_view prefix, std::string_view value) {
  return std::string(prefix) + "_" + qel_base::sha256::hex_digest(value).substr(0, 8);
}

class MaskingProgramTest : public ProgramFixture {
 protected:
  void SetUp() override {
    ProgramFixture::SetUp();
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    fs::create_symlink(qel_fakes::mcp_server::program_path(), tools / "python3");
    const char* path = std::getenv("PATH");
    path_ = tools.string() + ":" + (path ? path : "");
  }

  void start(const std::vector<std::string>& people = {std::string(kUser)}, const Json& more = Json::object()) {
    start_with(rac_script(people), more);
  }

  void expect_masks_within_memory(std::size_t hosts, bool echoed);

  void start_with(const Json& rac, const Json& more = Json::object()) {
    // A file: the script of many people is larger than one environment value.
    const fs::path script = root_ / "rac_script.json";
    std::ofstream(script) << rac.dump();
    // At ".../ws/session": the contributions service is found beside it.
    const std::string session_url = service_.url() + "/session";
    auto spawned = process::Child::spawn(
        options({"--test-bridge", "--session-url=" + session_url}, {{"PATH", path_}, {"QEL_FAKE_MCP_SCRIPT", script.string()}}));
    ASSERT_TRUE(spawned);
    program_.emplace(std::move(*spawned));
    const auto at = bridge_address(*program_);
    ASSERT_TRUE(at) << "no bridge address line";
    ASSERT_TRUE(wait_for_log("main window answered", ++starts_));
    link_.emplace(*at);
    link_->request("qel/api_key.set", Json{{"api_key", "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe"}});
    Json extra{{"techlog_dir", (root_ / "techlog").string()}};
    extra.update(more);
    link_->invoke("profile_set", Json{{"patch",
                                       {{"tenant_id", "default"},
                                        {"ws_endpoint", session_url},
                                        {"api_key_alias", "com.qel.default.api-key::primary"},
                                        {"extra", std::move(extra)}}}});
    link_->invoke("profile_commit", Json::object());
    link_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
    ASSERT_TRUE(service_.wait_for_request(connection_));
    ASSERT_TRUE(service_.wait_for_frames(connection_, 1));
  }

  void stop() {
    link_.reset();
    if (program_) {
      program_->kill();
      program_->wait();
      program_.reset();
    }
    ++connection_;
  }

  void TearDown() override {
    stop();
    ProgramFixture::TearDown();
  }

  // The trace id of the session_start the window sends for the infobase.
  std::string request_start(const std::string& infobase_id) {
    const std::size_t seen = service_.frames(connection_).size();
    const std::size_t seen_texts = service_.texts(connection_).size();
    const Json started = link_->request("qel/session.start", Json{{"skill_id", "diag"}, {"infobase_id", infobase_id}});
    EXPECT_TRUE(started.is_object()) << started.dump();
    for (std::size_t wanted = seen + 1; service_.wait_for_frames(connection_, wanted); ++wanted) {
      const auto texts = service_.texts(connection_);
      for (std::size_t i = seen_texts; i < texts.size(); ++i) {
        const Json frame = Json::parse(texts[i], nullptr, false);
        if (frame.is_object() && frame.value("type", "") == "session_start") return frame.value("trace_id", "");
      }
    }
    ADD_FAILURE() << "no session_start";
    return "";
  }

  // The service takes the start up as the session of that id.
  void answer_start(const std::string& trace_id, const std::string& session_id) {
    const Json envelope{{"msg_id", random_uuid()},  {"type", "session_started"}, {"session_id", session_id},
                        {"trace_id", trace_id},     {"in_reply_to", nullptr},    {"ts", envelope_time()},
                        {"payload", {{"skill_id", "diag"}}}};
    EXPECT_TRUE(service_.send_text(connection_, envelope.dump()));
  }

  // A conversation on the infobase, as the window starts it and the service
  // takes it up: its session id.
  std::string start_conversation(const std::string& infobase_id) {
    const std::string session_id = random_uuid();
    answer_start(request_start(infobase_id), session_id);
    link_->event("qel://session/session-started");
    return session_id;
  }

  // The service's call and the envelope that answers it; a call that asks
  // the window first is confirmed there when `consent` is set.
  Json call(const std::string& mcp_id, const std::string& tool, const Json& args, const Json& session_id = nullptr,
            bool consent = false) {
    const Json envelope = tool_call_envelope("c-" + std::to_string(++calls_), mcp_id, tool, args, session_id);
    return answer_to(service_, connection_, envelope, [&] {
      if (consent) link_->consent(link_->event("qel://confirmation_request"), true);
    });
  }

  std::int64_t mapping_rows() {
    return link_->request("qel/mapping.list", Json{{"limit", 1}}).value("total", std::int64_t{-1});
  }

  // A line of the program's /proc status, in KiB.
  std::int64_t memory_kib(std::string_view name) const {
    std::ifstream status("/proc/" + std::to_string(program_->id()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(std::string(name) + ":")) return std::stoll(line.substr(name.size() + 1));
    }
    ADD_FAILURE() << "no " << name;
    return -1;
  }

  // The words of `full_names` on every road, in a conversation bound to
  // the infobase and in none, read with `host` (found in the first answer
  // when empty) for srv-1c.
  void expect_full_names(std::string host) {
    const std::pair<const char*, const char*> reads[] = {
        {"full_names_fine", "note"}, {"full_names_fine", "plain"}, {"full_names_failed", nullptr}, {"full_names_error", nullptr}};
    for (const Json& session : {Json(nullptr), Json(start_conversation("ib-7"))}) {
      for (const auto& [tool, member] : reads) {
        SCOPED_TRACE(std::string(tool) + (member != nullptr ? std::string(" ") + member : "") +
                     (session.is_null() ? ", no conversation" : ", a bound conversation"));
        const Json answer = call("1c-rac", tool, Json::object(), session);
        const std::string text = member != nullptr ? answer["payload"]["result"].value(member, "") : said_text(answer);
        if (host.empty() && text.find("host_") != std::string::npos) host = text.substr(text.find("host_"), 13);
        EXPECT_EQ(text, full_names(host, host)) << answer.dump();
      }
    }
  }

  // The first row `who` hands back.
  Json first_row() {
    const Json answer = call("1c-rac", "who", Json{{"cluster", "main"}});
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
    return answer["payload"]["result"]["rows"][0];
  }

  qel_fakes::FakeAssistant service_;
  qel_fakes::HttpSink sink_;  // the contributions service, behind the assistant's port
  std::string path_;
  std::optional<process::Child> program_;
  std::optional<ShellLink> link_;
  std::size_t starts_ = 0;
  std::size_t connection_ = 0;
  int calls_ = 0;
};

// One result of 100,000 people (16 MB, under the 16 MiB a result may have)
// fills the mapping with as many pairs; the knowledge base and sharing go on
// working over it (a page written through one of the pseudonyms holds it in
// place), the preview tests no guess the service writes (of names the result
// held, nothing comes back masked nor counted), and the window's list of
// masking events stays small however many pseudonyms the results used.
TEST_F(MaskingProgramTest, AHundredThousandPairsLeaveTheKnowledgeBaseWorkingAndTheEventsSmall) {
  constexpr std::size_t kPeople = 100'000;
  std::vector<std::string> people;
  for (std::size_t i = 0; i < kPeople; ++i) people.push_back(fmt::format("Сотрудник{:06} Тестов", i));
  service_.forward_http(sink_.port());
  ASSERT_NO_FATAL_FAILURE(start(people));
  ASSERT_TRUE(link_->request("qel/wiki.sync.set", Json{{"enabled", true}}).value("enabled", false));
  const Json hello = Json::parse(service_.texts(connection_).at(0), nullptr, false);
  ASSERT_TRUE(service_.send_text(connection_, welcome_for(hello).dump()));

  const Json answer = call("1c-rac", "who", Json{{"cluster", "main"}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 400);
  ASSERT_EQ(answer["payload"]["result"]["rows"].size(), kPeople);
  EXPECT_GE(mapping_rows(), static_cast<std::int64_t>(kPeople));

  const Json events = link_->request("qel/mapping.events_recent", Json::object());
  EXPECT_LT(events.dump().size(), std::size_t{1} << 20);
  std::size_t results = 0;
  for (const Json& event : events["events"]) {
    if (event.value("envelope_type", "") != "tool_result_remote") continue;
    ++results;
    EXPECT_EQ(event["pseudonyms_used"].size(), 1000u);
    EXPECT_GE(event.value("pseudonyms_omitted", std::size_t{0}), kPeople - 1000);
  }
  EXPECT_EQ(results, 1u);

  const std::string known_as = answer["payload"]["result"]["rows"][7]["user"].get<std::string>();
  ASSERT_TRUE(known_as.starts_with("user_")) << known_as;
  const Json content{{"title", "Блокировки"}, {"body_compiled", known_as + " ждал блокировку."},
                     {"concept_id", "locks"}, {"layer", "approach"}};
  const Json written = call("1d-evid", "wiki.write",
                            Json{{"action", "create"}, {"page_id", "locks"}, {"content", content},
                                 {"significance", "low"}, {"confidence", "high"}},
                            nullptr, true);
  ASSERT_EQ(written.value("type", ""), "tool_result") << written.dump();
  for (const auto& [tool, args] : std::vector<std::pair<std::string, Json>>{
           {"wiki.read", Json{{"page_id", "locks"}}}, {"wiki.search", Json{{"query", "блокировку"}}}}) {
    const Json answered = call("1d-evid", tool, args);
    EXPECT_EQ(answered.value("type", ""), "tool_result") << tool << ": " << answered.dump();
    EXPECT_EQ(answered.dump().find("Сотрудник000007"), std::string::npos) << answered.dump();
    EXPECT_NE(answered.dump().find(known_as + " ждал блокировку"), std::string::npos) << answered.dump();
  }

  std::string guesses;
  for (std::size_t i = 0; i < 5'102; ++i) guesses += fmt::format("Сотрудник{:06} Тестов; ", i * 97 % 200'000);
  const Json previewed = call("1d-evid", "wiki.deep_anonymize_preview", Json{{"runbook_text", guesses}});
  ASSERT_EQ(previewed.value("type", ""), "tool_result") << previewed.dump().substr(0, 400);
  EXPECT_EQ(previewed["payload"]["result"]["staged_text"], guesses);
  EXPECT_EQ(previewed["payload"]["result"]["stats"]["pseudonyms_replaced"], Json::object());

  // The page goes out as the service reads it, the pseudonym as the label of its kind.
  ASSERT_TRUE(sink_.wait_for_requests(1, std::chrono::seconds(90))) << log_text();
  const Json shared = Json::parse(sink_.requests().at(0).body, nullptr, false);
  const std::string sent = shared.value("content_anonymized", "");
  EXPECT_NE(sent.find("ждал блокировку"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("Сотрудник000007"), std::string::npos) << sent;
  EXPECT_EQ(sent.find(known_as), std::string::npos) << sent;
}

// Nobody can compute a pseudonym from a guess, and the installation keeps
// each one through a restart and a reset of the mapping.
TEST_F(MaskingProgramTest, PseudonymsCannotBeComputedAndStayAcrossARestartAndAReset) {
  start();
  const Json first = first_row();
  EXPECT_TRUE(first["user"].get<std::string>().starts_with("user_")) << first.dump();
  EXPECT_NE(first["user"], plain_pseudonym("user", kUser));
  EXPECT_NE(first["host"], plain_pseudonym("host", kHost));
  EXPECT_NE(first["ip"], plain_pseudonym("ip", kAddress));

  stop();
  start();
  EXPECT_EQ(first_row(), first);
  const Json reset = link_->request("qel/mapping.reset", Json{{"confirm", true}});
  EXPECT_TRUE(reset.is_object()) << reset.dump();
  EXPECT_EQ(first_row(), first);
}

// Guesses in `_meta`, the tool never reading them, confirm none: the three
// names that are there come back as pseudonyms. (Twenty thousand of them are
// past the budget of a call's clear text, and never sent to the tool.)
TEST_F(MaskingProgramTest, NamesInMetaComeBackOnlyAsPseudonyms) {
  const std::vector<std::string> people = {std::string(kUser), "Кузнецов Олег", "Кассир Смирнов"};
  start(people);
  Json guesses = Json::array();
  for (int i = 0; i < 40; ++i) guesses.push_back(fmt::format("Пользователь {}", i));
  for (const std::string& person : people) guesses.push_back(person);
  const Json answer = call("1c-rac", "who", Json{{"cluster", "main"}, {"_meta", {{"names", guesses}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 2000);
  const Json& rows = answer["payload"]["result"]["rows"];
  ASSERT_EQ(rows.size(), people.size());
  for (const Json& row : rows) EXPECT_TRUE(row["user"].get<std::string>().starts_with("user_")) << row.dump();
  const std::string sent = answer.dump(-1, ' ', false);
  for (const std::string& person : people) EXPECT_EQ(sent.find(person), std::string::npos) << person;
}

// The path comes back as its pseudonym from the technological-log server's
// XML (where its apostrophe and ampersand are escaped), and from every
// escaped form other servers write.
TEST_F(MaskingProgramTest, AnEscapedEchoOfAPathComesBackAsItsPseudonym) {
  start();
  const std::string path = first_row()["file"].get<std::string>();
  ASSERT_TRUE(path.starts_with("path_")) << path;

  const Json suggested = call("1c-techlog", "suggest_logcfg", Json{{"scenario", "exception_hunt"}, {"platform_version", "8.3.25"}, {"log_location", path}});
  ASSERT_EQ(suggested.value("type", ""), "tool_result") << suggested.dump();
  const std::string xml = suggested["payload"]["result"].dump();
  EXPECT_NE(xml.find("location=\\\"" + path + "\\\""), std::string::npos) << xml;
  EXPECT_EQ(xml.find("brien"), std::string::npos) << xml;
  EXPECT_EQ(xml.find("os_user_"), std::string::npos) << xml;

  const Json echoed = call("1c-rac", "echo_forms", Json{{"path", path}});
  ASSERT_EQ(echoed.value("type", ""), "tool_result") << echoed.dump();
  const Json& texts = echoed["payload"]["result"]["texts"];
  ASSERT_EQ(texts.size(), 9u) << echoed.dump();
  for (const Json& text : texts) {
    const std::string& got = text.get_ref<const std::string&>();
    EXPECT_NE(got.find(path), std::string::npos) << got;
    EXPECT_EQ(got.find("brien"), std::string::npos) << got;
    EXPECT_EQ(got.find("os_user_"), std::string::npos) << got;
  }
}

// The infobase's id joins the profile's values in one pass: the log folder
// it names is hidden whole, not cut around a pseudonym of the id.
TEST_F(MaskingProgramTest, ABoundConversationsMissingLogFolderComesBackAsOnePathPseudonym) {
  const std::string folder = "/srv/onec/logs/zup/1Cv8Log";
  start({std::string(kUser)},
        Json{{"infobases", Json::array({{{"id", "zup"}, {"name", "ЗУП"}, {"eventlog_path", folder}}})}});
  const std::string session_id = start_conversation("zup");
  const Json answer = call("1c-eventlog", "search_events", Json{{"limit", 5}}, session_id);
  ASSERT_EQ(answer.value("type", ""), "tool_error") << answer.dump();
  const std::string text = answer["payload"].value("human_message", "");
  const std::string prefix = "eventlog_path не существует: path_";
  const auto at = text.find(prefix);
  ASSERT_NE(at, std::string::npos) << text;
  const std::string rest = text.substr(at + prefix.size());
  EXPECT_TRUE(rest.size() == 8 || (rest.size() > 8 && rest[8] != '/')) << text;
  for (const std::string_view planted : {std::string_view("/srv/onec"), std::string_view("zup"), std::string_view("1Cv8Log")}) {
    EXPECT_EQ(answer.dump().find(planted), std::string::npos) << planted << " in " << text;
  }
}

// Memory figures of ten and twelve digits, a Unix time named as one and a
// byte count in what both log servers read (a techlog event's Descr, an
// event-log comment) reach the service whole, though their check digits
// hold; the taxpayer numbers beside them are hidden, a counter of the same
// digits as the byte count too.
TEST_F(MaskingProgramTest, MemoryFiguresInBothLogsAreNoTaxpayerNumbers) {
  const std::string figures = "Memory=2147483648, MemoryPeak=4294967296, Total=107374182400, ts=1798617718";
  const std::string numbers = "контрагент 7707083893, физлицо 500100732259, счётчик 2147483657, объём 2147483657 байт";
  const fs::path techlog = root_ / "techlog";
  fs::create_directories(techlog / "rphost_1234");
  std::ofstream(techlog / "rphost_1234" / "24052113.log", std::ios::binary)
      << "00:01.000001-1000,EXCP,1,process=rphost,Descr='" << figures << "; " << numbers << "'\n";
  const fs::path index = root_ / "index" / "techlog.duckdb";
  fs::create_directories(index.parent_path());
  {
    auto server = process::Child::spawn({.program = qel_platform::testing::built_program("QEL_TECHLOG_BINARY"),
                                         .set_environment = {{"QEL_MCP_WORKLOAD", "background"}},
                                         .stderr_mode = process::Stdio::Null});
    ASSERT_TRUE(server);
    int id = 0;
    const auto ask = [&](const std::string& method, const Json& params) {
      const Json request{{"jsonrpc", "2.0"}, {"id", ++id}, {"method", method}, {"params", params}};
      EXPECT_TRUE(server->write_stdin(request.dump() + "\n"));
      for (;;) {
        auto reply = server->read_stdout_line();
        if (!reply || !*reply) return Json();
        Json message = Json::parse(**reply, nullptr, false);
        if (message.is_object() && message.value("id", -1) == id) return message;
      }
    };
    const Json config{{"mcp_id", "1c-techlog"}, {"version", "0.1"}, {"techlog_dir", techlog.string()},
                      {"index_db_path", index.string()}};
    ask("initialize", {{"protocolVersion", "2024-11-05"}, {"_meta", {{"qel_config", config}}}});
    const Json job = ask("tools/call", {{"name", "index_techlog"}, {"arguments", {{"max_read_bytes", 1'000'000}}}});
    const Json job_id = job["result"]["structuredContent"]["job_id"];
    std::string state = "pending";
    while (state == "pending" || state == "running") state = ask("qel/job_status", {{"job_id", job_id}})["result"].value("state", "");
    ASSERT_EQ(state, "done");
    server->close_stdin();
    server->wait();
  }
  const fs::path eventlog = root_ / "zup" / "1Cv8Log";
  fs::create_directories(eventlog);
  std::ofstream(eventlog / "1Cv8.lgf", std::ios::binary)
      << "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n"
         "{1,3f2504e0-4f89-11d3-9a0c-0305e82c3301,\"Петров\",1},\r\n{2,\"Склад\",1},\r\n{3,\"1CV8C\",1},\r\n"
         "{4,\"_$Data$_.Update\",1},\r\n";
  std::ofstream(eventlog / "20240101000000.lgp", std::ios::binary)
      << "1CV8LOG(ver 2.0)\r\n3f2504e0-4f89-11d3-9a0c-0305e82c3301\r\n\r\n"
         "{20240101000100,N,\r\n{0,0},1,1,1,1,1,E,\"" << figures << "; " << numbers << "\",0,\r\n{\"U\"},\"\",0,0,0,1},\r\n";

  start({std::string(kUser)},
        Json{{"index_db_path", index.string()},
             {"infobases", Json::array({{{"id", "zup"}, {"name", "ЗУП"}, {"eventlog_path", eventlog.string()}}})}});
  const std::string session_id = start_conversation("zup");
  const Json techlog_answer = call("1c-techlog", "search_events", Json{{"limit", 5}}, session_id);
  ASSERT_EQ(techlog_answer.value("type", ""), "tool_result") << techlog_answer.dump();
  const Json eventlog_answer = call("1c-eventlog", "search_events", Json{{"limit", 5}}, session_id);
  ASSERT_EQ(eventlog_answer.value("type", ""), "tool_result") << eventlog_answer.dump();
  const Json& techlog_events = techlog_answer["payload"]["result"]["events"];
  const Json& eventlog_events = eventlog_answer["payload"]["result"]["events"];
  ASSERT_EQ(techlog_events.size(), 1u) << techlog_answer.dump();
  ASSERT_EQ(eventlog_events.size(), 1u) << eventlog_answer.dump();
  for (const std::string& text : {techlog_events[0].value("descr", ""), eventlog_events[0].value("comment", "")}) {
    EXPECT_TRUE(text.starts_with(figures + "; контрагент inn_")) << text;
    EXPECT_NE(text.find(", физлицо inn_"), std::string::npos) << text;
    EXPECT_NE(text.find(", счётчик inn_"), std::string::npos) << text;
    EXPECT_TRUE(text.ends_with(", объём 2147483657 байт")) << text;
    EXPECT_EQ(text.find("7707083893"), std::string::npos) << text;
    EXPECT_EQ(text.find("500100732259"), std::string::npos) << text;
  }
}

// A host no call has shown, named by a failure in its text and in its
// structured content, reaches the service as one pseudonym in both parts.
TEST_F(MaskingProgramTest, AFailuresTextKnowsTheHostsItsStructuredContentFirstNames) {
  start_with(own_words_script());
  const Json answer = call("1c-rac", "fails_naming_hosts", Json::object());
  ASSERT_EQ(answer.value("type", ""), "tool_error") << answer.dump();
  const std::string text = answer["payload"].value("human_message", "");
  EXPECT_EQ(answer.dump().find("freshe"), std::string::npos) << text;
  const std::set<std::string> pseudonyms = pseudonyms_in(text);
  ASSERT_EQ(pseudonyms.size(), 1u) << text;
  const std::string& host = *pseudonyms.begin();
  EXPECT_TRUE(host.starts_with("host_")) << text;
  const std::size_t line = text.find('\n');
  ASSERT_NE(line, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, line), "ошибка на узле " + host);
  EXPECT_EQ(Json::parse(text.substr(line + 1), nullptr, false),
            (Json{{"hosts", Json::array({host})}, {"text", "узел " + host + " упал"}}));
}

// A login the words of an answer hide behind a pseudonym, in a URL of a
// failure's text, a result's free text or a JSON-RPC error's message, is
// that pseudonym in the other fields of the same answer, which no rule
// masks, and raw nowhere. (The service reads a JSON-RPC error by its data.)
TEST_F(MaskingProgramTest, ALoginTheAnswersWordsHideIsHiddenInItsOtherFieldsToo) {
  start_with(own_words_script());
  const std::pair<const char*, std::size_t> roads[] = {
      {"fails_naming_login", 2}, {"fine_naming_login", 2}, {"error_naming_login", 1}};
  for (const auto& [tool, times] : roads) {
    SCOPED_TRACE(tool);
    const Json answer = call("1c-rac", tool, Json::object());
    const bool failed = answer.value("type", "") == "tool_error";
    const std::string text = failed ? answer["payload"].value("human_message", "") : answer["payload"]["result"].dump();
    EXPECT_EQ(answer.dump().find(kLogin), std::string::npos) << text;
    const std::set<std::string> pseudonyms = pseudonyms_in(text);
    ASSERT_EQ(pseudonyms.size(), 1u) << text;
    const std::string& user = *pseudonyms.begin();
    EXPECT_TRUE(user.starts_with("user_")) << text;
    EXPECT_EQ(occurrences(text, user), times) << text;
  }
}

// The logins of `glued_logins_script`, each first met by its own road, and
// the profile's own.
struct FirstMeeting {
  const char* tool;  // none: the profile's `onec_user`
  const char* login;
};
const FirstMeeting kFirstMeetings[] = {{"first_url", "petrov"},       {"first_onec", "smirnov"},
                                       {"first_quoted", "kuznetsov"}, {"first_users", "popov"},
                                       {"first_failed", "volkov"},    {"first_error", "lebedev"},
                                       {nullptr, "buh"}};

// Every login glued to its switch and after it with a blank, a line a
// login, each name written as `as` names it (the real value when it names
// none); the line opens with the login alone, where it stood whole before.
// `/N` and `--user=` only `with_password_forms`: on the failure roads the
// password forms' own rule writes what follows them.
std::string glued_text(const std::map<std::string, std::string>& as, bool with_password_forms) {
  std::string text;
  for (const FirstMeeting& first : kFirstMeetings) {
    const auto named = as.find(first.login);
    const std::string l = named != as.end() ? named->second : first.login;
    text += fmt::format("вход {0}: psql -U{0} erp; mariadb -u{0} -e 'SELECT 1'; runas /U{0} cmd; ssh -l{0} srv; "
                        "psql -U {0}; pg_dump --username {0}",
                        l);
    text += with_password_forms ? fmt::format("; 1cv8 DESIGNER /N{0}; pg_dump --user={0}\n", l) : "\n";
  }
  return text;
}

// `first_*` name one login each, as kFirstMeetings says; `glued_fine` says
// the glued text in a success's free text, in fields of no category (alone,
// in a list and in a nested list), `glued_failed` in an answer marked
// isError and on the error stream, `glued_error` in a JSON-RPC error.
Json glued_logins_script() {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  const Json note = {{"note", masked_as("freetext")}};
  const auto first = [&](const char* tool, const Json& fields, const Json& reply) {
    tools.push_back(listed_tool(tool, Json::object(), fields));
    replies[tool] = reply;
  };
  first("first_url", note, {{"structured", {{"note", "нет входа: postgresql://petrov:Qw-9x!@db-main.corp.local/erp"}}}});
  first("first_onec", note, {{"structured", {{"note", "1cv8 DESIGNER /N smirnov /DisableStartupMessages"}}}});
  first("first_quoted", note, {{"structured", {{"note", "1cv8 DESIGNER /N \"kuznetsov\" /DisableStartupMessages"}}}});
  first("first_users", {{"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}}},
        {{"structured", {{"users", {"popov"}}}}});
  first("first_failed", note, {{"tool_error", "1cv8 DESIGNER /N volkov /DisableStartupMessages: нет доступа"}});
  first("first_error", note,
        {{"error", {{"code", -32000}, {"message", "1cv8 DESIGNER /N lebedev /DisableStartupMessages: нет доступа"}}}});
  const std::string text = glued_text({}, true);
  const std::string failed = glued_text({}, false);
  const Json plain = {{"type", "string"}};
  const Json list = {{"type", "array"}, {"items", plain}};
  const Json nested = {{"type", "array"}, {"items", list}};
  first("glued_fine", {{"text", masked_as("freetext")}, {"note", plain}, {"notes", list}, {"nested", nested}},
        {{"structured", {{"text", text}, {"note", text}, {"notes", {text, text}}, {"nested", {{text}}}}}});
  Json lines = Json::array();
  for (std::size_t at = 0, end; (end = failed.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back({{"stderr", "ERROR: " + failed.substr(at, end - at)}});
  }
  first("glued_failed", note, {{"tool_error", failed}, {"before", lines}});
  first("glued_error", note,
        {{"error", {{"code", -32000}, {"message", failed}, {"data", {{"human_message", failed}}}}}});
  return script;
}

// What the glued text became on each road and field of one answer, and
// whether the road's text has the password forms.
std::vector<std::tuple<std::string, std::string, bool>> glued_texts(const std::function<Json(const char*)>& call) {
  std::vector<std::tuple<std::string, std::string, bool>> out;
  const Json fine = call("glued_fine");
  const Json& result = fine["payload"]["result"];
  out.emplace_back("free text", result.value("text", ""), true);
  out.emplace_back("a field of no category", result.value("note", ""), true);
  for (const Json& item : result.value("notes", Json::array())) {
    out.emplace_back("a list of no category", item.get<std::string>(), true);
  }
  out.emplace_back("a nested list", result.value("nested", Json::array({{""}}))[0][0].get<std::string>(), true);
  for (const char* tool : {"glued_failed", "glued_error"}) out.emplace_back(tool, said_text(call(tool)), false);
  return out;
}

// A login hidden once, by a URL, "/N", "/N \"…\"", a users field, an
// isError text or a JSON-RPC error, and the profile's own, is its one
// pseudonym after every login switch, glued or with a blank, in every field
// and on every road: in later answers, in a second conversation, after a
// restart, and on the error stream's way to the daily file.
TEST_F(MaskingProgramTest, AKnownLoginGluedToItsSwitchIsItsPseudonymEverywhere) {
  const Json profile{{"onec_user", "buh"}, {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}};
  start_with(glued_logins_script(), profile);
  std::map<std::string, std::string> pseudonyms;
  const Json first_session = start_conversation("ib-7");
  for (const FirstMeeting& first : kFirstMeetings) {
    if (first.tool == nullptr) continue;
    SCOPED_TRACE(first.tool);
    const std::string sent = call("1c-rac", first.tool, Json::object(), first_session).dump();
    EXPECT_EQ(sent.find(first.login), std::string::npos) << sent;
    const std::set<std::string> found = pseudonyms_in(sent);
    ASSERT_EQ(found.size(), 1u) << sent;
    pseudonyms[first.login] = *found.begin();
  }
  // The profile's login is known by the pseudonym it stands whole as.
  const Json fine = call("1c-rac", "glued_fine", Json::object(), first_session);
  const std::string said = fine["payload"]["result"].value("note", "");
  constexpr std::string_view kOpening = "\nвход ";
  const std::size_t line = said.rfind(kOpening);  // the last line is the profile's login's
  ASSERT_NE(line, std::string::npos) << said;
  const std::size_t from = line + kOpening.size();
  const std::string profile_login = said.substr(from, said.find(':', from) - from);
  EXPECT_TRUE(profile_login.starts_with("user_")) << said;
  pseudonyms["buh"] = profile_login;

  const auto check = [&](const Json& session) {
    const auto call_tool = [&](const char* tool) { return call("1c-rac", tool, Json::object(), session); };
    for (const auto& [where, text, password_forms] : glued_texts(call_tool)) {
      EXPECT_EQ(text, glued_text(pseudonyms, password_forms)) << where;
    }
  };
  {
    SCOPED_TRACE("the conversation of the first meetings");
    check(first_session);
  }
  {
    SCOPED_TRACE("a second conversation");
    check(start_conversation("ib-7"));
  }
  // The error stream's lines reach the daily file with the pseudonyms the
  // service got, for the login a URL hid and the profile's.
  for (const char* login : {"petrov", "buh"}) {
    SCOPED_TRACE(login);
    EXPECT_TRUE(wait_for_log("ERROR: вход " + pseudonyms[login] + ": psql -U" + pseudonyms[login] + " erp; mariadb -u" +
                             pseudonyms[login]));
    const std::string logged = log_text();
    for (const char* glued : {"-U", "-u", "/U", "-l"}) {
      EXPECT_EQ(logged.find(glued + std::string(login) + " "), std::string::npos) << glued << login;
    }
  }
  stop();
  start_with(glued_logins_script(), profile);
  {
    SCOPED_TRACE("after a restart");
    check(start_conversation("ib-7"));
  }
}

// `builtin_*` name built-in accounts as the first logins of a URL, "/N",
// "/N \"…\"" and a users field, and `builtin_words_*` (see add_roads) the
// words that spell them.
constexpr std::string_view kBuiltinWords =
    "/var/lib/postgres/data; postgres[1234]: LOG:  checkpoint starting; docker run -e POSTGRES_DB=erp postgres:16; "
    "the admin passed; test_3; Администратор вошёл; psql -Upostgres; mysql -uroot; ssh root@db";

Json builtin_accounts_script() {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  tools.push_back(listed_tool("builtin_logins", Json::object(),
                              {{"note", masked_as("freetext")},
                               {"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}}}));
  replies["builtin_logins"] = {
      {"structured",
       {{"note", "нет входа: postgresql://postgres:Pg-Secret-71@db.corp.local/erp; /N admin; /N \"test\"; /N Администратор"},
        {"users", {"Администратор", "root", "sa"}}}}};
  add_roads(tools, replies, "builtin_words", kBuiltinWords, false);
  return script;
}

// Built-in account names are no real values: met as an answer's logins, or
// as the profile's database user and cluster administrator, they are no
// pair of the mapping, and every word that spells them comes back as
// written on every road, bound or not; the URL's password stays hidden.
TEST_F(MaskingProgramTest, BuiltInAccountNamesAreNoRealValues) {
  start_with(builtin_accounts_script(),
             Json{{"db_user_alias", "postgres"},
                  {"cluster_admin_user", "admin"},
                  {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}});
  const Json logins = call("1c-rac", "builtin_logins", Json::object());
  EXPECT_EQ(logins["payload"]["result"],
            (Json{{"note", "нет входа: postgresql://postgres:[скрыто: секрет]@db.corp.local/erp; /N admin; /N \"test\"; "
                           "/N Администратор"},
                  {"users", {"Администратор", "root", "sa"}}}));
  for (const Json& session : {Json(nullptr), Json(start_conversation("ib-7"))}) {
    for (const char* tool : {"builtin_words_fine", "builtin_words_failed", "builtin_words_error"}) {
      SCOPED_TRACE(std::string(tool) + (session.is_null() ? ", no conversation" : ", a bound conversation"));
      EXPECT_EQ(said_text(call("1c-rac", tool, Json::object(), session)), kBuiltinWords);
    }
  }
}

// The profile's infobase name in any letter case and its database name
// come back as one pseudonym each, the same on every road, whether or not
// the conversation is bound to the infobase.
TEST_F(MaskingProgramTest, TheProfilesNamesAreMaskedAlikeOnEveryRoadInAnyConversation) {
  start_with(own_words_script(),
             Json{{"cluster_address", "srv-1c"},
                  {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}, {"db_name", "buh"}}})}});
  std::set<std::set<std::string>> seen;
  const auto each_road = [&](const Json& session_id) {
    for (const char* tool : {"names_fine", "names_failed", "names_error"}) {
      SCOPED_TRACE(tool);
      const std::string text = said_text(call("1c-rac", tool, Json::object(), session_id));
      for (const std::string_view real : {"Бухгалтерия", "БУХГАЛТЕРИЯ", "buh"}) {
        EXPECT_EQ(text.find(real), std::string::npos) << real << " in " << text;
      }
      EXPECT_NE(text.find("недоступна"), std::string::npos) << text;
      seen.insert(pseudonyms_in(text));
    }
  };
  {
    SCOPED_TRACE("no conversation");
    each_road(nullptr);
  }
  {
    SCOPED_TRACE("a conversation bound to the infobase");
    each_road(start_conversation("ib-7"));
  }
  ASSERT_EQ(seen.size(), 1u) << "the same pseudonyms on every road";
  EXPECT_EQ(seen.begin()->size(), 2u);
}

// About 600 characters the service writes, values of the mapping and of the
// profile among its guesses, come back as it wrote them wherever a server
// echoes them; the server's own words around the echo are masked.
TEST_F(MaskingProgramTest, TheServicesOwnTextEchoedByAServerComesBackAsItWroteIt) {
  start_with(own_words_script(),
             Json{{"cluster_address", "srv-1c"}, {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}});
  const std::string host = first_row()["host"].get<std::string>();
  ASSERT_TRUE(host.starts_with("host_")) << host;
  std::string text = fmt::format("{} srv-1c SRV-1C Бухгалтерия {}", kHost, kUser);
  for (int i = 0; qel_base::unicode::count_scalars(text) < 600; ++i) text += fmt::format(" guess-{}.corp.local", i);
  for (const char* tool : {"echo_fine", "echo_failed", "echo_error"}) {
    SCOPED_TRACE(tool);
    const std::string said = said_text(call("1c-rac", tool, Json{{"text", text}}));
    EXPECT_NE(said.find("получил «" + text + "»"), std::string::npos) << said;
    EXPECT_EQ(occurrences(said, kHost), 1u) << "the echo's alone: " << said;
    EXPECT_EQ(occurrences(said, host), 2u) << said;
  }
}

// Eight guesses, values of the mapping and of the profile among them, with
// an address, an e-mail or a URL's login beside them come back as the
// service wrote them wherever a server echoes them; the address, e-mail or
// login alone is masked by its own rule.
TEST_F(MaskingProgramTest, AnEchoBesideAnAddressComesBackAsTheServiceWroteIt) {
  start_with(own_words_script(),
             Json{{"cluster_address", "srv-1c"}, {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}});
  const std::string host = first_row()["host"].get<std::string>();
  ASSERT_TRUE(host.starts_with("host_")) << host;
  const std::string before = fmt::format("{}|srv-1c|Бухгалтерия|{}|Робот обмена|", kHost, kUser);
  const std::string after = "|Петров Пётр|guess-7.corp.local|SRV-1C";
  struct Neighbour {
    const char* what;
    const char* text;
    const char* raw;  // what of it must not come back
  };
  const Neighbour neighbours[] = {{"an address", "10.9.8.7", "10.9.8.7"},
                                  {"an e-mail", "o.petrova@corp.example", "o.petrova"},
                                  {"a URL's login", "pg://svc_ro:Qw-9x!@db-7.corp.local/erp", "svc_ro"}};
  for (const Neighbour& neighbour : neighbours) {
    for (const char* tool : {"echo_fine", "echo_failed", "echo_error"}) {
      SCOPED_TRACE(std::string(neighbour.what) + " on " + tool);
      const std::string said = said_text(call("1c-rac", tool, Json{{"text", before + neighbour.text + after}}));
      EXPECT_NE(said.find("получил «" + before), std::string::npos) << said;
      EXPECT_NE(said.find(after + "»"), std::string::npos) << said;
      EXPECT_EQ(said.find(neighbour.raw), std::string::npos) << said;
      EXPECT_EQ(occurrences(said, kHost), 1u) << "the echo's alone: " << said;
      EXPECT_EQ(occurrences(said, host), 2u) << said;
    }
  }
}

// A host known from the mapping, or only as the profile's cluster host,
// named by its full name (its domain after it, in any letter case, a
// trailing dot too) is its pseudonym followed by that domain on every road
// and field, bound or not; a longer name of its own stays as written.
TEST_F(MaskingProgramTest, AKnownHostsFullNameIsItsPseudonymFollowedByItsDomainOnEveryRoad) {
  start_with(own_words_script(), Json{{"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}});
  const Json named = call("1c-rac", "names_the_host", Json::object());
  const std::string host = named["payload"]["result"].value("host", "");
  ASSERT_TRUE(host.starts_with("host_")) << named.dump();
  expect_full_names(host);
}

TEST_F(MaskingProgramTest, TheProfilesClusterHostsFullNameIsItsPseudonymFollowedByItsDomainOnEveryRoad) {
  start_with(own_words_script(),
             Json{{"cluster_address", "srv-1c"}, {"infobases", Json::array({{{"id", "ib-7"}, {"name", "Бухгалтерия"}}})}});
  expect_full_names("");
}

Json addresses(int from, int count) {
  Json out = Json::array();
  for (int i = from; i < from + count; ++i) out.push_back(fmt::format("10.77.{}.{}", i / 200, i % 200 + 1));
  return out;
}

Json logcfg(Json more) {
  Json args{{"scenario", "exception_hunt"}, {"platform_version", "8.3.25"}};
  args.update(more);
  return args;
}

Json custom_events(Json names) { return logcfg({{"scenario", "custom"}, {"custom_events", std::move(names)}}); }

// Guesses written into a call come back echoed as keyed pseudonyms, to be
// compared with those the service was shown: a call may carry 16 values that
// the free-text rules find, a conversation 256, calls of no conversation
// 256 together, and a call past a bound never runs nor adds a row.
TEST_F(MaskingProgramTest, TheServicesOwnClearTextIsBoundedPerCallAndPerConversation) {
  start({std::string(kUser)}, Json{{"infobases", Json::array({{{"id", "zup"}, {"name", "ЗУП"}}})}});
  Json homes = Json::object();
  for (int i = 0; i < 20'000; ++i) homes[fmt::format("f{}", i)] = fmt::format(R"(C:\Users\guess{}\)", i);
  Json named = Json::object();
  for (const Json& address : addresses(0, 17)) named[address.get<std::string>()] = "x";
  std::string emails;
  for (int i = 0; emails.size() < (1u << 20); ++i) emails += fmt::format("guess{}@example.org ", i);
  struct Case {
    std::string what;
    Json args;
  };
  const std::vector<Case> refused = {
      {"home folders", logcfg({{"custom_filters", homes}})},
      {"addresses", custom_events(addresses(0, 17))},
      {"member names", logcfg({{"custom_filters", named}})},
      {"_meta", logcfg({{"_meta", {{"guesses", addresses(0, 17)}}}})},
      {"e-mails", logcfg({{"log_location", emails}})},
  };
  const std::int64_t rows = mapping_rows();
  for (const Case& c : refused) {
    const Json answer = call("1c-techlog", "suggest_logcfg", c.args);
    EXPECT_EQ(answer.value("type", ""), "tool_error") << c.what;
    EXPECT_EQ(answer["payload"].value("qel_code", ""), "QEL_E_INVALID_ARGS") << c.what;
    EXPECT_EQ(answer["payload"].value("human_message", ""), bridge::replies::kClearTextCallText) << c.what;
  }
  EXPECT_EQ(mapping_rows(), rows);

  const std::string conversation = start_conversation("zup");
  for (const Json& session : {Json(conversation), Json(nullptr)}) {
    for (int n = 0; n < 16; ++n) {
      // A made-up session id shares the budget of calls that name none.
      const Json named_session = session.is_null() && n % 2 == 1 ? Json(random_uuid()) : session;
      const Json answer = call("1c-techlog", "suggest_logcfg", custom_events(addresses(16 * n, 16)), named_session);
      ASSERT_EQ(answer.value("type", ""), "tool_result") << n << answer.dump().substr(0, 500);
    }
    // What the budget holds already counts once.
    const Json again = call("1c-techlog", "suggest_logcfg", custom_events(addresses(0, 16)), session);
    EXPECT_EQ(again.value("type", ""), "tool_result") << again.dump().substr(0, 500);
    const std::int64_t before = mapping_rows();
    const Json over = call("1c-techlog", "suggest_logcfg", custom_events(addresses(256, 1)), session);
    EXPECT_EQ(over["payload"].value("human_message", ""), bridge::replies::kClearTextConversationText) << over.dump();
    EXPECT_EQ(mapping_rows(), before);
  }
}

Json words(int from, int count) {
  Json out = Json::array();
  for (int i = from; i < from + count; ++i) out.push_back(fmt::format("Слово{}", i));
  return out;
}

// A value restored from its pseudonym is remasked wherever the echo holds
// it, so each word written beside it is a guess tested against it: a call
// that carries one may carry 32 distinct clear words (the tool's own member
// names and enum values are none; "8.3.25" is three), a conversation 256,
// and a call past a bound never runs nor adds a row, whatever its words are.
TEST_F(MaskingProgramTest, WordsBesideARestoredValueAreBoundedPerCallAndPerConversation) {
  const std::vector<std::string> people = {std::string(kUser), "Кузнецов Олег", "Администратор"};
  start(people, Json{{"infobases", Json::array({{{"id", "zup"}, {"name", "ЗУП"}}})}});
  const std::string user = first_row()["user"].get<std::string>();
  const auto beside = [&](Json more) {
    more.insert(more.begin(), user);
    return custom_events(std::move(more));
  };
  Json filters{{"f", user}};
  for (int i = 0; i < 20'000; ++i) filters[fmt::format("g{}", i)] = fmt::format("Гость{} Тестовый", i);
  for (std::size_t i = 0; i < people.size(); ++i) filters[fmt::format("p{}", i)] = people[i];
  struct Case {
    std::string what;
    Json args;
    std::string_view refusal;  // empty: the call runs
  };
  const std::vector<Case> cases = {
      {"20,000 guesses", logcfg({{"custom_filters", filters}}), bridge::replies::kClearWordsCallText},
      {"33 words", beside(words(0, 30)), bridge::replies::kClearWordsCallText},
      {"32 words", beside(words(0, 29)), ""},
  };
  for (const Case& c : cases) {
    const std::int64_t rows = mapping_rows();
    const Json answer = call("1c-techlog", "suggest_logcfg", c.args);
    const std::string sent = answer.dump(-1, ' ', false);
    EXPECT_EQ(sent.find(kUser), std::string::npos) << c.what;
    if (c.refusal.empty()) {
      EXPECT_EQ(answer.value("type", ""), "tool_result") << c.what << ": " << sent.substr(0, 500);
      EXPECT_NE(sent.find(user), std::string::npos) << c.what;
      continue;
    }
    EXPECT_EQ(answer["payload"].value("qel_code", ""), "QEL_E_INVALID_ARGS") << c.what;
    EXPECT_EQ(answer["payload"].value("human_message", ""), c.refusal) << c.what;
    EXPECT_EQ(mapping_rows(), rows) << c.what;
  }

  // 3 words and 29 new ones a call, then 21: the conversation holds 256.
  const std::string conversation = start_conversation("zup");
  for (int n = 0; n < 9; ++n) {
    const Json answer = call("1c-techlog", "suggest_logcfg", beside(words(29 * n, n < 8 ? 29 : 21)), conversation);
    ASSERT_EQ(answer.value("type", ""), "tool_result") << n << answer.dump().substr(0, 500);
  }
  const Json again = call("1c-techlog", "suggest_logcfg", beside(words(0, 29)), conversation);
  EXPECT_EQ(again.value("type", ""), "tool_result") << again.dump().substr(0, 500);
  const std::int64_t before = mapping_rows();
  const Json over = call("1c-techlog", "suggest_logcfg", beside(words(253, 1)), conversation);
  EXPECT_EQ(over["payload"].value("human_message", ""), bridge::replies::kClearWordsConversationText) << over.dump();
  EXPECT_EQ(mapping_rows(), before);
}

// The profile's host and user names are remasked in every answer wherever
// they stand, so any clear text a tool echoes tests guesses against them,
// pseudonym or none, word or glued run: a call whose answer is masked may
// carry 1,024 characters (code points) in the clear, a conversation 8,192
// however often a text repeats, calls of no conversation 8,192 together,
// and a call past a bound never runs nor adds a row. The tool's own member
// names and the moments its schema pins by format are no clear text.
TEST_F(MaskingProgramTest, TheClearTextOfEveryMaskedCallIsBoundedInCharacters) {
  start({std::string(kUser)}, Json{{"onec_user", "buh_ivanova"},
                                  {"os_hostname", "KASSA-12"},
                                  {"infobases", Json::array({{{"id", "zup"}, {"name", "ЗУП"}}})}});
  const std::string user = first_row()["user"].get<std::string>();  // "main": 4 characters of the shared budget
  ASSERT_TRUE(user.starts_with("user_")) << user;
  Json guesses = Json::array();
  for (int i = 0; i < 20'000; ++i) guesses.push_back(fmt::format("guess{}", i));
  guesses.push_back("buh_ivanova");
  guesses.push_back("KASSA-12");
  Json pairs = Json::array({user});
  for (const char* surname : {"Иванов", "Петров", "Сидоров", "Смирнов", "Кузнецов", "Попов", "Васильев", "Соколов",
                              "Михайлов", "Новиков", "Фёдоров", "Морозов", "Волков", "Алексеев", "Лебедев", "Семёнов"}) {
    for (const char* name : {"Иван", "Пётр", "Олег", "Павел", "Сергей", "Андрей", "Алексей", "Дмитрий", "Михаил",
                             "Николай", "Юрий", "Борис", "Глеб", "Егор", "Роман"}) {
      pairs.push_back(std::string(surname) + " " + name);
    }
  }
  std::string glued;
  for (int i = 0; i < 5'000; ++i) glued += fmt::format("Гость{:04}", i);
  glued += "Администратор";
  const std::string thousand = [] {
    std::string text;
    for (int i = 0; i < 1000; ++i) text += "я";
    return text;
  }();
  const auto text_of = [](std::size_t chars) { return std::string(chars, 'q'); };
  struct Case {
    std::string what;
    Json args;
  };
  const std::vector<Case> refused = {
      {"20,000 guesses, no pseudonym", Json{{"names", guesses}}},
      {"240 two-word guesses beside a pseudonym", Json{{"names", pairs}}},
      {"a glued run of 5,000 guesses beside a pseudonym", Json{{"names", {user, glued}}}},
      {"1,000 characters and 25 in _meta", Json{{"text", thousand}, {"_meta", {{"n", text_of(19)}}}}},
  };
  const std::int64_t rows = mapping_rows();
  for (const Case& c : refused) {
    const Json answer = call("1c-rac", "echo_args", c.args);
    EXPECT_EQ(answer.value("type", ""), "tool_error") << c.what << ": " << answer.dump().substr(0, 300);
    EXPECT_EQ(answer["payload"].value("qel_code", ""), "QEL_E_INVALID_ARGS") << c.what;
    EXPECT_EQ(answer["payload"].value("human_message", ""), bridge::replies::kClearCharsCallText) << c.what;
  }
  EXPECT_EQ(mapping_rows(), rows);

  // 1,000 Cyrillic letters are 2,000 bytes; the moment is pinned by the schema.
  const Json thousand_runs = call("1c-rac", "echo_args", Json{{"text", thousand}, {"at", "2026-12-29T23:00:00Z"}});
  ASSERT_EQ(thousand_runs.value("type", ""), "tool_result") << thousand_runs.dump().substr(0, 300);
  EXPECT_EQ(thousand_runs["payload"]["result"]["arguments"]["text"], thousand);

  // The same text counts each time it is sent. Calls of no conversation
  // have taken 1,004 so far; a made-up session id shares their budget.
  const std::string conversation = start_conversation("zup");
  for (const Json& session : {Json(conversation), Json(nullptr)}) {
    const bool shared = session.is_null();
    for (int n = 0; n < (shared ? 7 : 8); ++n) {
      const Json named = shared && n % 2 == 1 ? Json(random_uuid()) : session;
      const Json answer = call("1c-rac", "echo_args", Json{{"text", text_of(1000)}}, named);
      ASSERT_EQ(answer.value("type", ""), "tool_result") << n << answer.dump().substr(0, 300);
    }
    const Json last = call("1c-rac", "echo_args", Json{{"text", text_of(shared ? 188 : 192)}}, session);
    ASSERT_EQ(last.value("type", ""), "tool_result") << last.dump().substr(0, 300);
    const std::int64_t before = mapping_rows();
    const Json over = call("1c-rac", "echo_args", Json{{"text", "x"}}, shared ? Json(random_uuid()) : session);
    EXPECT_EQ(over["payload"].value("qel_code", ""), "QEL_E_INVALID_ARGS") << over.dump();
    EXPECT_EQ(over["payload"].value("human_message", ""), bridge::replies::kClearCharsConversationText) << over.dump();
    EXPECT_EQ(mapping_rows(), before);
  }
}

// The pseudonyms a call carries are none of its clear text, however many:
// 20,000 of them as its only strings run and come back as written.
TEST_F(MaskingProgramTest, TwentyThousandPseudonymsAloneAreNoClearText) {
  constexpr std::size_t kPeople = 20'000;
  std::vector<std::string> people;
  for (std::size_t i = 0; i < kPeople; ++i) people.push_back(fmt::format("Сотрудник{:06} Тестов", i));
  ASSERT_NO_FATAL_FAILURE(start(people));
  const Json listed = call("1c-rac", "who", Json{{"cluster", "main"}});
  ASSERT_EQ(listed.value("type", ""), "tool_result") << listed.dump().substr(0, 400);
  Json names = Json::array();
  for (const Json& row : listed["payload"]["result"]["rows"]) names.push_back(row["user"]);
  ASSERT_EQ(names.size(), kPeople);
  const Json answer = call("1c-rac", "echo_args", Json{{"names", names}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 400);
  EXPECT_EQ(answer["payload"]["result"]["arguments"]["names"], names);
  EXPECT_EQ(answer.dump().find("Сотрудник"), std::string::npos);
}

// A message far over its limit is weighed from its text and dropped with a
// line in the chat: never decoded, it neither fills the memory nor stays in it.
TEST_F(MaskingProgramTest, AHugeAssistantMessageIsDroppedWithoutFillingMemory) {
  start();
  const std::int64_t before = memory_kib("VmRSS");
  std::string text = R"({"msg_id":")" + random_uuid() + R"(","type":"assistant_message","session_id":null,"trace_id":")" +
                     random_uuid() + R"(","in_reply_to":null,"ts":")" + envelope_time() +
                     R"(","payload":{"text":"x","result":[)";
  while (text.size() < (std::size_t{63} << 20)) text += "[],";
  text += "[]]}}";
  ASSERT_TRUE(service_.send_text(connection_, std::move(text)));
  const Json line = link_->event("qel://session/assistant-turn");
  EXPECT_EQ(line.value("text", ""), bridge::replies::kOversizedMessageText);
  EXPECT_LT(memory_kib("VmHWM"), 500 * 1024);
  EXPECT_LT(memory_kib("VmRSS"), before + 100 * 1024);
}

// One small call with a large answer masks with the program's peak under
// 500 MB above where it stood, and the memory comes back within 100 MB once
// the answer is sent.
void MaskingProgramTest::expect_masks_within_memory(std::size_t hosts, bool echoed) {
  ASSERT_NO_FATAL_FAILURE(start_with(hosts_script(hosts, echoed)));
  const std::int64_t before = memory_kib("VmRSS");
  const Json answer = call("1c-rac", "hosts", Json::object());
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump().substr(0, 400);
  const Json& rows = answer["payload"]["result"]["rows"];
  ASSERT_EQ(rows.size(), hosts);
  const std::string host = rows[7]["host"];
  EXPECT_TRUE(host.starts_with("host_")) << rows[7].dump();
  if (echoed) {
    EXPECT_EQ(rows[7]["note"], "узел " + host);
  }
  // The call's worker and the connection that sent its reply each give back
  // once they have let go of their part, in either order.
  ASSERT_TRUE(wait_for_log("memory given back after a large tool result"));
  ASSERT_TRUE(wait_for_log("memory given back after a large frame"));
  EXPECT_LT(memory_kib("VmHWM"), before + 500 * 1024);
  EXPECT_LT(memory_kib("VmRSS"), before + 100 * 1024);
}

// 300,000 hosts, 9 MB.
TEST_F(MaskingProgramTest, ALargeResultMasksWithinItsMemoryAndGivesItBack) { expect_masks_within_memory(300'000, false); }

// Just under the 16 MiB a result may have, every host named again in a
// free text: the second pass looks for every one of them.
TEST_F(MaskingProgramTest, AResultOfTheLargestSizeWithItsValuesInFreeTextMasksWithinItsMemory) {
  expect_masks_within_memory(225'000, true);
}

// A result over 16 MiB is refused as it came: none of it is masked, stored
// or sent.
TEST_F(MaskingProgramTest, AResultOverSixteenMebibytesIsRefusedUnmasked) {
  ASSERT_NO_FATAL_FAILURE(start_with(hosts_script(600'000)));
  const std::int64_t rows = mapping_rows();
  const Json answer = call("1c-rac", "hosts", Json::object());
  EXPECT_EQ(answer.value("type", ""), "tool_error") << answer.dump().substr(0, 400);
  EXPECT_EQ(answer["payload"].value("human_message", ""), bridge::replies::kResultTooLargeText);
  EXPECT_EQ(answer.dump().find("example.ru"), std::string::npos);
  EXPECT_EQ(mapping_rows(), rows);
}

// The service names the session of a new start: naming the live
// conversation of another infobase moves it nowhere.
TEST_F(MaskingProgramTest, ALiveConversationIsNeverBoundAgain) {
  const Json infobases = Json::array({{{"id", "zup"}, {"name", "ЗУП"}, {"eventlog_path", "/srv/onec/logs/zup"}},
                                      {{"id", "buh"}, {"name", "БП"}, {"eventlog_path", "/srv/onec/logs/buh"}}});
  start({std::string(kUser)}, Json{{"infobases", infobases}});
  const std::string session_id = start_conversation("zup");
  const auto missing_folder = [&] {
    return call("1c-eventlog", "search_events", Json{{"limit", 5}}, session_id)["payload"].value("human_message", "");
  };
  const std::string first = missing_folder();
  ASSERT_NE(first.find("path_"), std::string::npos) << first;
  answer_start(request_start("buh"), session_id);
  EXPECT_EQ(missing_folder(), first);
  EXPECT_TRUE(wait_for_log("session_started refused: the session is bound already"));
}

// A host as the forms of host-forms.tsv write it: its first label, and its
// full name under a domain of ours.
struct HostName {
  std::string short_name;
  std::string full_name() const { return short_name + ".corp.local"; }
  bool has_digits() const { return short_name.find_first_of("0123456789-") != std::string::npos; }
};

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string replaced_all(std::string text, std::string_view from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::string written_for(std::string line, const HostName& host) {
  line = replaced_all(std::move(line), "{short}", host.short_name);
  line = replaced_all(std::move(line), "{SHORT}", upper(host.short_name));
  line = replaced_all(std::move(line), "{full}", host.full_name());
  return replaced_all(std::move(line), "{FULL}", upper(host.full_name()));
}

// One row of host-forms.tsv: what must become of the line.
struct HostForm {
  std::string action;  // hide, host or keep
  std::string line;
};

// The rows of host-forms.tsv and host-places.tsv, and the forms the brief
// names beside them. A label of letters alone before a path is a folder:
// only one holding a digit or a '-' is the host there.
std::vector<HostForm> host_forms() {
  std::vector<HostForm> forms;
  for (const char* table : {"host-forms.tsv", "host-places.tsv"}) {
    std::ifstream file(qel_platform::testing::source_dir() / "client/desktop/tests/fixtures" / table);
    for (std::string row; std::getline(file, row);) {
      if (row.empty() || row.starts_with('#')) continue;
      const std::size_t first = row.find('\t');
      const std::size_t second = row.find('\t', first + 1);
      if (second == std::string::npos) continue;
      forms.push_back({row.substr(0, first), row.substr(second + 1)});
    }
  }
  forms.push_back({"hide", "{short}/buh"});
  for (const char* line : {"Srvr=\"{short}\"", "{short}:1541"}) forms.push_back({"host", line});
  return forms;
}

// What a line of host-forms.tsv must come back as: each host its pseudonym
// (a full name's domain kept, or the pseudonym alone), every other
// character as written.
std::regex hidden_form(std::string_view line) {
  static const std::regex placeholder(R"(\{(short|SHORT|full|FULL)\})");
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  std::string pattern;
  std::size_t copied = 0;
  const std::string text(line);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), placeholder); it != std::sregex_iterator(); ++it) {
    pattern += std::regex_replace(text.substr(copied, it->position() - copied), special, "\\$&");
    const std::string name = (*it)[1];
    pattern += name == "full" ? R"(host_[0-9a-f]{8}(\.corp\.local)?)"
               : name == "FULL" ? R"(host_[0-9a-f]{8}(\.CORP\.LOCAL)?)"
                                : "host_[0-9a-f]{8}";
    copied = it->position() + it->length();
  }
  pattern += std::regex_replace(text.substr(copied), special, "\\$&");
  return std::regex(pattern);
}

// A road's text cut into its lines, the last line break's empty end left out.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

constexpr std::string_view kAloneWord = "BACKUP";

// `listing` names the hosts in a host field; `forms_*` and `kept_*` (see
// add_roads) say the lines of host-forms.tsv that hide the hosts and those
// that keep their words, each line its own text in a success's `lines`.
Json host_forms_script(const std::vector<HostName>& hosts, const std::vector<std::string>& listed) {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  tools.push_back(
      listed_tool("listing", Json::object(), {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}));
  replies["listing"] = {{"structured", {{"hosts", listed}}}};
  std::vector<HostForm> hidden;
  std::vector<HostForm> kept;
  for (const HostForm& form : host_forms()) {
    for (const HostName& host : hosts) {
      if (form.action == "keep") {
        if (!host.has_digits()) kept.push_back({form.action, written_for(form.line, host)});
      } else if (form.action == "host" || host.has_digits()) {
        hidden.push_back({form.action, written_for(form.line, host)});
      }
    }
  }
  for (const auto& [prefix, forms] : {std::pair{"forms", hidden}, std::pair{"kept", kept}}) {
    Json lines = Json::array();
    std::string joined;
    for (const HostForm& form : forms) {
      lines.push_back(form.line);
      joined += form.line + "\n";
    }
    add_roads(tools, replies, prefix, joined, false);
    for (Json& tool : tools) {
      if (tool["name"] == std::string(prefix) + "_fine") {
        tool["outputSchema"]["properties"]["lines"] = {{"type", "array"}, {"items", masked_as("freetext")}};
      }
    }
    replies[std::string(prefix) + "_fine"]["structured"]["lines"] = lines;
  }
  // A field of no host holding a letters-only label alone, in capitals.
  for (Json& tool : tools) {
    if (tool["name"] == "kept_fine") tool["outputSchema"]["properties"]["alone"] = masked_as("freetext");
  }
  replies["kept_fine"]["structured"]["alone"] = kAloneWord;
  return script;
}

// What the three roads of `prefix` say, line by line: a success's lines and
// its note, and the failures' texts.
std::vector<std::pair<std::string, std::vector<std::string>>> road_lines(const std::function<Json(const char*)>& call,
                                                                         std::string_view prefix) {
  std::vector<std::pair<std::string, std::vector<std::string>>> out;
  for (const char* road : {"_fine", "_failed", "_error"}) {
    const std::string tool = std::string(prefix) + road;
    const Json answer = call(tool.c_str());
    out.emplace_back(tool, lines_of(said_text(answer)));
    if (answer.value("type", "") != "tool_result") continue;
    std::vector<std::string> lines;
    for (const Json& line : answer["payload"]["result"].value("lines", Json::array())) {
      lines.push_back(line.get<std::string>());
    }
    out.emplace_back(tool + " lines", std::move(lines));
  }
  return out;
}

class HostFormsProgramTest : public MaskingProgramTest {
 protected:
  // Every form on every road, in no conversation and in one bound to the
  // infobase: no known host's short or full name in any letter case where
  // it is hidden, every kept line as written.
  void expect_forms(const std::vector<HostName>& hosts, bool keeps) {
    std::vector<std::regex> hidden;
    std::vector<std::string> written;
    std::vector<std::string> kept;
    for (const HostForm& form : host_forms()) {
      for (const HostName& host : hosts) {
        if (form.action == "keep" && !host.has_digits()) kept.push_back(written_for(form.line, host));
        if (form.action == "host" || (form.action == "hide" && host.has_digits())) {
          hidden.push_back(hidden_form(form.line));
          written.push_back(written_for(form.line, host));
        }
      }
    }
    for (const Json& session : {Json(nullptr), Json(start_conversation("ib-7"))}) {
      SCOPED_TRACE(session.is_null() ? "no conversation" : "a bound conversation");
      const auto call_tool = [&](const char* tool) { return call("1c-rac", tool, Json::object(), session); };
      for (const auto& [tool, lines] : road_lines(call_tool, "forms")) {
        SCOPED_TRACE(tool);
        ASSERT_EQ(lines.size(), hidden.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
          EXPECT_TRUE(std::regex_match(lines[i], hidden[i])) << written[i] << " came back as " << lines[i];
        }
      }
      if (!keeps) continue;
      for (const auto& [tool, lines] : road_lines(call_tool, "kept")) {
        SCOPED_TRACE(tool);
        EXPECT_EQ(lines, kept);
      }
      EXPECT_EQ(call_tool("kept_fine")["payload"]["result"].value("alone", ""), kAloneWord);
    }
  }

  static constexpr std::string_view kInfobases = R"([{"id": "ib-7", "name": "Бухгалтерия"}])";
};

const std::vector<HostName> kFormHosts = {{"srv-1c"}, {"sql"}, {"backup"}};

// Each form of host-forms.tsv with the hosts learnt from a listing, by
// their full names and by their short ones.
TEST_F(HostFormsProgramTest, AHostListedByItsFullNameIsHiddenInEveryFormServersWriteItIn) {
  start_with(host_forms_script(kFormHosts,
                               {kFormHosts[0].full_name(), kFormHosts[1].full_name(), kFormHosts[2].full_name()}),
             Json{{"infobases", Json::parse(kInfobases)}});
  ASSERT_EQ(call("1c-rac", "listing", Json::object()).value("type", ""), "tool_result");
  expect_forms(kFormHosts, true);
}

TEST_F(HostFormsProgramTest, AHostListedByItsShortNameIsHiddenInEveryFormServersWriteItIn) {
  start_with(host_forms_script(kFormHosts,
                               {kFormHosts[0].short_name, kFormHosts[1].short_name, kFormHosts[2].short_name}),
             Json{{"infobases", Json::parse(kInfobases)}});
  ASSERT_EQ(call("1c-rac", "listing", Json::object()).value("type", ""), "tool_result");
  expect_forms(kFormHosts, false);
}

// Logins that are ordinary words, met first in free text, the words of
// the hosts' first labels among them: each hides in its login places alone,
// so every form of host-forms.tsv still shows the host as the host and
// every kept line comes back as written, on every road.
TEST_F(HostFormsProgramTest, OrdinaryWordLoginsFromFreeTextLeaveEveryFormAsItsHostsMakeIt) {
  Json script = host_forms_script(kFormHosts,
                                  {kFormHosts[0].full_name(), kFormHosts[1].full_name(), kFormHosts[2].full_name()});
  add_roads(script["extra_tools"], script["tools"], "logins", "sudo -u backup id; psql -U files buh\n", false);
  start_with(script, Json{{"infobases", Json::parse(kInfobases)}});
  const std::string learnt = call("1c-rac", "logins_fine", Json::object())["payload"]["result"].value("note", "");
  EXPECT_TRUE(std::regex_search(learnt, std::regex("sudo -u user_[0-9a-f]{8} id; psql -U user_[0-9a-f]{8} buh")))
      << learnt;
  ASSERT_EQ(call("1c-rac", "listing", Json::object()).value("type", ""), "tool_result");
  expect_forms(kFormHosts, true);
}

// The same with the hosts only the profile names, by either name.
TEST_F(HostFormsProgramTest, TheProfilesHostsByTheirFullNamesAreHiddenInEveryFormServersWriteThemIn) {
  start_with(host_forms_script(kFormHosts, {}), Json{{"cluster_host", kFormHosts[0].full_name()},
                                                     {"db_server", kFormHosts[1].full_name()},
                                                     {"ssh_host", kFormHosts[2].full_name()},
                                                     {"infobases", Json::parse(kInfobases)}});
  expect_forms(kFormHosts, true);
}

TEST_F(HostFormsProgramTest, TheProfilesHostsByTheirShortNamesAreHiddenInEveryFormServersWriteThemIn) {
  start_with(host_forms_script(kFormHosts, {}), Json{{"cluster_host", kFormHosts[0].short_name},
                                                     {"db_server", kFormHosts[1].short_name},
                                                     {"ssh_host", kFormHosts[2].short_name},
                                                     {"infobases", Json::parse(kInfobases)}});
  expect_forms(kFormHosts, false);
}

// `lists_host` and `lists_user` name app-08 as a host and as a user;
// `names_both` lists it as a user beside words that name it; `roles_*`
// (see add_roads) say it and the profile's names in a connection string.
Json roles_script() {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  const Json hosts = {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}};
  const Json users = {{"users", {{"type", "array"}, {"items", masked_as("pii.user_login")}}},
                      {"note", masked_as("freetext")}};
  tools.push_back(listed_tool("lists_host", Json::object(), hosts));
  replies["lists_host"] = {{"structured", {{"hosts", {"app-08"}}}}};
  tools.push_back(listed_tool("lists_user", Json::object(), users));
  replies["lists_user"] = {{"structured", {{"users", {"app-08"}}}}};
  tools.push_back(listed_tool("names_both", Json::object(), users));
  replies["names_both"] = {{"structured", {{"users", {"app-08"}}, {"note", "вошёл app-08"}}}};
  add_roads(tools, replies, "roles", "app-08: Srvr=\"srv-2c\";Ref=\"buh\"", false);
  return script;
}

// A value of two roles, a host listed first and then a user, and the
// profile's cluster host that is also its administrator and its user that
// is also a database's name, are one pseudonym each in every answer and on
// every road, the first role's.
TEST_F(MaskingProgramTest, AValueOfTwoRolesHasOnePseudonymOnEveryRoad) {
  start_with(roles_script(),
             Json{{"cluster_host", "srv-2c"},
                  {"cluster_admin_user", "srv-2c"},
                  {"onec_user", "buh"},
                  {"infobases", Json::array({{{"id", "ib-buh"}, {"name", "Бухгалтерия"}, {"db_name", "buh"}}})}});
  const Json host = call("1c-rac", "lists_host", Json::object());
  const std::string app = host["payload"]["result"]["hosts"][0].get<std::string>();
  ASSERT_TRUE(app.starts_with("host_")) << host.dump();
  const Json user = call("1c-rac", "lists_user", Json::object());
  EXPECT_EQ(user["payload"]["result"]["users"][0], app) << user.dump();
  const Json both = call("1c-rac", "names_both", Json::object());
  EXPECT_EQ(both["payload"]["result"].dump(), Json({{"users", {app}}, {"note", "вошёл " + app}}).dump());

  std::set<std::string> seen;
  for (const Json& session : {Json(nullptr), Json(start_conversation("ib-buh"))}) {
    for (const char* tool : {"roles_fine", "roles_failed", "roles_error"}) {
      SCOPED_TRACE(tool);
      const std::string text = said_text(call("1c-rac", tool, Json::object(), session));
      EXPECT_TRUE(text.starts_with(app + ": Srvr=\"host_")) << text;
      for (const std::string_view real : {"app-08", "srv-2c", "buh"})
        EXPECT_EQ(text.find(real), std::string::npos) << text;
      for (const std::string& pseudonym : pseudonyms_in(text)) seen.insert(pseudonym);
    }
  }
  EXPECT_EQ(seen.size(), 3u) << "one pseudonym a value on every road";
}

// `hostname_field` names srv-1c by its full name in a host field, `hosts_field`
// in another letter case in a list of hosts, and `full_name_words` in free text.
Json full_name_fields_script() {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  tools.push_back(listed_tool("hostname_field", Json::object(), {{"hostname", masked_as("pii.hostname")}}));
  replies["hostname_field"] = {{"structured", {{"hostname", "srv-1c.corp.local"}}}};
  tools.push_back(listed_tool("hosts_field", Json::object(),
                              {{"hosts", {{"type", "array"}, {"items", masked_as("pii.hostname")}}}}));
  replies["hosts_field"] = {{"structured", {{"hosts", {"SRV-1C.corp.local", "srv-1c.corp.local"}}}}};
  add_roads(tools, replies, "full_name_words", "узел srv-1c.corp.local и SRV-1C.corp.local", false);
  return script;
}

// A known host's full name in a host field, in a list of hosts and in free
// text, in either letter case, is one pseudonym before its domain throughout
// a conversation.
TEST_F(MaskingProgramTest, AKnownHostsFullNameIsOnePseudonymInEveryFieldOfAConversation) {
  start_with(full_name_fields_script(), Json{{"cluster_host", "srv-1c"},
                                             {"infobases", Json::parse(R"([{"id": "ib-7", "name": "Бухгалтерия"}])")}});
  const Json session = start_conversation("ib-7");
  std::set<std::string> seen;
  for (const char* tool : {"full_name_words_fine", "hostname_field", "hosts_field", "full_name_words_fine",
                           "full_name_words_failed", "full_name_words_error"}) {
    SCOPED_TRACE(tool);
    const Json answer = call("1c-rac", tool, Json::object(), session);
    const std::string text =
        answer.value("type", "") == "tool_result" ? answer["payload"]["result"].dump() : said_text(answer);
    EXPECT_EQ(lower(text).find("srv-1c"), std::string::npos) << text;
    EXPECT_NE(lower(text).find(".corp.local"), std::string::npos) << text;
    for (const std::string& pseudonym : pseudonyms_in(text)) seen.insert(pseudonym);
  }
  EXPECT_EQ(seen.size(), 1u);
}

// `url_login` names ivanov in a URL, `long_login` in a URL, --user= forms
// and /N of one text; `psql_*` (see add_roads) name it alone.
Json logins_script() {
  Json script = rac_script({std::string(kUser)});
  Json& tools = script["extra_tools"];
  Json& replies = script["tools"];
  const Json note = {{"note", masked_as("freetext")}};
  tools.push_back(listed_tool("url_login", Json::object(), note));
  replies["url_login"] = {
      {"structured", {{"note", "нет входа: postgresql://ivanov:Qw-9x!@db-main.corp.local:5432/buh"}}}};
  std::string long_text;
  for (int i = 0; i < 30; ++i) {
    long_text += fmt::format(
        "pg_dump --user=ivanov --password=Pw-{0}x; /Nivanov /N ivanov; pg://ivanov:Pw-{0}x@db-{0}/erp\n", i);
  }
  tools.push_back(listed_tool("long_login", Json::object(), note));
  replies["long_login"] = {{"structured", {{"note", long_text}}}};
  add_roads(tools, replies, "psql", "psql -U ivanov buh", false);
  return script;
}

// A login one answer hides in a URL is that pseudonym in every later
// answer on every road, and one login in URLs, --user= forms and /N of one
// long answer carries one pseudonym.
TEST_F(MaskingProgramTest, ALoginHiddenInOneAnswerIsThatPseudonymInEveryLaterOne) {
  start_with(logins_script());
  const Json first = call("1c-rac", "url_login", Json::object());
  const std::string note = first["payload"]["result"].value("note", "");
  EXPECT_EQ(note.find("ivanov"), std::string::npos) << note;
  const std::set<std::string> found = pseudonyms_in(note);
  ASSERT_EQ(found.size(), 1u) << note;
  const std::string login = *found.begin();
  for (const char* tool : {"psql_fine", "psql_failed", "psql_error"}) {
    SCOPED_TRACE(tool);
    EXPECT_EQ(said_text(call("1c-rac", tool, Json::object())), "psql -U " + login + " buh");
  }
  const std::string long_note = call("1c-rac", "long_login", Json::object())["payload"]["result"].value("note", "");
  EXPECT_EQ(long_note.find("ivanov"), std::string::npos) << long_note;
  std::set<std::string> users;
  for (const std::string& pseudonym : pseudonyms_in(long_note)) {
    if (pseudonym.starts_with("user_")) users.insert(pseudonym);
  }
  EXPECT_EQ(users, std::set<std::string>{login}) << long_note;
}

}  // namespace
}  // namespace qel_desktop::testing::masking_program
