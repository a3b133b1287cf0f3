// The in-process metrics and report servers through the built program: the
// fake assistant service calls them over the session, the answers follow
// their output schemas, and what the moments and the SQL Server's error log
// planted of a host never leaves the machine.
#include <sqlite3.h>

#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <ranges>
#include <set>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "oslog_late_scenes.hpp"
#include "program_fixture.hpp"
#include "qel_exec_core/json_schema.hpp"
#include "qel_executor/metrics_mcp/mod.hpp"
#include "qel_executor/reports_mcp/mod.hpp"
#include "qel_fakes/fake_assistant.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_base/time.hpp"
#include "qel_exec_history/oslog/cron.hpp"
#include "qel_exec_history/oslog/dictionary.hpp"
#include "qel_metrics_store/local_days.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/rollup.hpp"
#include "qel_metrics_store/series_read.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_metrics_store/testing/damage.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/testing/folder_bytes.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ms = qel_metrics_store;

constexpr std::string_view kHost = "srv-1c-prod.corp.local";
constexpr std::string_view kAddress = "10.20.30.40";
// The SQL Server the profile names, its address and the OS account its
// error log mentions.
constexpr std::string_view kDbHost = "sql-prod-07.corp.local";
constexpr std::string_view kDbAddress = "10.20.30.41";
constexpr std::string_view kOsUser = "CORP\\svc1c";

// The window's side of the test bridge: commands in, answers out.
class BridgeClient {
 public:
  BridgeClient(const std::string& port, const std::string& token) : socket_(io_) {
    boost::asio::ip::tcp::resolver resolver(io_);
    boost::asio::connect(socket_.next_layer(), resolver.resolve("127.0.0.1", port));
    const std::string origin = "http://127.0.0.1:" + port;
    socket_.set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& request) { request.set(beast::http::field::origin, origin); }));
    socket_.handshake("127.0.0.1:" + port, "/__qel/ws?token=" + token);
  }

  Json invoke(const std::string& command, Json args) {
    const std::int64_t id = ++last_id_;
    socket_.write(boost::asio::buffer(Json{{"id", id}, {"command", command}, {"args", std::move(args)}}.dump()));
    for (;;) {
      beast::flat_buffer buffer;
      socket_.read(buffer);
      const Json message = Json::parse(beast::buffers_to_string(buffer.data()));
      if (message.value("id", std::int64_t{-1}) != id) continue;
      if (!message.value("ok", false)) throw std::runtime_error(command + ": " + message.dump());
      return message.value("value", Json());
    }
  }

  Json ipc(const std::string& type, Json payload) {
    const Json envelope{{"msg_id", "0b5f4a36-9d3e-4e63-8a0f-3f9b1a1e2c01"},
                        {"type", type},
                        {"session_id", nullptr},
                        {"trace_id", "6a1c3e7e-2b44-4a1f-9f3e-8d2c4b5a6f70"},
                        {"in_reply_to", nullptr},
                        {"ts", "2026-01-01T00:00:00Z"},
                        {"payload", std::move(payload)}};
    return invoke("ipc_send", Json{{"request", envelope}});
  }

 private:
  boost::asio::io_context io_;
  websocket::stream<boost::asio::ip::tcp::socket> socket_;
  std::int64_t last_id_ = 0;
};

struct Address {
  std::string port;
  std::string token;
};

std::optional<Address> read_address(process::Child& child) {
  auto line = child.read_stdout_line();
  if (!line || !*line) return std::nullopt;
  const std::string text = **line;
  const auto port_at = text.find("127.0.0.1:");
  const auto token_at = text.find("qel_token=");
  if (port_at == std::string::npos || token_at == std::string::npos) return std::nullopt;
  const std::string rest = text.substr(port_at + 10);
  return Address{rest.substr(0, rest.find('/')), text.substr(token_at + 10)};
}

class InProcessMcpProgramTest : public ProgramFixture {
 protected:
  // The store the program finds at start, in its data folder.
  ms::StoreResult<ms::MetricsStore> open_store() {
    fs::create_directories(data_dir());
    return ms::MetricsStore::open(data_dir() / "metrics.sqlite", ms::StoreConfig{}, qel_platform::system_clock());
  }

  // A store the program finds at start: one series and two moments whose
  // details name the server and its address.
  void write_store() {
    auto store = open_store();
    ASSERT_TRUE(store);
    const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
    auto id = ms::ensure_series(*store, "cpu.total", "%", "client");
    ASSERT_TRUE(id);
    // Hours, the layer a day's digest reads.
    std::vector<ms::SeriesBucket> hours;
    for (int i = 1; i <= 30; ++i) hours.push_back({*id, (now / 3600 - i) * 3600, 10, 20, 30, 360});
    ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Hour, hours));
    const std::string details =
        Json{{"message", fmt::format("сбой на {} ({})", kHost, kAddress)}, {"host", kHost}, {"user", "ivanov"}}.dump();
    const std::vector<ms::Moment> moments{
        {"threshold", "warn", "collector", now - 600, "Нагрузка процессора", details, std::nullopt},
        {"config_update", "info", "eventlog", now - 300, fmt::format("Обновление с {}", kAddress), details, "ERP"},
    };
    ASSERT_TRUE(ms::moments::write_moments(*store, moments));
  }

  // `more` adds to the profile's extra settings, `env` to the program's.
  void start(const std::string& session_url, const Json& more = Json::object(),
             std::map<std::string, std::string> env = {}) {
    auto spawned = process::Child::spawn(options({"--test-bridge", "--session-url=" + session_url}, std::move(env)));
    ASSERT_TRUE(spawned);
    program_.emplace(std::move(*spawned));
    const auto at = read_address(*program_);
    ASSERT_TRUE(at) << "no bridge address line";
    ASSERT_TRUE(wait_for_log("main window answered"));
    bridge_.emplace(at->port, at->token);
    bridge_->ipc("qel/api_key.set", Json{{"api_key", "qelRoad01.Zy9Xw8Vu7Ts6Rq5Po4Nm3Lk2Ji1Hg0Fe"}});
    Json extra{{"os_hostname", kHost}, {"infobases", Json::array({{{"id", "erp"}, {"name", "ERP"}}})}};
    extra.update(more);
    bridge_->invoke("profile_set",
                    Json{{"patch",
                          {{"tenant_id", "default"},
                           {"ws_endpoint", "wss://assistant.invalid/ws/session"},
                           {"api_key_alias", "com.qel.default.api-key::primary"},
                           {"extra", std::move(extra)}}}});
    bridge_->invoke("profile_commit", Json::object());
    bridge_->invoke("qel_ws_ensure_started", Json{{"wsUrl", session_url}});
  }

  // The collector's processor series in a store the program finds at start.
  static std::int64_t collector_cpu(ms::MetricsStore& store) {
    const auto id = ms::ensure_series(store, "cpu.total", "%", "os_counters");
    EXPECT_TRUE(id);
    return id.value_or(0);
  }

  // The collector's processor hours over the `days` days before `now`.
  static ::testing::AssertionResult write_collector_hours(ms::MetricsStore& store, std::int64_t now, std::int64_t days) {
    const std::int64_t id = collector_cpu(store);
    std::vector<ms::SeriesBucket> hours;
    for (std::int64_t ts = ms::bucket_start(now, 3600) - days * 86'400; ts < now - 3600; ts += 3600) {
      hours.push_back({id, ts, 20, 30, 40, 360});
    }
    if (!ms::write_buckets(store, ms::Layer::Hour, hours)) return ::testing::AssertionFailure() << "hours not written";
    return ::testing::AssertionSuccess();
  }

  // The program started on the service's session, its first frame sent.
  void start_on(qel_fakes::FakeAssistant& service) {
    ASSERT_NO_FATAL_FAILURE(start(service.url()));
    ASSERT_TRUE(service.wait_for_request(0));
    ASSERT_TRUE(service.wait_for_frames(0, 1));
  }

  void TearDown() override {
    bridge_.reset();
    if (program_) {
      program_->kill();
      program_->wait();
    }
    ProgramFixture::TearDown();
  }

  // The service's call and the envelope that answers it.
  Json call(qel_fakes::FakeAssistant& service, const std::string& id, const std::string& mcp_id,
            const std::string& tool, Json args) {
    const Json envelope{{"msg_id", "3f0c8d52-1b7a-4c2e-9e41-7a6d5b4c3e2" + id.substr(id.size() - 1)},
                        {"type", "tool_call"},
                        {"session_id", nullptr},
                        {"trace_id", "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a"},
                        {"in_reply_to", nullptr},
                        {"ts", "2026-01-01T00:00:00Z"},
                        {"payload", {{"tool_call_id", id}, {"mcp_id", mcp_id}, {"tool_name", tool}, {"args", std::move(args)}}}};
    const std::size_t seen = service.frames(0).size();
    EXPECT_TRUE(service.send_text(0, envelope.dump()));
    for (std::size_t wanted = seen + 1; service.wait_for_frames(0, wanted); ++wanted) {
      for (const auto& text : service.texts(0)) {
        const Json frame = Json::parse(text, nullptr, false);
        if (frame.is_object() && frame["payload"].value("tool_call_id", "") == id) return frame;
      }
    }
    ADD_FAILURE() << "no answer to " << id;
    return Json();
  }

  // The page's request over the bridge and the payload of its reply, or
  // with `kind` "error" of its failure.
  Json page_request(const std::string& type, Json payload, std::string_view kind = "reply") {
    const Json value = bridge_->ipc(type, std::move(payload));
    if (!value.is_object() || value.value("kind", "") != kind) {
      ADD_FAILURE() << type << ": " << value.dump().substr(0, 2000);
      return Json::object();
    }
    return value["envelope"]["payload"];
  }

  std::optional<process::Child> program_;
  std::optional<BridgeClient> bridge_;
};

std::vector<std::string> schema_errors(const Json& schema, const Json& instance) {
  auto validator = qel_exec_core::json_schema::Validator::compile(schema);
  if (!validator) return {"no validator: " + validator.error().message};
  std::vector<std::string> out;
  for (const auto& error : validator->validate(instance)) out.push_back(error.instance_pointer() + " " + error.keyword);
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether `text` holds `value` in any letter case, as written or behind a
// JSON escape, also inside the strings of the JSON that `text` is (a tool
// result's text content is JSON written into a string).
bool holds_planted(std::string_view text, std::string_view value) {
  const std::string lowered = ascii_lower(text);
  const std::string needle = ascii_lower(value);
  const std::string quoted = Json(needle).dump();
  if (lowered.find(needle) != std::string::npos || lowered.find(quoted.substr(1, quoted.size() - 2)) != std::string::npos) {
    return true;
  }
  const Json parsed = Json::parse(text, nullptr, false);
  std::vector<const Json*> pending{&parsed};
  while (!pending.empty()) {
    const Json* at = pending.back();
    pending.pop_back();
    if (at->is_string() && holds_planted(at->get_ref<const std::string&>(), value)) return true;
    if (at->is_object()) {
      for (const auto& [key, member] : at->items()) {
        if (holds_planted(key, value)) return true;
        pending.push_back(&member);
      }
    }
    if (at->is_array()) {
      for (const Json& element : *at) pending.push_back(&element);
    }
  }
  return false;
}

// Every frame the service received, on every connection, of every kind.
std::vector<std::string> every_frame(const qel_fakes::FakeAssistant& service) {
  std::vector<std::string> out;
  for (std::size_t c = 0; c < service.connection_count(); ++c) {
    for (const auto& frame : service.frames(c)) out.push_back(frame.data);
  }
  return out;
}

TEST_F(InProcessMcpProgramTest, DigestsAnswerInProcessMaskedAndByTheirSchemas) {
  write_store();
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));

  struct Case {
    std::string id;
    std::string mcp_id;
    std::string tool;
    Json args;
    Json schema;
  };
  const std::vector<Case> cases = {
      {"c-1", "qel-metrics", "history_digest", Json{{"series", "cpu"}},
       qel_executor::metrics_mcp::tools()[0].raw["outputSchema"]},
      {"c-2", "qel-metrics", "moments_digest", Json::object(), qel_executor::metrics_mcp::tools()[1].raw["outputSchema"]},
      {"c-3", "qel-reports", "digest", Json{{"infobase", "erp"}, {"period", {{"last_days", 1}}}},
       qel_executor::reports_mcp::tools()[0].raw["outputSchema"]},
  };
  std::map<std::string, Json> results;
  for (const auto& c : cases) {
    const Json answer = call(service, c.id, c.mcp_id, c.tool, c.args);
    ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
    results[c.tool] = answer["payload"]["result"];
    EXPECT_EQ(schema_errors(c.schema, results[c.tool]), std::vector<std::string>{}) << c.tool;
  }
  EXPECT_EQ(results["moments_digest"]["total"], 2) << results["moments_digest"].dump();
  EXPECT_EQ(results["history_digest"]["series"].size(), 1u) << results["history_digest"].dump();
  EXPECT_NE(results["history_digest"]["digest"].get<std::string>().find("Минимум 10 %, среднее 20 %, максимум 30 %."),
            std::string::npos)
      << results["history_digest"].dump();
  // The id as the call wrote it; the profile's name as its pseudonym, as on every road.
  const Json& listed = results["digest"]["infobases"];
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  EXPECT_EQ(listed[0]["id"], "erp");
  EXPECT_TRUE(listed[0].value("name", "").starts_with("host_")) << listed.dump();
  for (const std::string& frame : every_frame(service)) {
    for (const std::string_view planted : {kHost, kAddress, std::string_view("ivanov")}) {
      EXPECT_FALSE(holds_planted(frame, planted)) << planted << " in " << frame;
    }
  }
  EXPECT_EQ(count_in_log("local MCP launched and initialized"), 0u);
  EXPECT_EQ(count_in_log("registered in-process MCP (no subprocess)"), 3u);
  EXPECT_EQ(count_in_log("qel-metrics: выжимка собрана"), 2u);
  EXPECT_EQ(count_in_log("qel-reports: выжимка собрана"), 1u);
}

