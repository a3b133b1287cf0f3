/*
 * Assembles a command context from fakes and an in-memory database, registers the handlers in a
 * router and drives envelopes through it to an outcome. The constructor works in a fixed order:
 * database, gate, context, then the table, which is built from the finished context. Requests take
 * the fake clock and random source, and their coroutines run on the harness's own io context, with
 * the manual timer moved by hand where a request waits. The SQL helpers use the same connection
 * directly, so they see what the handlers wrote. The outcome readers record a test failure and
 * return a static stand-by object instead of throwing.
 */
#include "commands/harness.hpp"

#include <sqlite3.h>

#include "qel_exec_core/db/migrate.hpp"
#include "qel_exec_core/db/profile.hpp"

namespace qel_executor::testing {

namespace launcher = qel_exec_launcher::local_mcp_launcher::launcher;

Harness::Harness(Options options) {
  // An in-memory SQLite database lives only as long as its connection, so handlers and SQL helpers
  // must share this one.
  auto handle = qel_exec_core::db::open_client_db(qel_exec_core::db::open_connection(":memory:").value()).value();
  EXPECT_TRUE(qel_exec_core::db::migrate(handle.connection.get()).has_value());
  // Taken before the handle is moved away on the next line. The pointer owns nothing and stays
  // valid only while the shared handle keeps the connection open.
  raw_ = handle.connection.get();
  db = std::make_shared<qel_exec_core::db::SharedDbHandle>(std::move(handle));
  ring = std::make_shared<qel_exec_core::anonymizer::mapping_events::MaskingEventRing>(
      qel_exec_core::anonymizer::mapping_events::MaskingEventRing::kDesktopCapacity);
  // Built even when deny_all is set, because the confirmation response handler below needs its
  // pending requests either way.
  ui_gate = std::make_shared<confirmation::UiConfirmationGate>(emitter, options.confirmation_timeout, timer);

  context.db = db;
  context.secrets = secrets;
  context.sender = sender;
  context.gate = options.deny_all ? std::shared_ptr<confirmation::ConfirmationGate>(std::make_shared<confirmation::DenyAllGate>())
                                  : std::shared_ptr<confirmation::ConfirmationGate>(ui_gate);
  context.launcher = launcher::new_launcher(std::make_shared<qel_exec_core::tool_invoke::ToolRegistry>(), secrets);
  context.launcher.timer = timer;
  context.mapping_events = ring;
  context.confirmation_handler = confirmation::confirmation_response_handler(ui_gate->pending(), clock);
  if (options.autodetect) {
    context.autodetect = qel_exec_launcher::autodetect::new_service(db, secrets);
  }
  context.clock = clock;
  context.random = random;
  register_table();
}

// Replaces the whole router, so a later call picks up whatever has changed in the context since.
void Harness::register_table() { router = run(commands::register_handlers(context)); }

Envelope Harness::request(std::string type, Value payload, std::optional<qel_base::Uuid> session_id) const {
  return qel_exec_proto::new_message(*clock, *random, std::move(type), qel_base::Uuid::parse("11111111-2222-4333-8444-555555555555").value(),
                                     session_id, std::move(payload));
}

IpcOutcome Harness::dispatch(const Envelope& envelope) { return run(router->dispatch(envelope)); }

IpcOutcome Harness::send_and_wait(std::string type, Value payload, std::chrono::nanoseconds wait) {
  const Envelope envelope = request(std::move(type), std::move(payload));
  std::optional<IpcOutcome> outcome;
  boost::asio::co_spawn(io, router->dispatch(envelope), [&](std::exception_ptr, IpcOutcome o) { outcome = std::move(o); });
  // Lets the request reach its wait first, so that the advance applies to a timer already armed.
  poll();
  timer->advance(wait);
  while (!outcome) {
    // An io_context that has run out of work stays stopped, and run_one would then return at once
    // without running anything until restart is called.
    io.restart();
    io.run_one();
  }
  return *std::move(outcome);
}

ScriptedServer& Harness::add_server(const std::string& mcp_id) {
  auto server = std::make_shared<ScriptedServer>();
  launcher::register_in_process(context.launcher, mcp_id, server);
  // The map shares ownership, which keeps the returned reference valid. Adding the same id again
  // replaces the entry and gives up that hold on the earlier server.
  servers_[mcp_id] = server;
  return *server;
}

void Harness::exec(const std::string& sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(raw_, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message == nullptr ? "" : message) << " in " << sql;
  // SQLite allocates the message, so it is freed here; on success it is null and the call does
  // nothing.
  sqlite3_free(message);
}

std::vector<std::string> Harness::column(const std::string& sql) {
  std::vector<std::string> out;
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(raw_, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    // SQL NULL comes back as a null pointer, which becomes "<null>" and so differs from an empty
    // string. The text is copied because the next step invalidates it.
    const unsigned char* text = sqlite3_column_text(statement, 0);
    out.emplace_back(text == nullptr ? "<null>" : reinterpret_cast<const char*>(text));
  }
  sqlite3_finalize(statement);
  return out;
}

void Harness::put_profile(const Value& extra, const std::string& tenant) {
  const qel_exec_core::db::profile::ProfileFields fields{tenant, "wss://service.example/ws", "", extra};
  EXPECT_TRUE(qel_exec_core::db::profile::upsert_profile(raw_, *clock, fields).has_value());
}

// The result refers into the outcome passed in, so the outcome must outlive its use.
const Envelope& reply_of(const IpcOutcome& outcome) {
  const auto* reply = std::get_if<IpcOutcome::Reply>(&outcome.value);
  if (reply == nullptr) {
    const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
    ADD_FAILURE() << "not a reply: " << (failure ? failure->error.text() : "ack");
    static const Envelope none{};
    return none;
  }
  return reply->envelope;
}

const qel_exec_proto::IpcError& error_of(const IpcOutcome& outcome) {
  const auto* failure = std::get_if<IpcOutcome::Failure>(&outcome.value);
  if (failure == nullptr) {
    ADD_FAILURE() << "not an error";
    static const auto none = qel_exec_proto::IpcError::handler_failed("", "");
    return none;
  }
  return failure->error;
}

bool is_ack(const IpcOutcome& outcome) { return std::holds_alternative<IpcOutcome::Ack>(outcome.value); }

}  // namespace qel_executor::testing
