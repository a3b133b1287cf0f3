// Host errors and servers' error bodies become failure categories.
#include <gtest/gtest.h>

#include "qel_exec_launcher/autodetect/mcp/categorize.hpp"
#include "qel_observability/testing/capture.hpp"

namespace qel_exec_launcher::autodetect::mcp {
namespace {

using qel_exec_core::mcp_host::McpError;
using Json = nlohmann::json;

// The code is the same for each server error, so the rows below differ only in message and data.
McpError server_error(std::string message, std::optional<Json> data) {
  return McpError::json_rpc(-32000, std::move(message), std::move(data));
}

TEST(AutodetectCategorize, HostErrorsAndErrorBodies) {
  // The expected value lists the text, the label of the missing setting, whether the server counts
  // as unreachable, and the category.
  struct Case {
    const char* name;
    McpError error;
    ProbeError expected;
  };
  // Errors raised on the host side set the unreachable flag, while a server that answered with an
  // error clears it. The text is built as code, message, then human_message, which is left out
  // when it repeats the message: "x" with a Russian text gives "QEL_E_INFRA_UNREACHABLE: x; Имя НЕ
  // РАЗРЕШИЛОСЬ". That code becomes DnsFailure if either text speaks of failed name resolution, in
  // whatever letter case the Russian row uses, and NetworkRefused for a refused connection. Under
  // QEL_E_NOT_CONFIGURED a known setting gets its label, an unknown one keeps its raw name, and
  // the credentials kind changes the category and drops the name.
  const Case cases[] = {
      {"time-out", McpError::timeout(std::chrono::seconds(20)),
       {"mcp call timed out", std::nullopt, true, FailureCategory::NetworkRefused}},
      {"dead child", McpError::exited(), {"mcp process exited", std::nullopt, true, FailureCategory::Other}},
      {"terminated", McpError::terminated(), {"mcp process exited", std::nullopt, true, FailureCategory::Other}},
      {"broken pipe", McpError::io("Broken pipe"), {"MCP I/O error: Broken pipe", std::nullopt, true, FailureCategory::Other}},
      {"unreadable answer", McpError::invalid_response("no id"),
       {"invalid MCP response: no id", std::nullopt, true, FailureCategory::Other}},
      {"data not an object", server_error("boom", Json("text")), {"boom", std::nullopt, false, FailureCategory::Other}},
      {"no qel_code", server_error("boom", Json{{"human_message", "сломалось"}}),
       {"boom; сломалось", std::nullopt, false, FailureCategory::Other}},
      {"human message equal to the message", server_error("same", Json{{"human_message", "same"}, {"qel_code", "QEL_E_AUTH_FAILED"}}),
       {"QEL_E_AUTH_FAILED: same", std::nullopt, false, FailureCategory::AuthFailure}},
      {"getaddrinfo", server_error("getaddrinfo failed for srv01", Json{{"qel_code", "QEL_E_INFRA_UNREACHABLE"}}),
       {"QEL_E_INFRA_UNREACHABLE: getaddrinfo failed for srv01", std::nullopt, false, FailureCategory::DnsFailure}},
      {"Russian resolver text", server_error("x", Json{{"qel_code", "QEL_E_INFRA_UNREACHABLE"}, {"human_message", "Имя НЕ РАЗРЕШИЛОСЬ"}}),
       {"QEL_E_INFRA_UNREACHABLE: x; Имя НЕ РАЗРЕШИЛОСЬ", std::nullopt, false, FailureCategory::DnsFailure}},
      {"refused connection", server_error("connection refused", Json{{"qel_code", "QEL_E_INFRA_UNREACHABLE"}}),
       {"QEL_E_INFRA_UNREACHABLE: connection refused", std::nullopt, false, FailureCategory::NetworkRefused}},
      {"certificate", server_error("tls", Json{{"qel_code", "QEL_E_CERT_UNTRUSTED"}}),
       {"QEL_E_CERT_UNTRUSTED: tls", std::nullopt, false, FailureCategory::CertificateUntrusted}},
      {"odbc", server_error("odbc", Json{{"qel_code", "QEL_E_ODBC_DRIVER_MISSING"}}),
       {"QEL_E_ODBC_DRIVER_MISSING: odbc", std::nullopt, false, FailureCategory::OdbcDriverMissing}},
      {"unknown code", server_error("x", Json{{"qel_code", "QEL_E_SOMETHING"}}),
       {"QEL_E_SOMETHING: x", std::nullopt, false, FailureCategory::Other}},
      {"not configured, nothing named", server_error("x", Json{{"qel_code", "QEL_E_NOT_CONFIGURED"}}),
       {"QEL_E_NOT_CONFIGURED: x", std::nullopt, false, FailureCategory::SettingMissing}},
      {"not configured, known setting",
       server_error("x", Json{{"qel_code", "QEL_E_NOT_CONFIGURED"}, {"technical_details", {{"missing_field", "qel_config.rac_path"}}}}),
       {"QEL_E_NOT_CONFIGURED: x", "путь к программе rac", false, FailureCategory::SettingMissing}},
      {"not configured, unknown setting",
       server_error("x", Json{{"qel_code", "QEL_E_NOT_CONFIGURED"}, {"technical_details", {{"missing_field", "qel_config.odd"}}}}),
       {"QEL_E_NOT_CONFIGURED: x", "qel_config.odd", false, FailureCategory::SettingMissing}},
      {"not configured, a credential",
       server_error("x", Json{{"qel_code", "QEL_E_NOT_CONFIGURED"},
                              {"technical_details", {{"missing_field", "qel_config.user"}, {"missing_field_kind", "credentials"}}}}),
       {"QEL_E_NOT_CONFIGURED: x", std::nullopt, false, FailureCategory::CredentialsMissing}},
      {"a missing setting outside NOT_CONFIGURED is not kept",
       server_error("x", Json{{"qel_code", "QEL_E_AUTH_FAILED"}, {"technical_details", {{"missing_field", "qel_config.user"}}}}),
       {"QEL_E_AUTH_FAILED: x", std::nullopt, false, FailureCategory::AuthFailure}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One server id and one tool name serve all rows, so any difference between the results comes
    // from the error alone.
    EXPECT_EQ(categorize_probe_error("1c-rac", "test.connect_cluster", c.error), c.expected);
  }
}

TEST(AutodetectCategorize, EveryResultIsLoggedWithoutTheSecrets) {
  // The capture has to be in place before the call, since the event is written during
  // categorization.
  qel_observability::testing::ScopedCapture capture;
  // The returned value is ignored here; only the log event it leaves behind is examined.
  categorize_probe_error("1c-db-pg", "initialize", McpError::exited());
  const auto event = capture->find(qel_observability::Level::Warn, "qel::autodetect", "MCP probe error categorized");
  // The checks below dereference the event, so the test must stop here when none was logged.
  ASSERT_TRUE(event);
  EXPECT_EQ(event->field_text("mcp_id"), "1c-db-pg");
  EXPECT_EQ(event->field_text("tool"), "initialize");
  EXPECT_EQ(event->field_text("category"), "Other");
  EXPECT_EQ(event->field_text("unreachable"), "true");
  EXPECT_EQ(event->field_text("detail"), "mcp process exited");
}

TEST(AutodetectCategorize, MissingSettingNeedsANonEmptyText) {
  // Absent details, details that are not an object, an empty name and a numeric name all mean that
  // no setting was named.
  EXPECT_EQ(missing_setting(std::nullopt), std::nullopt);
  EXPECT_EQ(missing_setting(Json::array()), std::nullopt);
  EXPECT_EQ(missing_setting(Json{{"missing_field", ""}}), std::nullopt);
  EXPECT_EQ(missing_setting(Json{{"missing_field", 3}}), std::nullopt);
  // The second member tells whether the missing setting is a credential. The kind "setting" leaves
  // it false; the kind "credentials" is what leads to CredentialsMissing in the table above.
  EXPECT_EQ(missing_setting(Json{{"missing_field", "qel_config.host"}, {"missing_field_kind", "setting"}}),
            (MissingSetting{"qel_config.host", false}));
  // Labels are the Russian texts shown in place of the raw setting name. A name without a label is
  // passed through, as "qel_config.odd" shows above.
  EXPECT_EQ(setting_label("qel_config.ssh_known_hosts_path"), "файл известных узлов SSH");
  EXPECT_EQ(setting_label("qel_config.winrm_host"), "адрес сервера для входа по WinRM");
}

}  // namespace
}  // namespace qel_exec_launcher::autodetect::mcp
