// The probe against the scripted fake server: one fresh process per
// question, always stopped. Real processes, so the cases are few and the
// time limits short.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "qel_exec_launcher/autodetect/mcp/probe.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect::mcp {
namespace {

using namespace std::chrono_literals;
using qel_observability::Level;

// The override swaps the program started for this id, so the probe still spawns a real child and
// talks to it through pipes; the script reaches the child as an environment entry. Five seconds is
// ample for a server that answers, so only a test about the time limit passes a shorter one.
LocalMcpProbe fake_probe(const std::string& mcp_id, const Json& script, std::chrono::nanoseconds timeout = 5s) {
  LocalMcpProbe probe(timeout);
  probe.overrides[mcp_id] = ServerOverride{qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(script)}};
  return probe;
}

// Runs one probe to its end on an io_context of its own. run() returns once no work is left, so
// the completion handler has filled the result by then. An exception thrown inside the coroutine
// is rethrown from the handler, leaves through run() and fails the test instead of being lost.
ProbeResult probe_once(const LocalMcpProbe& probe, ProbeRequest request) {
  boost::asio::io_context io;
  std::optional<ProbeResult> result;
  boost::asio::co_spawn(io, probe.probe(std::move(request)), [&](std::exception_ptr e, ProbeResult r) {
    if (e) std::rethrow_exception(e);
    result.emplace(std::move(r));
  });
  io.run();
  return std::move(result.value());
}

// The server id appears twice, as the key that picks the program (and the override) and inside the
// config; keep the two equal when changing one.
ProbeRequest cluster_tool(std::optional<Json> secrets = std::nullopt) {
  return ProbeRequest{ProbeKind::Tool, "test.connect_cluster", "1c-rac",
                      Json{{"mcp_id", "1c-rac"}, {"version", "0.1.0"}, {"cluster_host", "srv01"}}, Json::object(),
                      std::move(secrets)};
}

TEST(AutodetectProbe, AnIdOutsideTheCatalogueStartsNothing) {
  qel_observability::testing::ScopedCapture capture;
  const ProbeResult result = probe_once(LocalMcpProbe(5s), ProbeRequest{ProbeKind::Tool, "x", "nope", Json::object(), {}, {}});
  // An unknown id comes back as an error value, not an exception, and counts as unreachable.
  EXPECT_EQ(result, std::unexpected(ProbeError{"mcp `nope` not in registry", std::nullopt, true, FailureCategory::Other}));
  // The missing spawn line in the log is the evidence that no process was started.
  EXPECT_FALSE(capture->contains(Level::Info, "qel_exec_core::mcp_host", "spawned MCP subprocess"));
}

// What the server read is in the fake's journal: its answers, the list of
// lines it read among them, come back masked of the secrets it was handed.
TEST(AutodetectProbe, TheHandshakeCarriesTheConfigurationAndTheSecretsOnly) {
  // The process id in the name keeps test runs going on at the same time from reading each other's
  // journal.
  const std::filesystem::path journal =
      std::filesystem::temp_directory_path() / ("qel-probe-journal-" + std::to_string(::getpid()));
  for (const auto& secrets : {std::optional<Json>(), std::optional<Json>(Json{{"cluster_password", "Kl4st3r"}})}) {
    SCOPED_TRACE(secrets ? "with secrets" : "without secrets");
    // Each round must start without the previous journal, or the count of three lines below could
    // take in lines of the round before.
    std::filesystem::remove(journal);
    ProbeRequest request{ProbeKind::Method, "fake/received", "1c-rac", Json{{"mcp_id", "1c-rac"}, {"version", "0.1.0"}},
                         Json::object(), secrets};
    const ProbeResult result = probe_once(fake_probe("1c-rac", Json{{"journal", journal.string()}}), std::move(request));
    ASSERT_TRUE(result) << result.error().detail;
    // Three lines are the whole conversation up to this answer: initialize, the initialized
    // notification and the request itself.
    EXPECT_EQ(result->at("lines").size(), 3u);
    // The answer quotes the initialize line, which held the password, so this checks the masking
    // of successful results too. The journal file is read directly below because it is not masked.
    EXPECT_EQ(result->dump().find("Kl4st3r"), std::string::npos) << result->dump();
    std::ifstream in(journal);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u);
    const Json initialize = Json::parse(lines[0]);
    Json meta{{"qel_config", {{"mcp_id", "1c-rac"}, {"version", "0.1.0"}}}};
    // Without secrets the qel_secrets key must be absent, not null or empty; the comparison of the
    // whole _meta object would fail on either.
    if (secrets) meta["qel_secrets"] = *secrets;
    EXPECT_EQ(initialize.at("params").at("_meta"), meta);
    EXPECT_EQ(Json::parse(lines[1]).at("method"), "notifications/initialized");
  }
  std::filesystem::remove(journal);
}

