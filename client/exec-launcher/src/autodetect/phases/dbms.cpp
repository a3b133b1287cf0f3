// T4: which DBMS serves the infobases, and whether the typed DB login
// connects to it. An untrusted server certificate ends the phase: trusting
// it is the user's explicit choice in the settings, never a silent retry.
#include "qel_base/unicode.hpp"
#include "qel_exec_core/db/dbms_kind.hpp"
#include "qel_exec_launcher/autodetect/mcp/probe_config.hpp"
#include "qel_exec_launcher/autodetect/phases/answers.hpp"
#include "qel_exec_launcher/autodetect/phases/sources.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_launcher::autodetect::phases::sources {

namespace log = qel_observability;
using qel_exec_core::db::DbmsKind;

namespace {

// Both members are views of string literals from server_for; text built at run time would have to
// outlive the struct.
struct DbServer {
  std::string_view mcp_id;
  std::string_view tool;
};

// Every kind other than Postgres goes to the MSSQL server, so a new DbmsKind needs its own branch
// here.
DbServer server_for(DbmsKind kind) {
  return kind == DbmsKind::Postgres ? DbServer{"1c-db-pg", "test.connect_db"} : DbServer{"1c-db-mssql", "test.connect_mssql"};
}

// The infobase's own `dbms` when it is not blank, else T2's `dbms` text.
std::optional<std::string> dbms_text(const Json& infobase, const std::optional<Json>& listed_dbms) {
  if (infobase.is_object()) {
    const auto own = infobase.find("dbms");
    if (own != infobase.end() && own->is_string() && !qel_base::unicode::trim(own->get_ref<const std::string&>()).empty()) {
      // Trimming serves the blank test alone; the text is returned with its spaces.
      return own->get<std::string>();
    }
  }
  if (listed_dbms && listed_dbms->is_string()) return listed_dbms->get<std::string>();
  return std::nullopt;
}

Fields dbms_fields(const std::string& dbms, const Json& answer) {
  Fields fields{{"dbms", dbms}};
  // The keys are tried in this order and the first non-empty text wins: with mssql_version "16"
  // and version "x", dbms_version is "16".
  for (const auto* key : {"postgres_version", "mssql_version", "version"}) {
    copy_string_field(fields, "dbms_version", answer, key);
    if (fields.contains("dbms_version")) break;
  }
  if (answer.is_object()) {
    const auto ok = answer.find("ok");
    // A false here does not fail the phase: the outcome is ok and the field carries the result.
    if (ok != answer.end() && ok->is_boolean()) fields.insert_or_assign("dbms_read_only_ok", *ok);
  }
  return fields;
}

// Used both when no DBMS text was found and when the text names no known kind.
PhaseStatus undetermined() { return PhaseStatus::failed({FailureCategory::Other, false, std::nullopt}); }

}  // namespace

boost::asio::awaitable<PhaseOutcome> DbmsPhase::run(PhaseContext context) const {
  const RunInput& input = *context.input;
  // With no infobase an empty object stands in, so dbms_text falls through to T2's own dbms field.
  // That field comes from the first infobase that has one, which may be another than the chat's.
  const Json infobase = chat_infobase(earlier_field(context.earlier, PhaseId::T2, "infobases")).value_or(Json::object());
  const auto dbms = dbms_text(infobase, earlier_field(context.earlier, PhaseId::T2, "dbms"));
  if (!dbms) co_return outcome(id(), undetermined());
  const auto kind = qel_exec_core::db::dbms_kind_from_text(*dbms);
  // Both early exits come before keep_secret, so no password is stored for a DBMS that could not
  // be determined.
  if (!kind) co_return outcome(id(), undetermined());
  const DbServer server = server_for(*kind);

  const std::string& login = login_of(input.db);
  const std::string& password = password_of(input.db);
  // The login serves as the alias's purpose, with "db" in its place when the login is empty.
  const auto alias = keep_secret(handles_, context, server.mcp_id, login.empty() ? "db" : login, password);
  mcp::ProbeRequest request{mcp::ProbeKind::Tool, std::string(server.tool), std::string(server.mcp_id),
                            mcp::db_probe_config(server.mcp_id, input, infobase, false), Json::object(),
                            Json{{"password", password}}};
  const mcp::ProbeResult answer = co_await handles_.probe->probe(std::move(request));
  if (!answer) {
    // Adds a log line and nothing more; the failure is then returned like any other, with no
    // second probe.
    if (answer.error().category == FailureCategory::CertificateUntrusted) {
      log::warn("qel::autodetect", "DBMS presented an untrusted certificate; trusting it is left to the user's settings",
                {{"mcp_id", server.mcp_id}});
    }
    co_return outcome(id(), PhaseStatus::failed_from(answer.error()));
  }
  co_return ok_outcome(id(), dbms_fields(*dbms, *answer), alias);
}

}  // namespace qel_exec_launcher::autodetect::phases::sources