// A round of PostgreSQL errors of 23 labels, as the history folds them:
// five repeated 500 times, five 50 times, eight 11 times (one moment each,
// «повторилось N раз») and five 3 times (a moment each time), 33 moments
// of 2,853 events. The digest the assistant reads counts the events, each
// label a group told by its own label.
TEST_F(InProcessMcpProgramTest, TheMomentsDigestCountsTheRepeatsOfEachLabelApart) {
  namespace oslog = qel_exec_history::oslog;
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  std::vector<oslog::OsEvent> events;
  std::map<std::string, std::uint64_t> wanted;  // label to its repeats
  const auto label = [&](const std::string& relation, std::uint64_t times) {
    const std::string message = fmt::format("ERROR:  relation \"{}\" does not exist", relation);
    wanted["postgres: " + message] = times;
    for (std::uint64_t i = 0; i < times; ++i) {
      const std::int64_t at = now - 3000 + static_cast<std::int64_t>(events.size());
      events.push_back({.channel = "Application", .source = "postgres", .record_id = std::to_string(events.size()),
                        .message = fmt::format("2027-01-01 10:00:00 UTC [{}] {}", 4000 + events.size(), message), .ts = at,
                        .level = oslog::OsEventLevel::Error, .journal = true, .usec = at * 1'000'000,
                        .process = std::to_string(4000 + events.size()), .identity = fmt::format("s:{}", events.size())});
    }
  };
  const std::vector<std::pair<int, std::uint64_t>> kinds = {{5, 500}, {5, 50}, {8, 11}, {5, 3}};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const auto [labels, times] = kinds[k];
    for (int l = 0; l < labels; ++l) label(fmt::format("t_{}{}", static_cast<char>('a' + k), static_cast<char>('a' + l)), times);
  }
  const auto dictionary = oslog::parse_dictionary(oslog::builtin_dictionary()).value();
  const auto moments = oslog::cron::build_moments(std::move(events), dictionary);
  ASSERT_EQ(moments.size(), 33u);
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(ms::moments::write_moments(*store, moments));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  const Json answer = call(service, "m-1", "qel-metrics", "moments_digest", Json{{"period", {{"last_hours", 2}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const Json& result = answer["payload"]["result"];
  EXPECT_EQ(schema_errors(qel_executor::metrics_mcp::tools()[1].raw["outputSchema"], result), std::vector<std::string>{});
  EXPECT_EQ(result["total"], 2853) << result.dump();
  std::map<std::string, std::uint64_t> told;
  std::uint64_t stored = 0;
  for (const Json& group : result["groups"]) {
    const std::string explanation = group["explanation"].get<std::string>();
    told[explanation.substr(0, explanation.find('\n'))] = group["count"].get<std::uint64_t>();
    stored += group["moments"].get<std::uint64_t>();
  }
  EXPECT_EQ(told, wanted) << result.dump();
  EXPECT_EQ(stored, 33u);
  const std::string digest = result["digest"].get<std::string>();
  EXPECT_NE(digest.find("заметных моментов: 2853 (записей журнала: 33), различных групп: 23."), std::string::npos) << digest;
  EXPECT_NE(digest.find("уровень error — 500 раз (записей журнала: 1)"), std::string::npos) << digest;
  EXPECT_NE(digest.find("уровень error — 3 раза, "), std::string::npos) << digest;
}

// The profile names a SQL Server whose error log tells its host (in other
// letters), its address and an OS account: the report digest carries the
// passport and its five warnings, and none of the three reaches the service.
TEST_F(InProcessMcpProgramTest, TheReportDigestCarriesThePassportWithoutWhatTheErrorLogNames) {
  write_store();
  const fs::path tools = root_ / "tools";
  fs::create_directories(tools);
  fs::create_symlink(qel_fakes::mcp_server::program_path(), tools / "python3");
  const fs::path journal = root_ / "mssql-journal";
  const std::string warning =
      fmt::format("Журнал ошибок прочитан не целиком: SQL-PROD-07.Corp.Local ({}), вход {} отклонён.", kDbAddress, kOsUser);
  const Json entry{{"logged_at", "2026-01-01T09:15:00"},
                   {"text", fmt::format("Login failed for user '{}'. [CLIENT: {}]", kOsUser, kDbAddress)}};
  const Json error_log{{"entries", Json::array({entry})}, {"truncated", false}, {"warning", warning}, {"utc_offset_minutes", 0}};
  const Json script{{"journal", journal.string()}, {"tools", {{"error_log", {{"structured", error_log}}}}}};
  const char* path = std::getenv("PATH");
  qel_fakes::FakeAssistant service;
  start(service.url(),
        Json{{"dbms_kind", "MSSQL"}, {"db_host", kDbHost}, {"db_auth_mode", "windows"}, {"winrm_user", kOsUser}},
        {{"PATH", tools.string() + ":" + (path ? path : "")}, {"QEL_FAKE_MCP_SCRIPT_JSON", script.dump()}});
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));

  const Json answer = call(service, "p-1", "qel-reports", "digest", Json{{"infobase", "erp"}, {"period", {{"last_days", 1}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const Json& result = answer["payload"]["result"];
  EXPECT_EQ(schema_errors(qel_executor::reports_mcp::tools()[0].raw["outputSchema"], result), std::vector<std::string>{});
  ASSERT_TRUE(result.contains("passport")) << result.dump();
  std::vector<std::string> ids;
  for (const Json& w : result["passport"]["warnings"]) ids.push_back(w.value("id", ""));
  EXPECT_EQ(ids, (std::vector<std::string>{"mssql_memory_unlimited", "mssql_maxdop_zero", "mssql_tempdb_single_file",
                                           "mssql_cost_threshold_default", "mssql_error_log_entries"}))
      << result["passport"].dump();
  EXPECT_NE(result["passport"].value("summary", "").find("SQL Server 2019"), std::string::npos) << result["passport"].dump();
  const std::string log_warning = result["passport"]["warnings"].back().value("text", "");
  EXPECT_TRUE(log_warning.starts_with("В журнале ошибок SQL Server за период 1 запись. Журнал ошибок прочитан не целиком: "))
      << log_warning;
  EXPECT_NE(result.value("digest", "").find("Предупреждения паспорта (5):"), std::string::npos) << result.dump();

  // Both tools were asked of the fake, not answered from elsewhere.
  std::ifstream lines(journal);
  std::set<std::string> asked;
  for (std::string line; std::getline(lines, line);) {
    const Json request = Json::parse(line, nullptr, false);
    if (request.is_object() && request.value("method", "") == "tools/call") asked.insert(request["params"].value("name", ""));
  }
  EXPECT_EQ(asked, (std::set<std::string>{"server_settings", "error_log"}));

  for (const std::string& frame : every_frame(service)) {
    for (const std::string_view planted : {kDbHost, kDbAddress, kOsUser, std::string_view("svc1c")}) {
      EXPECT_FALSE(holds_planted(frame, planted)) << planted << " in " << frame;
    }
  }
}

// The assistant's road over the store as a collector leaves it: raw points
// of collectors that started 2 and 10 minutes ago, and minute buckets up to
// 50 minutes ago with raw points after them and a stop of five minutes
// among those. Each last hour is read to its end, and a period starting at
// a Unix time that passes the INN check keeps its reference whole.
TEST_F(InProcessMcpProgramTest, TheHistoryDigestReadsTheLastHourToItsEndAndKeepsItsReferenceWhole) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  std::int64_t stopped_id = 0;
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    std::vector<ms::Point> points;
    for (const auto& [source, started] : {std::pair{"agent", 120}, std::pair{"service", 600}}) {
      const auto id = ms::ensure_series(*store, "cpu.total", "%", source);
      ASSERT_TRUE(id);
      for (std::int64_t ts = now - started; ts < now; ts += 10) points.push_back({*id, ts, ts + 10 >= now ? 9.3 : 40.4});
    }
    const auto id = ms::ensure_series(*store, "cpu.total", "%", "client");
    ASSERT_TRUE(id);
    stopped_id = *id;
    // Buckets start on their minute.
    const std::int64_t raw_from = (now - 3000) / 60 * 60;
    std::vector<ms::SeriesBucket> minutes;
    for (std::int64_t ts = raw_from - 4200; ts < raw_from; ts += 60) minutes.push_back({*id, ts, 30, 40, 50, 6});
    ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Minute, minutes));
    for (std::int64_t ts = raw_from; ts < now; ts += 10) {
      if (ts < now - 1200 || ts >= now - 900) points.push_back({*id, ts, 7.8});
    }
    ASSERT_TRUE(ms::write_points(*store, points, now));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  const Json schema = qel_executor::metrics_mcp::tools()[0].raw["outputSchema"];
  auto digest = [&](const std::string& id, Json args) {
    const Json answer = call(service, id, "qel-metrics", "history_digest", std::move(args));
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
    const Json result = answer["payload"]["result"];
    EXPECT_EQ(schema_errors(schema, result), std::vector<std::string>{});
    return result;
  };
  const Json last_hour{{"last_hours", 1}};

  struct Fresh {
    std::string id;  // the call's, ending in a hex digit as its envelope's id does
    std::string key;
    std::string coverage;
  };
  for (const auto& [id, key, coverage] : {Fresh{"f-1", "agent/cpu.total", "3 % (2 мин из 1 ч)"},
                                          Fresh{"f-2", "service/cpu.total", "17 % (10 мин из 1 ч)"}}) {
    const std::string text = digest(id, Json{{"series", key}, {"period", last_hour}}).value("digest", "");
    for (const std::string& said : {std::string("Сейчас 9,3 % (последняя точка "), "Покрытие периода " + coverage + ".",
                                    std::string("Разрывов с начала записи нет.")}) {
      EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
    }
    EXPECT_EQ(text.find("не писался"), std::string::npos) << text;
  }

  const std::string stopped = digest("s-3", Json{{"series", "client/cpu.total"}, {"period", last_hour}}).value("digest", "");
  EXPECT_NE(stopped.find("Сейчас 7,8 % (последняя точка "), std::string::npos) << stopped;
  const auto gaps = stopped.find("Разрывы: ");
  ASSERT_NE(gaps, std::string::npos) << stopped;
  const std::string gaps_line = stopped.substr(gaps, stopped.find('\n', gaps) - gaps);
  EXPECT_TRUE(gaps_line.find(" (5 мин). Источник") != std::string::npos && gaps_line.find(';') == std::string::npos)
      << gaps_line;

  const Json referenced =
      digest("r-4", Json{{"series", "client/cpu.total"}, {"period", {{"from", 1798645465}, {"to", 1798649065}}}});
  const std::string ref = fmt::format("qel-metrics:{}:1798645465:1798649065:60", stopped_id);
  ASSERT_EQ(referenced["series"].size(), 1u) << referenced.dump();
  EXPECT_EQ(referenced["series"][0].value("series_ref", ""), ref);
  EXPECT_NE(referenced.value("digest", "").find("Ссылка на ряд: " + ref + "."), std::string::npos) << referenced.dump();
}

// A collector's raw points, one each ten seconds over [from, to) but for
// the stretch [stop_from, stop_to).
void write_recording(ms::MetricsStore& store, std::int64_t id, std::int64_t from, std::int64_t to, std::int64_t now,
                     std::int64_t stop_from = 0, std::int64_t stop_to = 0) {
  std::vector<ms::Point> points;
  for (std::int64_t ts = from; ts < to; ts += 10) {
    if (ts < stop_from || ts >= stop_to) points.push_back({id, ts, 25});
  }
  ASSERT_TRUE(ms::write_points(store, points, now));
}

// The store's day and minute as the digests write them.
std::string day_time(const ms::MetricsStore& store, std::int64_t ts) {
  const std::int32_t offset = ms::ops_merge::store_utc_offset(store);
  const auto civil = qel_base::time::civil_from_unix(ts + (offset > -86'400 && offset < 86'400 ? offset : 0));
  return fmt::format("{:02}.{:02} {:02}:{:02}", civil.date.day, civil.date.month, civil.hour, civil.minute);
}

// The resources block of a report and its paragraph in the digest, and
// the users block.
struct ResourcesSaid {
  Json block;
  std::string paragraph;
  Json users;
};

ResourcesSaid resources_of(const Json& result) {
  ResourcesSaid out;
  for (const Json& block : result["blocks"]) {
    if (block.value("id", "") == "resources") out.block = block;
    if (block.value("id", "") == "users") out.users = block;
  }
  const std::string digest = result.value("digest", "");
  const auto at = digest.find(". Ресурсы (по серверу)");
  if (at != std::string::npos) out.paragraph = digest.substr(at, digest.find('\n', at) - at);
  return out;
}

// Collectors as they leave the store, rolled up by the store's own roll-up:
// one whose first raw point is 3:50 into a five-minute bucket 10 minutes
// ago, one so 30 minutes ago that stopped for five minutes, and one that
// has written for longer than a day. The last hour names each first point's
// minute and no gap before it, the true stop as the one gap, and a day and
// an hour of the full store are covered whole.
TEST_F(InProcessMcpProgramTest, TheHistoryDigestDatesANewRecordingByItsFirstPointAndCoversAFullStoreWhole) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  auto store = open_store();
  ASSERT_TRUE(store);
  const std::int64_t ten = ms::bucket_start(now - 830, 300) + 230;
  const std::int64_t thirty = ms::bucket_start(now - 2030, 300) + 230;
  const std::int64_t stop = ms::bucket_start(now - 1200, 60);
  const auto agent = ms::ensure_series(*store, "cpu.total", "%", "agent");
  const auto service = ms::ensure_series(*store, "cpu.total", "%", "service");
  const auto client = ms::ensure_series(*store, "cpu.total", "%", "client");
  ASSERT_TRUE(agent && service && client);
  write_recording(*store, *agent, ten, now, now);
  write_recording(*store, *service, thirty, now, now, stop, stop + 300);
  write_recording(*store, *client, now - 26 * 3600, now, now);
  ASSERT_TRUE(ms::rollup::run(*store, now, [] { return false; }));

  qel_fakes::FakeAssistant service_side;
  start(service_side.url());
  ASSERT_TRUE(service_side.wait_for_request(0));
  ASSERT_TRUE(service_side.wait_for_frames(0, 1));
  const Json schema = qel_executor::metrics_mcp::tools()[0].raw["outputSchema"];
  auto digest = [&](const std::string& id, const std::string& series, std::int64_t length) {
    const Json answer = call(service_side, id, "qel-metrics", "history_digest",
                             Json{{"series", series}, {"period", {{"from", now - length}, {"to", now}}}});
    EXPECT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
    const Json result = answer["payload"]["result"];
    EXPECT_EQ(schema_errors(schema, result), std::vector<std::string>{});
    return result.value("digest", "");
  };
  const auto holds = [](const std::string& text, const std::string& said) {
    EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
  };

  const std::string fresh = digest("n-1", "agent/cpu.total", 3600);
  holds(fresh, fmt::format("Запись ряда идёт с {}: раньше точек в хранилище нет.", day_time(*store, ten)));
  holds(fresh, "Разрывов с начала записи нет.");
  holds(fresh, fmt::format("Покрытие периода {} % ({} мин из 1 ч).", (200 * (now - ten) + 3600) / 7200, (now - ten) / 60));

  const std::string stopped = digest("n-2", "service/cpu.total", 3600);
  holds(stopped, fmt::format("Запись ряда идёт с {}: раньше точек в хранилище нет.", day_time(*store, thirty)));
  const auto gaps = stopped.find("Разрывы: ");
  ASSERT_NE(gaps, std::string::npos) << stopped;
  const std::string gaps_line = stopped.substr(gaps, stopped.find('\n', gaps) - gaps);
  EXPECT_TRUE(gaps_line.starts_with(fmt::format("Разрывы: {} — {} (5 мин). ", day_time(*store, stop), day_time(*store, stop + 300))))
      << gaps_line;
  // Rolled into five-minute buckets the stop is still that one gap for a
  // day, and the day's coverage leaves it out.
  const std::string day = digest("n-5", "service/cpu.total", 86'400);
  const std::int64_t recorded = now - thirty - 300;
  holds(day, fmt::format("Покрытие периода {} % ({} мин из 24 ч).", (200 * recorded + 86'400) / 172'800, recorded / 60));
  holds(day, fmt::format("Разрывы: {} — {} (5 мин). ", day_time(*store, stop), day_time(*store, stop + 300)));

  // The report of the last hour reads the same series (the later source of
  // the name): one gap, the stop, and the coverage without it.
  const Json answer = call(service_side, "n-6", "qel-reports", "digest",
                           Json{{"infobase", "erp"}, {"period", {{"from", now - 3600}, {"to", now}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const auto said = resources_of(answer["payload"]["result"]);
  const std::int64_t percent = std::llround(static_cast<double>(recorded) * 100.0 / 3600.0);
  EXPECT_EQ(said.block.value("coverage", Json()), (Json{{"percent", percent}, {"gaps", 1}})) << said.block.dump();
  holds(said.paragraph, fmt::format("Покрытие периода {} %, разрывов: 1.", percent));
  holds(said.paragraph, fmt::format(" {}: раньше точек в хранилище нет.", day_time(*store, thirty).substr(6)));
  const Json built = page_request("qel/report.build", Json{{"infobase", "erp"}, {"period", {{"from", now - 3600}, {"to", now}}}});
  Json gaps_built;
  for (const Json& block : built["blocks"]) {
    if (block.value("id", "") == "resources") gaps_built = block["coverage_gaps"];
  }
  EXPECT_EQ(gaps_built, Json::array({Json::array({stop, stop + 300})})) << built.dump().substr(0, 3000);

  for (const auto& [id, length, coverage] : {std::tuple{"n-3", 86'400, "100 % (24 ч из 24 ч)"}, std::tuple{"n-4", 3600, "100 % (1 ч из 1 ч)"}}) {
    const std::string full = digest(id, "client/cpu.total", length);
    holds(full, fmt::format("Покрытие периода {}.", coverage));
    holds(full, "Разрывов нет: точки на месте весь период.");
  }
}

// A collector 2, 10 and 18 minutes in, its points rolled up by the store's
// own roll-up: a report of the last day and of the last three hours gives
// the resources and users blocks the time their points cover with no gap
// before the first of them, and every block without a source claims no
// coverage at all.
TEST_F(InProcessMcpProgramTest, AReportReadsTheNewestPointsAndABlockWithoutASourceClaimsNoCoverage) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  auto store = open_store();
  ASSERT_TRUE(store);
  const auto id = ms::ensure_series(*store, "cpu.total", "%", "collector");
  ASSERT_TRUE(id);
  const auto sessions = ms::ensure_series(*store, "cluster.sessions", "", "collector");
  ASSERT_TRUE(sessions);
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));

  std::int64_t written_from = now;
  int call_number = 0;
  for (const std::int64_t minutes : {2, 10, 18}) {
    // The same recording, begun further back.
    write_recording(*store, *id, now - minutes * 60, written_from, now);
    write_recording(*store, *sessions, now - minutes * 60, written_from, now);
    written_from = now - minutes * 60;
    ASSERT_TRUE(ms::rollup::run(*store, now, [] { return false; }));
    for (const std::int64_t length : {86'400, 10'800}) {
      const std::string call_id = fmt::format("r-{}", ++call_number % 10);
      const Json answer = call(service, call_id, "qel-reports", "digest",
                               Json{{"infobase", "erp"}, {"period", {{"from", now - length}, {"to", now}}}});
      ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
      const Json& result = answer["payload"]["result"];
      EXPECT_EQ(schema_errors(qel_executor::reports_mcp::tools()[0].raw["outputSchema"], result), std::vector<std::string>{});
      const auto said = resources_of(result);
      const std::int64_t percent = std::max<std::int64_t>(1, (200 * minutes * 60 + length) / (2 * length));
      // The stretch before the first point is the recording's start: not
      // covered, and no gap.
      EXPECT_EQ(said.block.value("coverage", Json()), (Json{{"percent", percent}, {"gaps", 0}})) << minutes << " " << length << " " << said.block.dump();
      EXPECT_NE(said.paragraph.find(fmt::format("Покрытие периода {} %. ", percent)), std::string::npos)
          << minutes << " " << length << " " << said.paragraph;
      EXPECT_NE(said.paragraph.find("Запись идёт с "), std::string::npos) << said.paragraph;
      EXPECT_EQ(said.users.value("coverage", Json()), (Json{{"percent", percent}, {"gaps", 0}})) << minutes << " " << length << " " << said.users.dump();
      std::size_t sourceless = 0;
      for (const Json& block : result["blocks"]) {
        if (!block["sources"].empty()) continue;
        ++sourceless;
        EXPECT_FALSE(block.contains("coverage")) << block.dump();
      }
      EXPECT_GT(sourceless, 0u);
      const std::string digest = result.value("digest", "");
      for (std::size_t at = digest.find("Источник: пока нет."); at != std::string::npos; at = digest.find("Источник: пока нет.", at + 1)) {
        const std::size_t line = digest.rfind('\n', at);
        EXPECT_EQ(digest.substr(line, at - line).find("Покрытие"), std::string::npos) << digest.substr(line, at - line);
      }
    }
  }
}

// A quarter with every point in place, the newest hour not yet rolled: the
// last day's report counts its 24 hours and covers the whole day.
TEST_F(InProcessMcpProgramTest, TheLastDaysReportOfAFullQuarterCountsEveryHour) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto id = ms::ensure_series(*store, "cpu.total", "%", "collector");
    ASSERT_TRUE(id);
    const std::int64_t raw_from = ms::bucket_start(now - 26 * 3600, 3600);
    std::vector<ms::SeriesBucket> hours;
    for (std::int64_t ts = raw_from - 90 * 86'400; ts < raw_from; ts += 3600) hours.push_back({*id, ts, 20, 25, 30, 360});
    ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Hour, hours));
    write_recording(*store, *id, raw_from, now, now);
    ASSERT_TRUE(ms::rollup::run(*store, now, [] { return false; }));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  const Json answer =
      call(service, "q-1", "qel-reports", "digest", Json{{"infobase", "erp"}, {"period", {{"from", now - 86'400}, {"to", now}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const auto said = resources_of(answer["payload"]["result"]);
  EXPECT_EQ(said.block.value("coverage", Json()), (Json{{"percent", 100}, {"gaps", 0}})) << said.block.dump();
  EXPECT_EQ(said.block.value("state", ""), "collecting") << said.block.dump();
  EXPECT_NE(said.paragraph.find("— собирается: мало данных (24 часа)."), std::string::npos) << said.paragraph;
  EXPECT_NE(said.paragraph.find("Покрытие периода 100 %."), std::string::npos) << said.paragraph;
}

// A quarter of hours at 28-32 %, and ten and twenty days ago a spike of
// 99 % in the 25 minutes after a half hour where the period ends, its hour
// bucket holding it while the five-minute buckets still hold that hour:
// the digest, the overview's processor tile and the report of a period
// ending there give the period's own maximum, never the spike past it.
TEST_F(InProcessMcpProgramTest, APeriodsFiguresStopAtItsEndThoughItsLastHourReachesPast) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  std::vector<std::int64_t> ends;
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto id = ms::ensure_series(*store, "cpu.total", "%", "collector");
    ASSERT_TRUE(id);
    const std::int64_t last_hour = ms::bucket_start(now, 3600) - 3600;
    std::vector<ms::SeriesBucket> hours;
    std::vector<ms::SeriesBucket> fives;
    for (const int days : {10, 20}) ends.push_back(ms::bucket_start(now - days * 86'400, 3600) + 1800);
    for (std::int64_t ts = last_hour - 90 * 86'400; ts <= last_hour; ts += 3600) {
      const bool spiked = std::ranges::find(ends, ts + 1800) != ends.end();
      hours.push_back({*id, ts, 28, spiked ? 30 + 69.0 * 25 / 60 : 30, spiked ? 99.0 : 32.0, 360});
      if (!spiked) continue;
      for (std::int64_t five = ts; five < ts + 3600; five += 300) {
        const bool spike = five >= ts + 1800 && five < ts + 3300;
        fives.push_back({*id, five, spike ? 99 : 28.0, spike ? 99 : 30.0, spike ? 99 : 32.0, 30});
      }
    }
    ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Hour, hours));
    ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::FiveMinute, fives));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));

  const std::string text =
      call(service, "p-1", "qel-metrics", "history_digest",
           Json{{"series", "cpu.total"}, {"period", {{"from", ends[0] - 86'400}, {"to", ends[0]}}}})["payload"]["result"]
          .value("digest", "");
  EXPECT_NE(text.find("Минимум 28 %, среднее 30 %, максимум 32 %."), std::string::npos) << text;

  const Json overview = page_request("qel/metrics.overview", Json{{"from", ends[1] - 86'400}, {"to", ends[1]}});
  Json processor;
  for (const Json& tile : overview["tiles"]) {
    if (tile.value("id", "") == "cpu") processor = tile;
  }
  EXPECT_EQ(processor.value("max", Json()), 32) << overview.dump().substr(0, 3000);
  EXPECT_EQ(processor.value("summary", ""), "в норме") << processor.dump();

  const Json built =
      page_request("qel/report.build", Json{{"infobase", "erp"}, {"period", {{"from", ends[0] - 7 * 86'400}, {"to", ends[0]}}}});
  std::size_t rows = 0;
  for (const Json& block : built["blocks"]) {
    if (block.value("id", "") != "resources") continue;
    for (const Json& table : block["details"]) {
      if (table.value("title", "") != "Профиль по часам суток") continue;
      for (const Json& row : table["rows"]) {
        ++rows;
        EXPECT_EQ(row["cells"][1].value("text", ""), "30,0") << row.dump();
      }
    }
  }
  EXPECT_EQ(rows, 24u) << built.dump().substr(0, 3000);
}

// A live collector's fixed past period, its end stamped on a raw point far
// above the rest: the overview gives the same figures before and after the
// roll-up puts that point into the minute bucket the period ends in, and
// names its peak, six seconds into a minute, by that minute both times.
TEST_F(InProcessMcpProgramTest, APastPeriodsOverviewIsTheSameBeforeAndAfterARollUp) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  auto store = open_store();
  ASSERT_TRUE(store);
  const auto id = ms::ensure_series(*store, "cpu.total", "%", "collector");
  ASSERT_TRUE(id);
  const std::int64_t first = ms::bucket_start(now - 7200, 60) + 6;
  const std::int64_t to = first + 3600 + 110;
  std::vector<ms::Point> points;
  for (std::int64_t ts = first; ts < now; ts += 10) {
    const bool high = ts >= first + 1800 && ts < first + 1860;
    points.push_back({*id, ts, ts == to ? 100.0 : high ? 96.0 : 50.0});
  }
  ASSERT_TRUE(ms::write_points(*store, points, now));
  qel_fakes::FakeAssistant service;
  start(service.url());
  const auto processor = [&] {
    const Json overview = page_request("qel/metrics.overview", Json{{"from", first + 60}, {"to", to}});
    for (const Json& tile : overview["tiles"]) {
      if (tile.value("id", "") == "cpu") {
        return Json{{"max", tile["max"]}, {"max_ts", tile["max_ts"]}, {"above_s", tile["above_s"]}, {"summary", tile["summary"]}};
      }
    }
    return Json();
  };
  const Json before = processor();
  ASSERT_TRUE(ms::rollup::run(*store, now, [] { return false; }));
  EXPECT_EQ(before.value("max", Json()), 96) << before.dump();
  EXPECT_EQ(before.value("max_ts", Json()), first + 1794) << before.dump();
  EXPECT_EQ(before.value("above_s", Json()), 60) << before.dump();
  EXPECT_EQ(processor(), before);
}

// Fifty hours of a collector's ten-second points, one tick in forty
// missed, with a 24-hour stop, a stop of 5 and one of 3 minutes in one hour,
// stops of 59 s and 61 s, and a dip to 2 % in the minute before a period
// that starts 57 s into it: each reader's answer about these past periods
// is the same before the roll-ups, after them and after the raw cut.
TEST_F(InProcessMcpProgramTest, PastPeriodsReadTheSameBeforeAndAfterTheRollUpsAndTheRawCut) {
  const std::int64_t now = ms::bucket_start(qel_platform::unix_seconds(*qel_platform::system_clock()), 10);
  const std::int64_t first = ms::bucket_start(now - 50 * 3600, 3600) + 1800;
  const std::int64_t long_stop = first + 3600;  // to long_stop + 24 h
  const std::int64_t hour = ms::bucket_start(first + 30 * 3600, 3600);
  const std::int64_t mid_hour = hour + 3 * 3600 + 53 * 60 + 57;
  const std::vector<std::pair<std::int64_t, std::int64_t>> stops{
      {long_stop, long_stop + 86'400}, {hour + 600, hour + 900},      {hour + 2100, hour + 2280},
      {hour + 7200, hour + 7259},      {hour + 10'800, hour + 10'861}};
  auto store = open_store();
  ASSERT_TRUE(store);
  const auto id = ms::ensure_series(*store, "cpu.total", "%", "collector");
  ASSERT_TRUE(id);
  std::vector<ms::Point> points;
  std::uint64_t tick = 0;
  for (std::int64_t ts = first; ts < now; ts += 10) {
    if (++tick % 40 == 17) continue;
    if (std::ranges::any_of(stops, [&](const auto& stop) { return ts >= stop.first && ts < stop.second; })) continue;
    const bool dip = ts >= ms::bucket_start(mid_hour, 60) && ts < mid_hour;
    // The values' phase stands against the planted hours, not the clock, so
    // the figures are the same at any time of day; at this phase the last
    // period's mean lies by a rounding edge, where a mean weighed otherwise
    // than its roll-up's would read another.
    const double wave = static_cast<double>((ts - first + 60) % 70) / 10;
    points.push_back({*id, ts, dip ? 2.0 : ts % 3600 < 600 ? 96.0 : 28.0 + wave});
  }
  ASSERT_TRUE(ms::write_points(*store, points, first));
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  const std::int64_t day = long_stop + 86'400 - 3 * 3600 - 8 * 60;
  const std::vector<std::pair<std::int64_t, std::int64_t>> periods{
      {hour, hour + 3600}, {day, day + 86'400}, {mid_hour, mid_hour + 3600}, {first, first + 26 * 3600}};
  // Each call its own id, ending in a digit as the envelope's id needs.
  int call_number = 0;
  const auto next_id = [&] {
    ++call_number;
    return fmt::format("c{}-{}", call_number, call_number % 10);
  };
  const auto answers = [&] {
    Json out = Json::array();
    for (const auto& [from, to] : periods) {
      const Json period{{"from", from}, {"to", to}};
      const std::string history =
          call(service, next_id(), "qel-metrics", "history_digest",
               Json{{"series", "cpu.total"}, {"period", period}})["payload"]["result"].value("digest", "");
      const auto said = resources_of(call(service, next_id(), "qel-reports", "digest",
                                          Json{{"infobase", "erp"}, {"period", period}})["payload"]["result"]);
      Json built_resources;
      const Json built = page_request("qel/report.build", Json{{"infobase", "erp"}, {"period", period}});
      for (const Json& block : built["blocks"]) {
        if (block.value("id", "") == "resources") {
          built_resources = Json{{"coverage_gaps", block["coverage_gaps"]}, {"recorded_from", block.value("recorded_from", Json())}};
        }
      }
      Json processor;
      const Json overview = page_request("qel/metrics.overview", period);
      for (const Json& tile : overview["tiles"]) {
        if (tile.value("id", "") == "cpu") {
          processor = Json{{"max", tile["max"]}, {"max_ts", tile["max_ts"]}, {"above_s", tile["above_s"]}, {"summary", tile["summary"]}};
        }
      }
      // A digest names its series' reference, and a reference the period it
      // was asked about: the same whatever the store's state.
      // The trend's halves are means that a roll-up may move across their
      // rounding; the word they give stays.
      std::string told = history;
      const auto trend = told.find("Тренд: ");
      if (trend != std::string::npos) told.erase(told.find(" — ", trend), told.find('\n', trend) - told.find(" — ", trend));
      out.push_back(Json{{"history", told},
                         {"digest", said.paragraph},
                         {"coverage", said.block.value("coverage", Json())},
                         {"built", built_resources},
                         {"overview", processor}});
    }
    // The week up to the day's end: its minutes beyond the norm lie in hour
    // buckets whose other minutes are within it.
    const Json week = page_request("qel/metrics.overview", Json{{"from", day - 6 * 86'400}, {"to", day + 86'400}});
    for (const Json& tile : week["tiles"]) {
      if (tile.value("id", "") == "cpu") out.push_back(Json{{"week", Json{{"above_s", tile["above_s"]}, {"summary", tile["summary"]}}}});
    }
    return out;
  };
  const Json before = answers();
  const Json& hour_answer = before[0];
  EXPECT_NE(hour_answer["digest"].get<std::string>().find("Покрытие периода 87 %, разрывов: 2."), std::string::npos)
      << hour_answer.dump();
  EXPECT_NE(hour_answer["history"].get<std::string>().find("Покрытие периода 87 %"), std::string::npos) << hour_answer.dump();
  EXPECT_NE(before[1]["history"].get<std::string>().find("(3 ч 8 мин)"), std::string::npos) << before[1].dump();
  EXPECT_EQ(before[2]["history"].get<std::string>().find("Минимум 2 %"), std::string::npos) << before[2].dump();
  EXPECT_NE(before[3]["history"].get<std::string>().find("(24 ч)"), std::string::npos) << before[3].dump();
  // The 59-s stop is no gap, the 61-s one is.
  EXPECT_NE(before[3]["history"].get<std::string>().find("Разрывы: "), std::string::npos) << before[3].dump();
  // The first ten minutes of each hour stand beyond the norm.
  for (const std::size_t k : {1u, 3u}) EXPECT_GT(before[k]["overview"].value("above_s", 0), 0) << before[k].dump();
  EXPECT_GT(before.back()["week"].value("above_s", 0), 0) << before.back().dump();
  ASSERT_TRUE(ms::rollup::run(*store, now - 6 * 3600, [] { return false; }));
  EXPECT_EQ(answers(), before);
  ASSERT_TRUE(ms::rollup::run(*store, now, [] { return false; }));
  EXPECT_EQ(answers(), before);
  char* message = nullptr;
  const std::string cut = fmt::format("DELETE FROM points_raw WHERE ts < {}", now - 48 * 3600);
  ASSERT_EQ(sqlite3_exec(store->connection(), cut.c_str(), nullptr, nullptr, &message), SQLITE_OK);
  const Json after_cut = answers();
  EXPECT_EQ(after_cut[3]["history"], before[3]["history"]);
  EXPECT_EQ(after_cut[3]["built"], before[3]["built"]);
  for (std::size_t k = 0; k < periods.size(); ++k) EXPECT_EQ(after_cut[k]["overview"], before[k]["overview"]) << k;
  EXPECT_EQ(after_cut.back(), before.back());
}

// Six weeks of the processor's hours, three hours a day near its alarm
// level and more so in the report's week, whose last two days are a
// collector's ten-second points (one tick in forty missed): the week's
// comparison with the week before and its capacity block give the same
// figures before the roll-ups and after each of them.
TEST_F(InProcessMcpProgramTest, AComparisonOfTwoPastWeeksIsTheSameBeforeAndAfterTheRollUps) {
  const std::int64_t now = ms::bucket_start(qel_platform::unix_seconds(*qel_platform::system_clock()), 10);
  const std::int64_t to = ms::bucket_start(now, 3600) - 3600;
  const std::int64_t raw_from = to - 2 * 86'400;
  const auto value_at = [&](std::int64_t ts) {
    const std::int64_t hour = ts / 3600 % 24;
    if (hour < 9 || hour > 11) return 30.0 + static_cast<double>(ts % 70) / 10;
    return ts >= to - 7 * 86'400 ? 95.0 : 88.0;
  };
  auto store = open_store();
  ASSERT_TRUE(store);
  const auto id = ms::ensure_series(*store, "cpu.total", "%", "collector");
  ASSERT_TRUE(id);
  std::vector<ms::SeriesBucket> hours;
  for (std::int64_t ts = to - 42 * 86'400; ts < raw_from; ts += 3600) {
    const double v = value_at(ts);
    hours.push_back({*id, ts, v, v, v, 360});
  }
  ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Hour, hours));
  std::vector<ms::Point> points;
  std::uint64_t tick = 0;
  for (std::int64_t ts = raw_from; ts < now; ts += 10) {
    if (++tick % 40 != 17) points.push_back({*id, ts, value_at(ts)});
  }
  ASSERT_TRUE(ms::write_points(*store, points, raw_from));
  qel_fakes::FakeAssistant service;
  start(service.url());
  const Json week{{"from", to - 7 * 86'400}, {"to", to}};
  const Json before_week{{"from", to - 14 * 86'400}, {"to", to - 7 * 86'400}};
  const auto figures = [&] {
    const Json built = page_request("qel/report.build", Json{{"infobase", "erp"}, {"period", week}, {"compare", before_week}});
    Json out = Json::object();
    for (const Json& block : built["blocks"]) {
      const std::string id_of = block.value("id", "");
      if (id_of == "resources") out["resources"] = Json{{"headline", block["headline"]}, {"details", block["details"]}};
      if (id_of == "capacity") out["capacity"] = Json{{"headline", block["headline"]}, {"details", block["details"]}};
    }
    return out;
  };
  const Json before = figures();
  ASSERT_TRUE(before["resources"]["headline"].is_object()) << before.dump().substr(0, 3000);
  // The hours are told in the machine's local time.
  EXPECT_NE(before["resources"]["headline"]["change"].value("text", "").find("(процессор в часы пика 95 % против 88 %)"),
            std::string::npos)
      << before["resources"].dump().substr(0, 3000);
  EXPECT_TRUE(before.contains("capacity")) << before.dump().substr(0, 3000);
  ASSERT_TRUE(ms::rollup::run(*store, now - 86'400, [] { return false; }));
  EXPECT_EQ(figures(), before);
  ASSERT_TRUE(ms::rollup::run(*store, now, [] { return false; }));
  EXPECT_EQ(figures(), before);
}

// The line of `text` that starts with `head`, without its end.
std::string line_from(const std::string& text, std::string_view head) {
  const auto at = text.find(head);
  if (at == std::string::npos) return "";
  return text.substr(at, text.find('\n', at) - at);
}

// A history digest's least and greatest value, without the mean between.
std::string extremes_of(const std::string& text) {
  const std::string values = line_from(text, "Минимум ");
  const auto high = values.find("максимум ");
  return values.substr(0, values.find(',')) + (high == std::string::npos ? "" : " " + values.substr(high));
}

// The real collector over the program's data folder, its maintenance pass
// due at each batch.
class CollectorRun {
 public:
  // `more`: further environment (the OS-log rounds' test pace).
  explicit CollectorRun(const fs::path& root, const std::map<std::string, std::string>& more = {}) {
    std::map<std::string, std::string> environment{{"LOCALAPPDATA", (root / "local").string()},
                                                   {"PROGRAMDATA", (root / "programdata").string()},
                                                   {"PATH", "/usr/bin:/bin"},
                                                   {"NO_COLOR", "1"},
                                                   {"QEL_SENTRY_DSN", ""},
                                                   {"QEL_TEST_MAINTENANCE_PERIOD_S", "1"}};
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
      if (const char* value = std::getenv(name)) environment.emplace(name, value);
    }
    environment.insert(more.begin(), more.end());
    auto child = process::Child::spawn({.program = qel_platform::testing::built_program("QEL_EXECUTOR_BINARY"),
                                        .args = {"--collector"},
                                        .inherit_environment = false,
                                        .set_environment = environment,
                                        .stdin_mode = process::Stdio::Null,
                                        .stdout_mode = process::Stdio::Null});
    EXPECT_TRUE(child.has_value());
    if (child) child_.emplace(std::move(*child));
  }
  ~CollectorRun() {
    if (!child_) return;
    child_->kill();
    (void)child_->wait();
  }
  CollectorRun(const CollectorRun&) = delete;
  CollectorRun& operator=(const CollectorRun&) = delete;

  // Whether its next maintenance pass finished, as its log says.
  bool next_pass(const std::function<void()>& each_line = {}) { return until({"qel-executor: metrics cleanup finished"}, each_line); }
  // Whether its log came to a line holding one of `texts`; `each_line` runs
  // as each line comes.
  bool until(std::initializer_list<std::string_view> texts, const std::function<void()>& each_line = {}) {
    while (child_) {
      auto line = child_->read_stderr_line();
      if (!line || !*line) return false;
      log_ += **line + "\n";
      if (each_line) each_line();
      if (std::ranges::any_of(texts, [&](std::string_view text) { return (*line)->find(text) != std::string::npos; })) return true;
    }
    return false;
  }
  const std::string& log() const { return log_; }

 private:
  std::optional<process::Child> child_;
  std::string log_;
};

// Three rounds of the real collector over a journal of the test's own, each
// with PostgreSQL's errors of one label whose lines differ in a number (15 a
// round, each round's moment titled by its latest line) and of one whose
// lines differ in a path (3 a round), beside moments of the first label an
// earlier build stored without labels in a store of schema 11, and five
// error lines of another program whose name begins with postgres: the
// assistant's digest gives each label one group with its label's count,
// and the other program's lines five events of five moments.
TEST_F(InProcessMcpProgramTest, TheMomentsDigestGivesEachLabelOfTheCollectorsRoundsOneGroup) {
  using namespace qel_exec_history::oslog::own_journal;
  QEL_IN_OWN_JOURNAL(journal);
  namespace oslog = qel_exec_history::oslog;
  const std::int64_t now = now_usec();
  const std::string attempt = "ERROR:  could not connect to server pgmaster01 after attempt ";
  {
    std::vector<oslog::OsEvent> events;
    for (int i = 0; i < 12; ++i) {
      const std::int64_t at = now / kSecond - 1800 + i;
      events.push_back({.channel = "Application", .source = "postgres", .record_id = std::to_string(i),
                        .message = attempt + std::to_string(40'000 + i), .ts = at, .level = oslog::OsEventLevel::Error,
                        .journal = true, .usec = at * kSecond, .identity = "old:" + std::to_string(i)});
    }
    auto moments = oslog::cron::build_moments(std::move(events), oslog::parse_dictionary(oslog::builtin_dictionary()).value());
    for (auto& m : moments) m.label.reset();
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(ms::moments::write_moments(*store, moments));
  }
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "metrics.sqlite").c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw, "ALTER TABLE moments DROP COLUMN label; PRAGMA user_version = 11", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(raw);

  const std::string boot = OwnJournalSetup::machine_boot();
  for (int r = 0; r < 3; ++r) {
    std::vector<PgLine> lines;
    for (int i = 0; i < 15; ++i) {
      const int pid = 5'000 + 100 * r + i;
      lines.push_back({pid, "4", fmt::format("[1-1] {}{}{}", pid_prefix(pid), attempt, 56'264 + 1000 * r + i)});
    }
    for (int i = 0; i < 3; ++i) {
      const int pid = 6'000 + 100 * r + i;
      lines.push_back({pid, "4",
                       fmt::format("[1-1] {}ERROR:  could not open file \"base/16384/{}\": No such file or directory", pid_prefix(pid),
                                   2'619 + 10 * r + i)});
    }
    journal.write_exported(pg_entries(lines, now - (600 - 60 * r) * kSecond), fmt::format("round-{}", r), boot);
    if (r == 0) {
      std::vector<PgLine> exporter;
      for (int i = 0; i < 5; ++i) {
        exporter.push_back({777, "3", fmt::format("ts=2027-01-01T10:00:0{}.000Z caller=main.go:{} level=error msg=\"Error opening "
                                                  "connection to database\" err=\"dial tcp 127.0.0.1:5432: connect: connection refused\"",
                                                  i, 100 + i)});
      }
      journal.write_exported(pg_entries(exporter, now - 590 * kSecond, "postgres_exporter"), "exporter", boot);
    }
    CollectorRun collector(root_, {{"QEL_TEST_OSLOG_FIRST_DELAY_S", "0"}, {"QEL_TEST_OSLOG_INTERVAL_S", "1"}});
    ASSERT_TRUE(collector.until({"oslog round finished"})) << collector.log();
  }

  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  const Json answer = call(service, "l-1", "qel-metrics", "moments_digest", Json{{"period", {{"last_hours", 2}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const Json& result = answer["payload"]["result"];
  std::map<std::string, std::vector<std::uint64_t>> counts;  // of each label, its groups' counts
  for (const Json& group : result["groups"]) {
    const std::string explanation = group["explanation"].get<std::string>();
    const std::string source = group["source"].get<std::string>();
    const std::string label = source == "postgres_exporter"           ? source
                              : explanation.find(attempt) != std::string::npos ? "attempt"
                              : explanation.find("base/16384/") != std::string::npos ? "path"
                                                                                     : explanation;
    counts[label].push_back(group["count"].get<std::uint64_t>());
  }
  using Counts = std::map<std::string, std::vector<std::uint64_t>>;
  EXPECT_EQ(counts, (Counts{{"attempt", {57}}, {"path", {9}}, {"postgres_exporter", {5}}})) << result["digest"];
  EXPECT_EQ(result["total"], 71) << result["digest"];
}

// Thirty rounds of the real collector, each a run of its own, over 3,000 new
// processes' one-line messages a round and the first lines of messages
// whose other lines open the two rounds after: the handover row stays flat
// from the third round on (a round's own memory is measured in the
// history's own tests, apart from the store's cache), and the
// assistant's digest counts each split message once, its moment holding
// all its lines and saying lines may not have reached the history.
TEST_F(InProcessMcpProgramTest, ThirtyCollectorRoundsKeepTheHandoverFlatAndEachSplitMessageWhole) {
  using namespace qel_exec_history::oslog::own_journal;
  QEL_IN_OWN_JOURNAL(journal);
  constexpr int kRounds = 30;
  constexpr int kSplit = 10;
  const SplitRounds scene{.rounds = kRounds, .processes = 3'000, .split = kSplit};
  const std::int64_t t = now_usec() - 3600 * kSecond;
  const std::string boot = OwnJournalSetup::machine_boot();
  std::vector<Handover> handed;
  for (int r = 0; r < kRounds + 2; ++r) {
    SCOPED_TRACE(fmt::format("round {}", r));
    journal.write_exported(pg_entries(scene.lines(r), t + 60 * kSecond * r), fmt::format("round-{}", r), boot);
    CollectorRun collector(root_, {{"QEL_TEST_OSLOG_FIRST_DELAY_S", "0"}, {"QEL_TEST_OSLOG_INTERVAL_S", "1"}});
    ASSERT_TRUE(collector.until({"oslog round finished"})) << collector.log();
    handed.push_back(handover_of(data_dir() / "metrics.sqlite"));
  }
  for (int r = 2; r < kRounds; ++r) {
    EXPECT_LE(handed[r].bytes * 10, handed[2].bytes * 11) << "round " << r << ": " << handed[r].rows << " rows";
  }
  const auto rows = oslog_moment_rows(data_dir() / "metrics.sqlite", "id");
  std::size_t split = 0;
  for (const auto& row : rows) {
    if (row[1].find("does not exist") == std::string::npos) continue;
    ++split;
    EXPECT_NE(row[2].find("goes on\n"), std::string::npos) << row[2];
    EXPECT_NE(row[2].find("HINT:  and ends.\nСтроки сообщения могли не попасть в историю"), std::string::npos) << row[2];
  }
  EXPECT_EQ(split, std::size_t{kRounds * kSplit});

  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  const Json answer = call(service, "s-1", "qel-metrics", "moments_digest", Json{{"period", {{"last_hours", 2}}}});
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  const Json& result = answer["payload"]["result"];
  EXPECT_EQ(result["total"], kRounds * (3'000 + kSplit)) << result["digest"];
}

// Five days of a collector's ten-second points, one tick in forty missed,
// planted in the program's data folder; the real collector's passes roll
// them up and cut those older than two days. Past periods three and four
// days back read the same before the pass, after it and after the next, in
// every reader: an hour from 35 s into a minute to 25 s into one, with
// marks of their own value in those minutes outside it, which no figure
// takes; stops of 90, 60 and 300 s across a minute's and a five-minute
// edge, each one gap, and one of 50 s, none; a 130-s run beyond the norm
// inside a five-minute bucket; a day short of whole by a five-minute stop,
// which is not said to be covered whole.
TEST_F(InProcessMcpProgramTest, PastPeriodsReadTheSameOnceTheCollectorCutsTheirRawPoints) {
  const std::int64_t now = ms::bucket_start(qel_platform::unix_seconds(*qel_platform::system_clock()), 10);
  const std::int64_t first = ms::bucket_start(now - 5 * 86'400, 3600);
  const std::int64_t base = ms::bucket_start(now - 3 * 86'400, 3600);
  const ms::Gap edges{base + 35, base + 3600 + 25};
  const std::int64_t stops_hour = base + 2 * 3600;
  const ms::Gap run{base + 4 * 3600 + 130, base + 4 * 3600 + 260};
  const ms::Gap day{base - 86'400 + 425, base + 425};
  const std::vector<ms::Gap> stops{{stops_hour + 620, stops_hour + 710},
                                   {stops_hour + 1230, stops_hour + 1290},
                                   {stops_hour + 1830, stops_hour + 1880},
                                   {stops_hour + 2680, stops_hour + 2980},
                                   {base - 86'400 + 4 * 3600 + 580, base - 86'400 + 4 * 3600 + 880}};
  const auto within = [](const ms::Gap& g, std::int64_t ts, std::int64_t reach) { return ts >= g.from - reach && ts < g.to + reach; };
  std::int64_t id = 0;
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    const auto made = ms::ensure_series(*store, "cpu.total", "%", "os_counters");
    ASSERT_TRUE(made);
    id = *made;
    std::vector<ms::Point> points;
    for (std::int64_t ts = first; ts < now - 60; ts += 10) {
      const bool near_stop = std::ranges::any_of(stops, [&](const ms::Gap& g) { return within(g, ts, 30); });
      if (std::ranges::any_of(stops, [&](const ms::Gap& g) { return within(g, ts, 0); })) continue;
      if (ts / 10 % 40 == 17 && !near_stop && !within(run, ts, 30) && !within(edges, ts, 60) && !within(edges, ts - 3600, 60)) continue;
      const double value = ts >= base && ts < edges.from              ? 62.0
                           : ts >= edges.to && ts < base + 3660       ? 61.0
                           : within(run, ts, 0)                       ? 95.0
                                                                      : 30 + static_cast<double>(ts / 10 % 7) / 2;
      points.push_back({*made, ts, value});
    }
    ASSERT_TRUE(ms::write_points(*store, points, now));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  const std::vector<ms::Gap> periods{edges, {stops_hour, stops_hour + 3600}, {run.from - 1800, run.from + 1800}, day};
  int call_number = 0;
  const auto next_id = [&] {
    ++call_number;
    return fmt::format("k{}-{}", call_number, call_number % 10);
  };
  const auto answers = [&] {
    Json out = Json::array();
    for (const auto& [from, to] : periods) {
      const Json period{{"from", from}, {"to", to}};
      const std::string history =
          call(service, next_id(), "qel-metrics", "history_digest",
               Json{{"series", "cpu.total"}, {"period", period}})["payload"]["result"].value("digest", "");
      const auto said = resources_of(call(service, next_id(), "qel-reports", "digest",
                                          Json{{"infobase", "erp"}, {"period", period}})["payload"]["result"]);
      Json built_gaps;
      const Json built = page_request("qel/report.build", Json{{"infobase", "erp"}, {"period", period}});
      for (const Json& block : built["blocks"]) {
        if (block.value("id", "") == "resources") built_gaps = block["coverage_gaps"];
      }
      Json tile;
      const Json overview = page_request("qel/metrics.overview", period);
      for (const Json& each : overview["tiles"]) {
        if (each.value("id", "") == "cpu") tile = Json{{"max", each["max"]}, {"above_s", each["above_s"]}};
      }
      // The chart by the minute: each point its least, mean and greatest.
      const Json chart =
          page_request("qel/metrics.query", Json{{"series_id", std::to_string(id)}, {"from", from}, {"to", to}, {"step_s", 60}});
      double chart_high = 0;
      for (const Json& point : chart["points"]) chart_high = std::max(chart_high, point.back().get<double>());
      out.push_back(Json{{"coverage", line_from(history, "Покрытие периода ")},
                         {"gaps", line_from(history, "Разрыв")},
                         {"extremes", extremes_of(history)},
                         {"now", line_from(history, "Сейчас ").substr(0, line_from(history, "Сейчас ").find(" (последняя"))},
                         {"digest", said.block.value("coverage", Json())},
                         {"built", built_gaps},
                         {"overview", tile},
                         {"chart_gaps", chart["gaps"]},
                         {"chart_high", chart_high}});
    }
    return out;
  };
  const Json before = answers();
  ASSERT_EQ(before.size(), periods.size());
  EXPECT_EQ(before[0]["extremes"], "Минимум 30 % максимум 33 %.") << before[0].dump();
  EXPECT_EQ(before[0]["overview"]["max"], 33) << before[0].dump();
  EXPECT_EQ(before[0]["chart_high"], 33) << before[0].dump();
  EXPECT_EQ(before[1]["coverage"].get<std::string>().find("Покрытие периода 88 %"), 0u) << before[1].dump();
  EXPECT_NE(before[1]["gaps"].get<std::string>().find("(5 мин)"), std::string::npos) << before[1].dump();
  EXPECT_EQ(before[1]["digest"], (Json{{"percent", 88}, {"gaps", 3}})) << before[1].dump();
  EXPECT_EQ(before[2]["overview"]["above_s"], 130) << before[2].dump();
  EXPECT_EQ(before[3]["coverage"].get<std::string>().find("Покрытие периода 99,6 % (23 ч 55 мин из 24 ч)"), 0u) << before[3].dump();
  EXPECT_EQ(before[3]["digest"], (Json{{"percent", 99}, {"gaps", 1}})) << before[3].dump();
  CollectorRun collector(root_);
  for (const char* pass : {"after the pass", "after the next"}) {
    ASSERT_TRUE(collector.next_pass()) << collector.log();
    const Json after = answers();
    for (std::size_t k = 0; k < periods.size(); ++k) {
      // «Сейчас» is the newest whole bucket's mean once its raw points are cut.
      for (const char* figure : {"coverage", "gaps", "extremes", "digest", "built", "overview", "chart_gaps", "chart_high"}) {
        EXPECT_EQ(after[k][figure], before[k][figure]) << pass << ", period " << k << ", " << figure;
      }
    }
    EXPECT_EQ(after[0]["now"].get<std::string>().find("61 %"), std::string::npos) << pass << after[0].dump();
  }
  auto store = open_store();
  ASSERT_TRUE(store);
  const auto raw_left = ms::series_read::layer_values(*store, ms::Layer::Raw, id, first, now - 2 * 86'400 - 3600);
  ASSERT_TRUE(raw_left);
  EXPECT_TRUE(raw_left->empty()) << "the collector cut no raw point";
}

// «обычно в это время» judged on its figures as written: where the range
// shown holds the value shown («30–30 %» and 30 %) the value is usual, though
// the unrounded figures differ; a value outside its shown range is above or
// below it.
TEST_F(InProcessMcpProgramTest, TheUsualRangeIsJudgedOnTheFiguresItShows) {
  struct Case {
    std::string name;
    double low;
    double high;
    double now;
    std::string range;
    std::string verdict;
  };
  const std::vector<Case> cases = {
      {"case.lower", 30.01, 30.04, 29.98, "30–30 %", "как обычно"},
      {"case.upper", 29.96, 29.99, 30.02, "30–30 %", "как обычно"},
      {"case.over", 29.96, 30.04, 31, "30–30 %", "выше обычного"},
      {"case.under", 29.96, 30.04, 29, "30–30 %", "ниже обычного"},
  };
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const std::int64_t from = ms::bucket_start(now, 3600) - 3600;
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    for (const Case& c : cases) {
      const auto id = ms::ensure_series(*store, c.name, "%", "client");
      ASSERT_TRUE(id);
      std::vector<ms::SeriesBucket> hours;
      for (std::int64_t ts = from - 28 * 86'400; ts < from; ts += 3600) {
        const double v = c.low + (c.high - c.low) * static_cast<double>(ts / 86'400 % 4) / 3;
        hours.push_back({*id, ts, v, v, v, 360});
      }
      ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Hour, hours));
      std::vector<ms::Point> points;
      for (std::int64_t ts = from; ts < from + 3600; ts += 10) points.push_back({*id, ts, c.now});
      ASSERT_TRUE(ms::write_points(*store, points, now));
    }
  }
  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string text = call(service, fmt::format("u-{}", i + 1), "qel-metrics", "history_digest",
                                  Json{{"series", "client/" + c.name}, {"period", {{"from", from}, {"to", from + 3600}}}})["payload"]["result"]
                                 .value("digest", "");
    const std::string said = line_from(text, "Сейчас ");
    EXPECT_NE(said.find(") " + c.range + " (наблюдений: "), std::string::npos) << c.name << ": " << said;
    EXPECT_TRUE(said.ends_with("— " + c.verdict + ".")) << c.name << ": " << said;
  }
}

// Twenty-two periods of 12.5 hours, thirteen hours apart from two to
// fourteen days back, half ending 7 s after an hour's start and half 7 s
// before one, so that their ends fall on every phase of the processor's
// eleven-step cycle of 29.5 % to 30.5 % on each side of an hour's edge; the
// processor at 99.5 % in the five minutes after each end. Before the
// collector's pass and after it has cut the raw points, «Сейчас» in the
// history digest and the overview's tile is the newest sample inside the
// period or the newest whole minute's mean before its end, as planted,
// never the minute or hour reaching past it; no figure takes the marks.
TEST_F(InProcessMcpProgramTest, TheNewestPointOfAPeriodEndingAtAnyPhaseBesideAnHoursEdgeIsTakenFromInsideIt) {
  constexpr int kPeriods = 22;
  constexpr std::int64_t kLength = 45'000;
  const std::int64_t now = ms::bucket_start(qel_platform::unix_seconds(*qel_platform::system_clock()), 10);
  const std::int64_t newest_hour = ms::bucket_start(now - 2 * 86'400 - 7200, 3600);
  std::vector<std::int64_t> ends;
  for (int k = 0; k < kPeriods; ++k) ends.push_back(newest_hour - k * 13 * 3600 + (k % 2 == 0 ? 7 : -7));
  const auto marked = [&](std::int64_t ts) {
    return std::ranges::any_of(ends, [&](std::int64_t to) { return ts >= to && ts < to + 300; });
  };
  const auto value_at = [&](std::int64_t ts) { return marked(ts) ? 99.5 : 29.5 + static_cast<double>(ts / 10 % 11) / 10; };
  // The figures each period's end may show: its newest sample and the mean
  // of its newest whole minute.
  struct Allowed {
    double last_inside;
    double minute_mean;
  };
  std::vector<Allowed> allowed;
  std::set<std::pair<bool, std::int64_t>> phases;
  for (const std::int64_t to : ends) {
    const std::int64_t last = ms::bucket_start(to - 1, 10);
    const std::int64_t minute = ms::bucket_start(to, 60) - 60;
    double sum = 0;
    for (std::int64_t ts = minute; ts < minute + 60; ts += 10) sum += value_at(ts);
    allowed.push_back({value_at(last), sum / 6});
    phases.insert({to % 3600 < 1800, last / 10 % 11});
  }
  ASSERT_EQ(phases.size(), 22u) << "every phase on both sides of an hour's edge";
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    const std::int64_t id = collector_cpu(*store);
    std::vector<ms::Point> points;
    for (std::int64_t ts = ms::bucket_start(ends.back() - kLength - 3600, 3600); ts < now - 60; ts += 10) {
      points.push_back({id, ts, value_at(ts)});
    }
    ASSERT_TRUE(ms::write_points(*store, points, now));
  }
  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  int calls = 0;
  const auto near_allowed = [](double shown, const Allowed& a, double within) {
    return std::abs(shown - a.last_inside) <= within || std::abs(shown - a.minute_mean) <= within;
  };
  const auto check = [&](const std::string& when) {
    for (int k = 0; k < kPeriods; ++k) {
      const Json period{{"from", ends[k] - kLength}, {"to", ends[k]}};
      const std::string where = fmt::format("{}, period ending {} (last sample {}, last minute {})", when, ends[k],
                                            allowed[k].last_inside, allowed[k].minute_mean);
      ++calls;
      const std::string text = call(service, fmt::format("w{}-{}", calls, calls % 10), "qel-metrics", "history_digest",
                                    Json{{"series", "cpu.total"}, {"period", period}})["payload"]["result"]
                                   .value("digest", "");
      const std::string said = line_from(text, "Сейчас ");
      ASSERT_FALSE(said.empty()) << where << "\n" << text;
      std::string number = said.substr(std::string_view("Сейчас ").size(), said.find(" %") - std::string_view("Сейчас ").size());
      std::ranges::replace(number, ',', '.');
      EXPECT_TRUE(near_allowed(std::stod(number), allowed[k], 0.05 + 1e-9)) << where << ": " << said;
      EXPECT_NE(text.find("максимум 30,5 %"), std::string::npos) << where << "\n" << text;
      const Json overview = page_request("qel/metrics.overview", period);
      Json tile;
      for (const Json& each : overview["tiles"]) {
        if (each.value("id", "") == "cpu") tile = each;
      }
      ASSERT_TRUE(tile.contains("current")) << where << ": " << overview.dump().substr(0, 2000);
      EXPECT_TRUE(near_allowed(tile["current"].get<double>(), allowed[k], 1e-6)) << where << ": " << tile.dump();
      EXPECT_LE(tile.value("max", 100.0), 30.5) << where << ": " << tile.dump();
      const std::string report = page_request("qel/report.build", Json{{"infobase", "erp"}, {"period", period}}).dump();
      for (const char* mark : {"99.5", "99,5", "87.9", "87,9"}) {
        EXPECT_EQ(report.find(mark), std::string::npos) << where << ": the report took a mark " << mark;
      }
    }
  };
  check("before the pass");
  CollectorRun collector(root_);
  ASSERT_TRUE(collector.next_pass()) << collector.log();
  check("after the pass");
}

// A year of ten-second raw points of one series: the collector's one pass
// rolls it up and cuts it by age, the write-ahead log under the store's size
// at every line the collector logs meanwhile and truncated after the pass.
std::uintmax_t size_of(const fs::path& file) {
  std::error_code error;
  const auto size = fs::file_size(file, error);
  return error ? std::uintmax_t{0} : size;
}

// The write-ahead log's largest size beside the store's at the same moment,
// sampled at each line of the collector's log.
struct LogPeak {
  fs::path store;
  std::uintmax_t peak = 0;
  std::uintmax_t store_at_peak = 1;
  std::size_t lines = 0;

  void sample() {
    ++lines;
    const std::uintmax_t log_now = size_of(store.string() + "-wal");
    const std::uintmax_t store_now = size_of(store);
    if (log_now * store_at_peak > peak * store_now) {
      peak = log_now;
      store_at_peak = store_now;
    }
  }
};

// A year of the collector's processor series as ten-second raw points,
// valued ts % 97, up to a minute before `now`, in the store of `folder`; its
// series id.
std::int64_t plant_a_year(const fs::path& folder, std::int64_t now) {
  auto opened = ms::MetricsStore::open(folder / "metrics.sqlite", ms::StoreConfig{}, qel_platform::system_clock());
  EXPECT_TRUE(opened);
  if (!opened) return 0;
  ms::MetricsStore& store = *opened;
  const std::int64_t series = ms::ensure_series(store, "cpu.total", "%", "os_counters").value_or(0);
  EXPECT_EQ(sqlite3_exec(store.connection(),
                         fmt::format("WITH RECURSIVE t(ts) AS (SELECT {0} UNION ALL SELECT ts + 10 FROM t WHERE ts + 10 < {1}) "
                                     "INSERT INTO points_raw (series_id, ts, value) SELECT {2}, ts, ts % 97 FROM t",
                                     now - 365 * 86'400, now - 60, series)
                             .c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  return series;
}

TEST_F(InProcessMcpProgramTest, ACollectorsPassOverAYearOfRawPointsKeepsTheLogUnderTheStore) {
  const std::int64_t now = ms::bucket_start(qel_platform::unix_seconds(*qel_platform::system_clock()), 10);
  const fs::path path = data_dir() / "metrics.sqlite";
  const std::int64_t series = plant_a_year(data_dir(), now);
  const fs::path wal = path.string() + "-wal";
  LogPeak log{path};
  CollectorRun collector(root_);
  ASSERT_TRUE(collector.next_pass([&] { log.sample(); })) << collector.log();
  EXPECT_LT(log.peak, log.store_at_peak) << "the write-ahead log outgrew the store, sampled at " << log.lines << " lines";
  // The pass's end, or the next pass where none is told.
  ASSERT_TRUE(collector.until({"qel-executor: metrics WAL truncated after the maintenance pass", "qel-executor: metrics cleanup finished"}))
      << collector.log();
  EXPECT_LE(size_of(wal), 16u * 4096u + 416u) << "the log was not truncated after the pass";
  auto store = open_store();
  ASSERT_TRUE(store);
  const auto raw_left = ms::series_read::layer_values(*store, ms::Layer::Raw, series, 0, now - 3 * 86'400);
  ASSERT_TRUE(raw_left);
  EXPECT_TRUE(raw_left->empty()) << "the pass cut no raw point";
}

// The same year with a reader holding one read transaction across the
// collector's pass: the pass stops writing once the log reaches its bound
// (16 MB beside this store) and says so once; the log stays under the store
// and within the bound and a batch, with a checkpoint line a batch until
// then. Once the reader lets go, the next pass finishes the roll-up and the
// cut and truncates the log; the hours hold every planted sample once.
TEST_F(InProcessMcpProgramTest, ACollectorsPassBesideAHeldReaderStopsAtTheLogsBoundAndFinishesOnceItLetsGo) {
  const std::int64_t now = ms::bucket_start(qel_platform::unix_seconds(*qel_platform::system_clock()), 10);
  const fs::path path = data_dir() / "metrics.sqlite";
  const std::int64_t series = plant_a_year(data_dir(), now);
  sqlite3* reader = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &reader), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(reader, "BEGIN; SELECT COUNT(*) FROM points_raw", nullptr, nullptr, nullptr), SQLITE_OK);
  LogPeak log{path};
  CollectorRun collector(root_);
  ASSERT_TRUE(collector.next_pass([&] { log.sample(); })) << collector.log();
  EXPECT_LT(log.peak, log.store_at_peak) << "the write-ahead log outgrew the store beside a reader";
  EXPECT_LE(log.peak, 24u << 20) << "the log passed its bound and a batch";
  const auto count = [&](std::string_view text) {
    std::size_t n = 0;
    for (std::size_t at = collector.log().find(text); at != std::string::npos; at = collector.log().find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("a reader holds the write-ahead log at its bound"), 1u) << collector.log().substr(0, 20000);
  // A checkpoint a batch until the log reaches its bound, none after.
  EXPECT_LE(count("metrics WAL checkpoint finished outside writer transaction"), 16u);
  sqlite3_close(reader);
  ASSERT_TRUE(collector.next_pass()) << collector.log();
  ASSERT_TRUE(collector.until({"qel-executor: metrics WAL truncated after the maintenance pass"})) << collector.log();
  EXPECT_LE(size_of(path.string() + "-wal"), 16u * 4096u + 416u) << "the log was not truncated once the reader let go";
  // Whole hours of the plant, clear of the collector's own newest points.
  const std::int64_t first = ms::bucket_start(now - 365 * 86'400, 3600) + 3600;
  const std::int64_t last = ms::bucket_start(now, 3600) - 3600;
  std::int64_t samples = 0;
  std::int64_t total = 0;
  for (std::int64_t ts = first; ts < last; ts += 10) {
    ++samples;
    total += ts % 97;
  }
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &check), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(check,
                               "SELECT COUNT(*), SUM(sample_count), CAST(ROUND(SUM(avg_value * sample_count)) AS INTEGER) "
                               "FROM points_1h WHERE series_id = ?1 AND ts >= ?2 AND ts < ?3",
                               -1, &statement, nullptr),
            SQLITE_OK);
  sqlite3_bind_int64(statement, 1, series);
  sqlite3_bind_int64(statement, 2, first);
  sqlite3_bind_int64(statement, 3, last);
  ASSERT_EQ(sqlite3_step(statement), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int64(statement, 0), (last - first) / 3600);
  EXPECT_EQ(sqlite3_column_int64(statement, 1), samples);
  EXPECT_EQ(sqlite3_column_int64(statement, 2), total);
  sqlite3_finalize(statement);
  sqlite3_close(check);
}

// What stands in the store's place, and the words of its reason.
struct UnreadableCase {
  std::string name;
  std::vector<std::string> said;
  // What the collector's log says of it.
  std::string collector;

  friend void PrintTo(const UnreadableCase& c, std::ostream* out) { *out << c.name; }
};

// Every file in the data folder named as the store or beside it, and
// inside a folder of that name.
std::map<std::string, std::string> store_files(const fs::path& folder) {
  return qel_platform::testing::folder_bytes(folder, "metrics.sqlite");
}

class UnreadableStoreProgramTest : public InProcessMcpProgramTest, public ::testing::WithParamInterface<UnreadableCase> {};

// A store of a newer version (user_version 13), one cut to half its size,
// a text file and a folder in its place, each over 135 days of hours: the
// desktop program and the collector leave the store's place byte for byte
// as it was with no file beside it, the collector saying why in its log,
// and each road answers the reason with QEL_E_PARSE: the assistant's
// history and report digests, the overview, the chart, the report build
// and its save, which saves nothing.
TEST_P(UnreadableStoreProgramTest, TheStoreIsLeftAsItWasAndEveryRoadSaysWhy) {
  const UnreadableCase& c = GetParam();
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const fs::path path = data_dir() / "metrics.sqlite";
  std::int64_t id = 0;
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    id = collector_cpu(*store);
    std::vector<ms::SeriesBucket> hours;
    for (std::int64_t ts = ms::bucket_start(now, 3600) - 135 * 86'400; ts < now - 3600; ts += 3600) hours.push_back({id, ts, 20, 30, 40, 360});
    ASSERT_TRUE(ms::write_buckets(*store, ms::Layer::Hour, hours));
  }
  if (c.name == "newer") {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 13", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  } else if (c.name == "truncated") {
    fs::resize_file(path, fs::file_size(path) / 2);
  } else if (c.name == "text") {
    fs::remove(path);
    std::ofstream(path) << "series,value\ncpu.total,30\n";
  } else {
    fs::remove(path);
    fs::create_directory(path);
    std::ofstream(path / "inside.txt") << "x";
  }
  const auto before = store_files(data_dir());
  ASSERT_FALSE(before.empty());

  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  const auto said_why = [&](const std::string& text) {
    return std::ranges::all_of(c.said, [&](const std::string& words) { return text.find(words) != std::string::npos; });
  };
  const Json period{{"from", now - 7 * 86'400}, {"to", now}};
  for (const auto& [id_of, mcp, tool, args] :
       {std::tuple{"v-1", "qel-metrics", "history_digest", Json{{"series", "cpu.total"}, {"period", period}}},
        std::tuple{"v-2", "qel-reports", "digest", Json{{"period", period}}}}) {
    const Json answer = call(service, id_of, mcp, tool, args);
    EXPECT_EQ(answer.value("type", ""), "tool_error") << answer.dump();
    const Json& error = answer["payload"];
    EXPECT_EQ(error.value("qel_code", ""), "QEL_E_PARSE") << answer.dump();
    EXPECT_TRUE(said_why(error.value("human_message", ""))) << answer.dump();
  }
  for (const auto& [type, payload] :
       {std::pair{std::string("qel/metrics.overview"), period},
        std::pair{std::string("qel/metrics.query"), Json{{"series_id", std::to_string(id)}, {"from", now - 86'400}, {"to", now}, {"step_s", 60}}},
        std::pair{std::string("qel/report.build"), Json{{"infobase", "erp"}, {"period", period}}},
        std::pair{std::string("qel/report.save"), Json{{"infobase", "erp"}, {"period", period}, {"name", "неделя"}}}}) {
    const Json answer = page_request(type, payload, "error");
    EXPECT_EQ(answer.value("error_code", ""), "QEL_E_PARSE") << type << ": " << answer.dump();
    EXPECT_TRUE(said_why(answer.value("human_message", ""))) << type << ": " << answer.dump();
  }
  // The refused save left no empty report behind.
  EXPECT_EQ(page_request("qel/report.list", Json::object())["reports"], Json::array());
  bridge_.reset();
  program_->kill();
  program_->wait();
  program_.reset();
  EXPECT_TRUE(store_files(data_dir()) == before) << "the desktop program changed the store or made a file beside it";
  {
    CollectorRun collector(root_);
    ASSERT_TRUE(collector.until({c.collector})) << collector.log();
  }
  const auto after = store_files(data_dir());
  EXPECT_TRUE(after == before) << "the collector changed the store or made a file beside it: "
                               << fmt::format("{}", fmt::join(std::views::keys(after), ", "));
}

INSTANTIATE_TEST_SUITE_P(
    Places, UnreadableStoreProgramTest,
    ::testing::Values(UnreadableCase{"newer", {"версия его схемы 13", "читает версии до 12"}, "unknown metrics schema version 13, this build knows up to 12"},
                      UnreadableCase{"truncated", {"повреждён", "переместите или удалите"}, "unreadable metrics store file (Damaged)"},
                      UnreadableCase{"text", {"не файл SQLite", "переместите или удалите"}, "unreadable metrics store file (NotSqlite)"},
                      UnreadableCase{"folder", {"стоит папка", "переместите её"}, "unreadable metrics store file (Folder)"}),
    [](const ::testing::TestParamInfo<UnreadableCase>& info) { return info.param.name; });

// A store whose hour rows' pages are overwritten: it opens, and the history
// digest's read that meets the damage answers the damaged store's reason
// with QEL_E_PARSE, not the store's failure.
TEST_F(InProcessMcpProgramTest, AReadThatMeetsDamageAnswersTheDamagedStoresReason) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const fs::path path = data_dir() / "metrics.sqlite";
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_collector_hours(*store, now, 135));
  }
  ASSERT_TRUE(ms::testing::overwrite_leaf_pages(path, "name = 'points_1h'"));
  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  const Json period{{"from", now - 7 * 86'400}, {"to", now}};
  const Json answer = call(service, "d-1", "qel-metrics", "history_digest", Json{{"series", "cpu.total"}, {"period", period}});
  EXPECT_EQ(answer.value("type", ""), "tool_error") << answer.dump();
  EXPECT_EQ(answer["payload"].value("qel_code", ""), "QEL_E_PARSE") << answer.dump();
  const std::string said = answer["payload"].value("human_message", "");
  EXPECT_NE(said.find("повреждён"), std::string::npos) << answer.dump();
  EXPECT_NE(said.find("переместите или удалите"), std::string::npos) << answer.dump();
}

// What each road answers over the store as it stands: "read", or the
// reason it refuses the store with QEL_E_PARSE.
class StoreSightProgramTest : public InProcessMcpProgramTest {
 protected:
  std::map<std::string, std::string> roads(qel_fakes::FakeAssistant& service, std::string_view calls, std::int64_t now) {
    const Json period{{"from", now - 7 * 86'400}, {"to", now}};
    std::map<std::string, std::string> said;
    const auto tool = [&](const std::string& id, const std::string& mcp, const std::string& name, Json args) {
      const Json answer = call(service, id, mcp, name, std::move(args));
      if (answer.value("type", "") == "tool_result") return std::string("read");
      if (answer["payload"].value("qel_code", "") != "QEL_E_PARSE") return answer.dump();
      return answer["payload"].value("human_message", "");
    };
    said["history_digest"] = tool(fmt::format("s-{}", calls[0]), "qel-metrics", "history_digest", Json{{"series", "cpu.total"}, {"period", period}});
    said["digest"] = tool(fmt::format("s-{}", calls[1]), "qel-reports", "digest", Json{{"period", period}});
    for (const auto& [type, payload] : {std::pair{std::string("qel/metrics.overview"), period},
                                        std::pair{std::string("qel/report.build"), Json{{"infobase", "erp"}, {"period", period}}},
                                        std::pair{std::string("qel/report.save"), Json{{"infobase", "erp"}, {"period", period}, {"name", "неделя"}}}}) {
      const Json value = bridge_->ipc(type, payload);
      const Json& answer = value["envelope"]["payload"];
      if (value.value("kind", "") == "reply") said[type] = "read";
      else if (answer.value("error_code", "") == "QEL_E_PARSE") said[type] = answer.value("human_message", "");
      else said[type] = value.dump().substr(0, 2000);
    }
    return said;
  }

  // A store over 30 days of the collector's hours at the store's place.
  void plant(std::int64_t now) {
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove_all(data_dir() / (std::string("metrics.sqlite") + tail));
    auto store = open_store();
    ASSERT_TRUE(store);
    ASSERT_TRUE(write_collector_hours(*store, now, 30));
  }
};

// A store of a newer version at start, put back by a readable one while the
// program runs, then taken away for a folder: each road refuses the first
// with its reason, reads the second from its next call on, and refuses the
// folder from the call after it stood there.
TEST_F(StoreSightProgramTest, AStorePutBackIsReadByTheNextCallAndOneReplacedByAFolderIsRefusedByIt) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const fs::path path = data_dir() / "metrics.sqlite";
  ASSERT_NO_FATAL_FAILURE(plant(now));
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "PRAGMA user_version = 13", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  const auto every = [](const std::map<std::string, std::string>& said, std::string_view words) {
    return std::ranges::all_of(said, [&](const auto& road) { return road.second.find(words) != std::string::npos; });
  };
  auto said = roads(service, "ab", now);
  EXPECT_TRUE(every(said, "версия его схемы 13")) << fmt::format("{}", said);

  ASSERT_NO_FATAL_FAILURE(plant(now));
  said = roads(service, "cd", now);
  EXPECT_TRUE(every(said, "read")) << fmt::format("{}", said);

  for (const char* tail : {"", "-wal", "-shm"}) fs::remove_all(data_dir() / (std::string("metrics.sqlite") + tail));
  fs::create_directory(path);
  said = roads(service, "ef", now);
  EXPECT_TRUE(every(said, "стоит папка")) << fmt::format("{}", said);
}

// The road that meets a store's damage first, and what it is asked.
struct FirstRoad {
  std::string name;
  std::string type;
  friend void PrintTo(const FirstRoad& road, std::ostream* out) { *out << road.type; }
};

class DamageFirstMetProgramTest : public StoreSightProgramTest, public ::testing::WithParamInterface<FirstRoad> {};

// A store damaged after the program opened it: whichever road meets the
// damage first answers the damaged store's reason, and every road answers it
// from that call on, the save keeping no report.
TEST_P(DamageFirstMetProgramTest, RefusesTheStoreOnEveryRoadFromThatCallOn) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const Json period{{"from", now - 7 * 86'400}, {"to", now}};
  ASSERT_NO_FATAL_FAILURE(plant(now));
  qel_fakes::FakeAssistant service;
  ASSERT_NO_FATAL_FAILURE(start_on(service));
  ASSERT_TRUE(ms::testing::overwrite_leaf_pages(data_dir() / "metrics.sqlite", "name <> 'sqlite_schema'"));
  const std::string& type = GetParam().type;
  std::string said;
  if (type == "digest") {
    const Json answer = call(service, "m-a", "qel-reports", "digest", Json{{"period", period}});
    EXPECT_EQ(answer["payload"].value("qel_code", ""), "QEL_E_PARSE") << answer.dump();
    said = answer["payload"].value("human_message", "");
  } else {
    const Json payload = type == "qel/metrics.overview" ? period
                         : type == "qel/report.build"   ? Json{{"infobase", "erp"}, {"period", period}}
                                                        : Json{{"infobase", "erp"}, {"period", period}, {"name", "неделя"}};
    const Json answer = page_request(type, payload, "error");
    EXPECT_EQ(answer.value("error_code", ""), "QEL_E_PARSE") << answer.dump();
    said = answer.value("human_message", "");
  }
  EXPECT_NE(said.find("повреждён"), std::string::npos) << said;
  const auto roads_said = roads(service, "bc", now);
  EXPECT_TRUE(std::ranges::all_of(roads_said, [](const auto& road) { return road.second.find("повреждён") != std::string::npos; }))
      << fmt::format("{}", roads_said);
  EXPECT_EQ(page_request("qel/report.list", Json::object())["reports"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(EachRoad, DamageFirstMetProgramTest,
                         ::testing::Values(FirstRoad{"Digest", "digest"}, FirstRoad{"MetricsOverview", "qel/metrics.overview"},
                                           FirstRoad{"ReportBuild", "qel/report.build"}, FirstRoad{"ReportSave", "qel/report.save"}),
                         [](const ::testing::TestParamInfo<FirstRoad>& info) { return info.param.name; });

TEST_F(InProcessMcpProgramTest, AHeldStoreLeavesOutOnlyTheMetricsServer) {
  write_store();
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "metrics.sqlite").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  // Each connection tells its own outcome, once.
  EXPECT_EQ(count_in_log("metrics store unavailable, qel-metrics MCP not registered"), 1u);
  EXPECT_EQ(count_in_log("metrics store unavailable, qel/metrics.* handlers disabled"), 1u);
  // 1d-evid and qel-reports are there all the same.
  EXPECT_EQ(count_in_log("registered in-process MCP (no subprocess)"), 2u);

  const Json report = call(service, "h-1", "qel-reports", "digest", Json::object());
  EXPECT_EQ(report.value("type", ""), "tool_result") << report.dump();
  EXPECT_EQ(schema_errors(qel_executor::reports_mcp::tools()[0].raw["outputSchema"], report["payload"]["result"]),
            std::vector<std::string>{});
  const Json metrics = call(service, "h-2", "qel-metrics", "moments_digest", Json::object());
  EXPECT_EQ(metrics.value("type", ""), "tool_error") << metrics.dump();
  sqlite3_close(holder);
}

// Byte series whose figures have ten and twelve digits, their INN check
// digits holding or not: each digest gives them whole with their unit, as
// the program wrote them, never as a taxpayer number's pseudonym.
TEST_F(InProcessMcpProgramTest, ByteCountsOfTenAndTwelveDigitsAreToldWhole) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  const std::vector<std::int64_t> values = {2147483648, 4294967296, 107374182400, 1500000000, 1073741838};
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    std::vector<ms::Point> points;
    for (std::size_t i = 0; i < values.size(); ++i) {
      const auto id = ms::ensure_series(*store, fmt::format("mem.bytes_{}", i), "Б", "client");
      ASSERT_TRUE(id);
      for (std::int64_t ts = now - 600; ts < now; ts += 10) points.push_back({*id, ts, static_cast<double>(values[i])});
    }
    ASSERT_TRUE(ms::write_points(*store, points, now));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Json answer = call(service, fmt::format("b-{}", i + 1), "qel-metrics", "history_digest",
                             Json{{"series", fmt::format("client/mem.bytes_{}", i)}, {"period", {{"last_hours", 1}}}});
    ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
    const Json& result = answer["payload"]["result"];
    ASSERT_EQ(result["series"].size(), 1u) << result.dump();
    const std::string figures = fmt::format("Минимум {0} Б, среднее {0} Б, максимум {0} Б.", values[i]);
    for (const std::string& text : {result.value("digest", ""), result["series"][0].value("digest", "")}) {
      EXPECT_NE(text.find(figures), std::string::npos) << figures << "\n" << text;
      EXPECT_NE(text.find(fmt::format("Сейчас {} Б", values[i])), std::string::npos) << text;
      EXPECT_EQ(text.find("inn_"), std::string::npos) << text;
    }
  }
}

// The program's own figures are no taxpayer numbers, whatever their unit or
// none: series in seconds, with no unit, and in bytes, things and МБ/с that
// hold numbers whose INN check digits hold come back whole in the history
// digest, before and after an outside text (a moment's event-log message)
// in which the same number was masked. That text's taxpayer numbers are
// hidden; the Unix time it names as one is not.
TEST_F(InProcessMcpProgramTest, TheProgramsOwnFiguresAreNoTaxpayerNumbersBeforeOrAfterOneWasMasked) {
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  struct Figure {
    std::string name;
    std::string unit;
    std::int64_t value;
  };
  const std::vector<Figure> figures = {{"wait.seconds", "с", 1798617718},  {"queue.length", "", 2147483657},
                                       {"rows.total", "", 500100732259},   {"db.size", "Б", 7707083893},
                                       {"rows.count", "шт", 7707083893}, {"disk.rate", "МБ/с", 7707083893}};
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    std::vector<ms::Point> points;
    for (const Figure& figure : figures) {
      const auto id = ms::ensure_series(*store, figure.name, figure.unit, "client");
      ASSERT_TRUE(id);
      for (std::int64_t ts = now - 600; ts < now; ts += 10) points.push_back({*id, ts, static_cast<double>(figure.value)});
    }
    ASSERT_TRUE(ms::write_points(*store, points, now));
    const std::string details =
        Json{{"message", "Контрагент 7707083893, физлицо 500100732259, ts=1798617718"}}.dump();
    const std::vector<ms::Moment> moments{
        {"config_update", "warn", "eventlog", now - 300, "Изменение данных", details, std::nullopt}};
    ASSERT_TRUE(ms::moments::write_moments(*store, moments));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));

  // Each call's id ends in a hex digit of its own, as its envelope's does.
  std::size_t calls = 0;
  const auto next_id = [&] { return fmt::format("o-{:x}", ++calls); };
  const auto expect_whole = [&] {
    for (const Figure& figure : figures) {
      const Json answer = call(service, next_id(), "qel-metrics", "history_digest",
                               Json{{"series", "client/" + figure.name}, {"period", {{"last_hours", 1}}}});
      ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
      const std::string value = figure.unit.empty() ? std::to_string(figure.value)
                                                    : fmt::format("{} {}", figure.value, figure.unit);
      const std::string said = fmt::format("Минимум {0}, среднее {0}, максимум {0}.", value);
      const std::string text = answer["payload"]["result"].value("digest", "");
      EXPECT_NE(text.find(said), std::string::npos) << said << "\n" << text;
      EXPECT_EQ(text.find("inn_"), std::string::npos) << text;
    }
  };
  expect_whole();
  const Json moments = call(service, next_id(), "qel-metrics", "moments_digest", Json::object());
  ASSERT_EQ(moments.value("type", ""), "tool_result") << moments.dump();
  const Json& groups = moments["payload"]["result"]["groups"];
  ASSERT_EQ(groups.size(), 1u) << moments.dump();
  const std::string explanation = groups[0].value("explanation", "");
  EXPECT_TRUE(explanation.starts_with("Контрагент inn_")) << explanation;
  EXPECT_NE(explanation.find(", физлицо inn_"), std::string::npos) << explanation;
  EXPECT_NE(explanation.find(", ts=1798617718"), std::string::npos) << explanation;
  EXPECT_EQ(moments.dump().find("7707083893"), std::string::npos) << explanation;
  expect_whole();
}

// A number a key names as a time, in any spelling of the key, or one with
// a time's unit after it reaches the service whole, though its check digits
// hold; the same number as a taxpayer's in free text, after a key that only
// holds a time's word inside another, or before a bare «с» is hidden, in the
// answer's first pass and where the mapping knows it after.
TEST_F(InProcessMcpProgramTest, NumbersNamedAsTimesAreNoTaxpayerNumbersWhateverTheKeysSpelling) {
  struct Case {
    std::string message;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"Контрагент 7707083893", false},
      {"updatedAt=7707083893", true},
      {"last_ts=7707083893", true},
      {"time_ms=500100732259", true},
      {"{\"updatedAt\": 7707083893}", true},
      {"created-at: 7707083893", true},
      {"meta.date=7707083893", true},
      {"LastTs: 1798645465", true},
      {"EVENT_TIME='7707083893'", true},
      {"poll.sec = 7707083893", true},
      {"прошло 7707083893 сек", true},
      {"ждали 500100732259 секунд, 7707083893 мин и 7707083893 ч", true},
      {"format=7707083893", false},
      {"data: 500100732259", false},
      {"Контрагент 7707083893 с 2020 года", false},
  };
  const std::int64_t now = qel_platform::unix_seconds(*qel_platform::system_clock());
  {
    auto store = open_store();
    ASSERT_TRUE(store);
    std::vector<ms::Moment> moments;
    for (std::size_t i = 0; i < cases.size(); ++i) {
      moments.push_back({fmt::format("case_{:02}", i), "warn", "eventlog", now - 300 + static_cast<std::int64_t>(i),
                         "Изменение данных", Json{{"message", cases[i].message}}.dump(), std::nullopt});
    }
    ASSERT_TRUE(ms::moments::write_moments(*store, moments));
  }
  qel_fakes::FakeAssistant service;
  start(service.url());
  ASSERT_TRUE(service.wait_for_request(0));
  ASSERT_TRUE(service.wait_for_frames(0, 1));

  const Json answer = call(service, "o-1", "qel-metrics", "moments_digest", Json::object());
  ASSERT_EQ(answer.value("type", ""), "tool_result") << answer.dump();
  std::map<std::string, std::string> explanations;
  for (const Json& group : answer["payload"]["result"]["groups"]) {
    explanations[group.value("code", "")] = group.value("explanation", "");
  }
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& said = explanations[fmt::format("case_{:02}", i)];
    if (cases[i].whole) {
      EXPECT_EQ(said, cases[i].message);
    } else {
      EXPECT_NE(said.find("inn_"), std::string::npos) << cases[i].message << " → " << said;
      for (const std::string_view inn : {"7707083893", "500100732259"}) {
        EXPECT_EQ(said.find(inn), std::string::npos) << cases[i].message << " → " << said;
      }
    }
  }
}

}  // namespace
}  // namespace qel_desktop::testing