TEST(AutodetectProbe, AnswersAndFailures) {
  struct Case {
    const char* name;
    Json script;
    ProbeRequest request;
    ProbeResult expected;
  };
  const Json structured{{"cluster_id", "c-1"}};
  // A tool's structuredContent is unwrapped when it is an object; when it is a text, the whole
  // result is returned. A method's result is never unwrapped, and isError in it means nothing,
  // while in a tool's result it makes a failure even beside "connected": true. A JSON-RPC error
  // with a qel_code gives "QEL_E_AUTH_FAILED: denied" and its category; one without a code gives
  // the bare message and Other. None of these failures counts as unreachable, since the server did
  // answer.
  const Case cases[] = {
      {"structuredContent of a tool", {{"tools", {{"test.connect_cluster", {{"structured", structured}}}}}}, cluster_tool(), structured},
      {"structuredContent that is a text",
       {{"tools", {{"test.connect_cluster", {{"result", {{"structuredContent", "text"}, {"content", Json::array()}}}}}}}},
       cluster_tool(), Json{{"structuredContent", "text"}, {"content", Json::array()}}},
      {"health: the whole result", {{"methods", {{"qel/health", {{"result", {{"status", "ok"}, {"details", {{"checks", Json::array()}}}}}}}}}},
       ProbeRequest{ProbeKind::Method, "qel/health", "1c-rac", Json::object(), Json::object(), std::nullopt},
       Json{{"status", "ok"}, {"details", {{"checks", Json::array()}}}}},
      {"an error body",
       {{"tools", {{"test.connect_cluster", {{"error", {{"code", -32000}, {"message", "denied"}, {"data", {{"qel_code", "QEL_E_AUTH_FAILED"}}}}}}}}}},
       cluster_tool(), std::unexpected(ProbeError{"QEL_E_AUTH_FAILED: denied", std::nullopt, false, FailureCategory::AuthFailure})},
      {"initialize refused",
       {{"methods", {{"initialize", {{"error", {{"code", -32602}, {"message", "initialize._meta.qel_config.eventlog_path обязателен (непустая string)."}}}}}}}},
       cluster_tool(),
       std::unexpected(ProbeError{"initialize._meta.qel_config.eventlog_path обязателен (непустая string).", std::nullopt, false,
                                  FailureCategory::Other})},
      {"a tool's own failure",
       {{"tools", {{"test.connect_cluster", {{"tool_error", "Ошибка: неверное имя или пароль"}}}}}}, cluster_tool(),
       std::unexpected(ProbeError{"Ошибка: неверное имя или пароль", std::nullopt, false, FailureCategory::Other})},
      {"a failure that says it signed in",
       {{"tools",
         {{"test.connect_cluster",
           {{"result", {{"structuredContent", {{"connected", true}}}, {"content", Json::array()}, {"isError", true}}}}}}}},
       cluster_tool(), std::unexpected(ProbeError{std::string(kToolFailedText), std::nullopt, false, FailureCategory::Other})},
      {"a method's result with the flag is no tool answer",
       {{"methods", {{"qel/health", {{"result", {{"status", "ok"}, {"isError", true}}}}}}}},
       ProbeRequest{ProbeKind::Method, "qel/health", "1c-rac", Json::object(), Json::object(), std::nullopt},
       Json{{"status", "ok"}, {"isError", true}}},
      {"exits right after answering", {{"tools", {{"test.connect_cluster", {{"structured", structured}, {"after", {{{"exit", 0}}}}}}}}},
       cluster_tool(), structured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts a new child with its own script, so no state passes from one case to the
    // next.
    EXPECT_EQ(probe_once(fake_probe("1c-rac", c.script), c.request), c.expected);
  }
}

// Drivers quote the password they were given, as written or JSON-escaped,
// in a tool's failure, a JSON-RPC error's message and its human message:
// the detail and the log keep the server's words without the secrets.
TEST(AutodetectProbe, TheSecretsHandedToTheServerAreHiddenInItsFailures) {
  // The first password holds a quote, a backslash and Cyrillic letters, so its JSON-escaped form
  // differs from the plain one and masking the plain text alone would miss it.
  const Json secrets{{"password", "Te\"Db\\Тайна-7x"}, {"cluster_password", "Cl-Stored-9q"}};
  // The same secrets come back by two routes, a tool's own error text and a JSON-RPC error with a
  // human message. The placeholders in braces are where the fake puts the values it was handed.
  const Json failures[] = {
      {{"quote_secrets", true}, {"tool_error", "password authentication failed: {qel_secret_values} secrets={qel_secrets}"}},
      {{"quote_secrets", true},
       {"error", {{"code", -32000},
                  {"message", "password authentication failed: {qel_secret_values}"},
                  {"data", {{"qel_code", "QEL_E_AUTH_FAILED"}, {"human_message", "пароль не подошёл: {qel_secrets}"}}}}}},
  };
  for (const Json& failure : failures) {
    SCOPED_TRACE(failure.dump());
    qel_observability::testing::ScopedCapture capture;
    ProbeRequest request{ProbeKind::Tool, "test.connect_db", "1c-db-pg", Json{{"mcp_id", "1c-db-pg"}}, Json::object(), secrets};
    const ProbeResult result = probe_once(fake_probe("1c-db-pg", {{"tools", {{"test.connect_db", failure}}}}), std::move(request));
    ASSERT_FALSE(result);
    // The mask must stand right after the server's own words: hiding the whole message would pass
    // the searches below but lose the reason for the failure.
    EXPECT_NE(result.error().detail.find("password authentication failed: [скрыто: секрет]"), std::string::npos)
        << result.error().detail;
    // Messages and fields of all captured events are joined, because a secret may leak through a
    // field while the message looks harmless.
    std::string logged;
    for (const auto& event : capture->events()) {
      logged += event.message + "\n";
      for (const auto& field : event.fields) logged += event.field_text(field.name).value_or("") + "\n";
    }
    for (const std::string form : {"Тайна-7x", "\\u0422\\u0430", "Cl-Stored-9q"}) {
      EXPECT_EQ(result.error().detail.find(form), std::string::npos) << form << " in " << result.error().detail;
      EXPECT_EQ(logged.find(form), std::string::npos) << form << " in " << logged;
    }
  }
}

TEST(AutodetectProbe, ACallWithoutAnAnswerTimesOutAndTheChildIsStopped) {
  qel_observability::testing::ScopedCapture capture;
  // The handshake works as usual and just the tool call stays unanswered, so it is the call that
  // runs into the 300 ms limit.
  const Json script{{"tools", {{"test.connect_cluster", {{"silent", true}}}}}};
  const ProbeResult result = probe_once(fake_probe("1c-rac", script, 300ms), cluster_tool());
  // Silence counts as unreachable and as a network failure, unlike an error that the server sent
  // itself.
  EXPECT_EQ(result, std::unexpected(ProbeError{"mcp call timed out", std::nullopt, true, FailureCategory::NetworkRefused}));
  EXPECT_TRUE(capture->contains(Level::Warn, "qel_exec_core::mcp_host", "MCP call timed out"));
  // The child is still shut down in order after the time-out; without that, each silent server
  // would leave a process behind.
  EXPECT_TRUE(capture->contains(Level::Info, "qel_exec_core::mcp_host", "MCP subprocess exited gracefully"));
}

TEST(AutodetectProbe, AProgramThatCannotStart) {
  qel_observability::testing::ScopedCapture capture;
  LocalMcpProbe probe(5s);
  probe.overrides["1c-rac"] = ServerOverride{"/nonexistent/qel-no-such-program", {}};
  const ProbeResult result = probe_once(probe, cluster_tool());
  ASSERT_FALSE(result);
  // Only the beginning is compared, since the rest is the system's own wording.
  EXPECT_TRUE(result.error().detail.starts_with("spawn 1c-rac: failed to spawn MCP subprocess: ")) << result.error().detail;
  EXPECT_TRUE(result.error().unreachable);
  // A failed start is unreachable like a time-out, but its category is Other: the network had no
  // part in it.
  EXPECT_EQ(result.error().category, FailureCategory::Other);
  // This warning comes from the probe's own log target, not from the host that spawns processes,
  // and names the server concerned.
  const auto warned = capture->find(Level::Warn, "qel::autodetect", "MCP spawn failed");
  ASSERT_TRUE(warned);
  EXPECT_EQ(warned->field_text("mcp_id"), "1c-rac");
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect::mcp
