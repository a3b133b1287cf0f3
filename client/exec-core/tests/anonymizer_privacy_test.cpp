// End to end through both directions of the anonymizer, as the session bridge
// drives them: the service asks for a tool call in pseudonyms, the call runs
// with real values, its result goes back masked, and the pseudonyms in that
// result lead back to exactly the real values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/contour_reverse_layer.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"
#include "qel_exec_core/mcp_host/tool_answer.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using nlohmann::json;
using qel_exec_proto::Envelope;
using qel_exec_proto::WsHandlerError;

json anonymizer_privacy_mask(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }
json anonymizer_privacy_mask(std::string_view category, std::string_view reason) {
  return {{"type", "string"}, {"x-qel-mask", {{"category", category}, {"reason", reason}}}};
}
json anonymizer_privacy_closed(json properties) {
  return {{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
}
json anonymizer_privacy_list_of(json item) { return {{"type", "array"}, {"items", std::move(item)}}; }

// Sessions, processes and counterparties of a 1C cluster, as a server tool declares them.
json anonymizer_privacy_sessions_schema() {
  return anonymizer_privacy_closed({
      {"cluster", anonymizer_privacy_mask("pii.hostname")},
      {"agent_ip", anonymizer_privacy_mask("pii.ip_addr")},
      {"log_dir", anonymizer_privacy_mask("infra.file_path")},
      {"sessions", anonymizer_privacy_list_of(anonymizer_privacy_closed({
                       {"session_id", anonymizer_privacy_mask("infra.session_uuid")},
                       {"user", anonymizer_privacy_mask("pii.user_login")},
                       {"computer", anonymizer_privacy_mask("pii.workstation")},
                       {"os_user", anonymizer_privacy_mask("pii.os_user")},
                       {"client_ip", anonymizer_privacy_mask("pii.ip_addr")},
                       {"app", anonymizer_privacy_mask("none", "Вид клиентского приложения, например 1CV8C")},
                       {"memory_kb", {{"type", "integer"}}},
                   }))},
      {"processes", anonymizer_privacy_list_of(anonymizer_privacy_closed({
                        {"pid", {{"type", "integer"}}},
                        {"command_line", anonymizer_privacy_mask("infra.process_args")},
                        {"job_id", anonymizer_privacy_mask("infra.jobid")},
                    }))},
      {"contacts", anonymizer_privacy_list_of(anonymizer_privacy_closed({
                       {"full_name", anonymizer_privacy_mask("pii.fio")},
                       {"company", anonymizer_privacy_mask("counterparty")},
                       {"email", anonymizer_privacy_mask("pii.email")},
                       {"phone", anonymizer_privacy_mask("pii.phone")},
                       {"inn", anonymizer_privacy_mask("pii.inn")},
                       {"snils", anonymizer_privacy_mask("pii.snils")},
                       {"passport", anonymizer_privacy_mask("pii.passport")},
                   }))},
      {"connection_string", anonymizer_privacy_mask("pii.secret")},
      {"diagnostics", anonymizer_privacy_list_of(anonymizer_privacy_mask("freetext"))},
      {"settings", {{"type", "object"}, {"additionalProperties", anonymizer_privacy_mask("freetext")}}},
  });
}

json clusters_schema() {
  return anonymizer_privacy_closed({{"clusters", anonymizer_privacy_list_of(anonymizer_privacy_closed({
                                  {"host", anonymizer_privacy_mask("pii.hostname")},
                                  {"db_server", anonymizer_privacy_mask("pii.hostname")},
                                  {"database", anonymizer_privacy_mask("pii.hostname")},
                                  {"log_dir", anonymizer_privacy_mask("infra.file_path")},
                                  {"admin", anonymizer_privacy_mask("pii.user_login")},
                              }))}});
}

const std::string kCluster = "srv-1c-prod01.corp.example.ru";
const std::string kDbServer = "srv-sql-01";
const std::string kDatabase = "buh_prod";
const std::string kLogDir = "C:\\Program Files\\1cv8\\srvinfo\\reg_1541\\1Cv8Log";
const std::string kAdmin = "ivanov.ii";
const std::string kCommandLine =
    "\"C:\\Program Files\\1cv8\\8.3.24.1467\\bin\\ragent.exe\" -srvc -agent -regport 1541 -port 1540 -range "
    "1560:1591 -d \"C:\\Program Files\\1cv8\\srvinfo\"";

// What the tool returns for the real arguments it was called with; it echoes
// them in its free texts and keys, as real servers do.
json sessions_answer() {
  const json structured = {
      {"cluster", kCluster},
      {"agent_ip", "10.20.30.41"},
      {"log_dir", kLogDir},
      {"sessions",
       {{{"session_id", "5f0c8d3e-9a1b-4c2d-8e7f-0a1b2c3d4e5f"},
         {"user", kAdmin},
         {"computer", "WS-BUH-017"},
         {"os_user", "CORP\\i.ivanov"},
         {"client_ip", "192.168.17.23"},
         {"app", "1CV8C"},
         {"memory_kb", 524288}},
        {{"session_id", "9b8a7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d"},
         {"user", "Petrova.AS"},
         {"computer", "ws-kassa-03"},
         {"os_user", "CORP\\svc_1c"},
         {"client_ip", "192.168.17.54"},
         {"app", "WebClient"},
         {"memory_kb", 131072}}}},
      {"processes", {{{"pid", 4120}, {"command_line", kCommandLine}, {"job_id", "bg-7f3a9c41"}}}},
      {"contacts",
       {{{"full_name", "Иванов Иван Иванович"},
         {"company", "ООО «Ромашка»"},
         {"email", "i.ivanov@romashka-corp.ru"},
         {"phone", "+7 (916) 123-45-67"},
         {"inn", "7707083893"},
         {"snils", "112-233-445 95"},
         {"passport", "4510 123456"}}}},
      {"connection_string", "Server=srv-sql-01;Database=buh_prod;User Id=buh_admin;Password=S3cr3t!Pass;"},
      {"diagnostics",
       {"Ошибка входа: Srvr=\"SRV-1C-PROD01.corp.example.ru\";Ref=\"buh_prod\";Usr=\"ivanov.ii\";Pwd=\"Qwerty123!\";",
        "Письмо от i.ivanov@romashka-corp.ru, тел. 8-495-765-43-21, ИНН 500100732259, СНИЛС 112-233-445 95, "
        "паспорт 4510 123456",
        "postgres://buh_admin:S3cr3t!Pass@srv-sql-01:5432/buh_prod недоступен",
        "журнал c:/program files/1cv8/srvinfo/reg_1541/1cv8log/20240501.lgp повреждён",
        "вход в кластер выполнен как admin, password: Zx9!mK2#qL", "github token=ghp_A1b2C3d4E5f6G7h8I9j0 отозван"}},
      {"settings", {{"srv-sql-01", "online"}, {"auth", "Password=Adm1nP@ss;"}}},
  };
  return {{"structuredContent", structured},
          {"content", {{{"type", "text"}, {"text", structured.dump()}}}},
          {"isError", false}};
}

// Every real value the answer holds; none of them may be sent.
const std::vector<std::string> kPlanted = {
    kCluster,
    kDbServer,
    kDatabase,
    kLogDir,
    kAdmin,
    kCommandLine,
    "C:\\Program Files\\1cv8\\8.3.24.1467\\bin\\ragent.exe",
    "10.20.30.41",
    "192.168.17.23",
    "192.168.17.54",
    "5f0c8d3e-9a1b-4c2d-8e7f-0a1b2c3d4e5f",
    "9b8a7c6d-5e4f-4a3b-9c2d-1e0f9a8b7c6d",
    "Petrova.AS",
    "WS-BUH-017",
    "ws-kassa-03",
    "CORP\\i.ivanov",
    "CORP\\svc_1c",
    "bg-7f3a9c41",
    "Иванов Иван Иванович",
    "ООО «Ромашка»",
    "i.ivanov@romashka-corp.ru",
    "+7 (916) 123-45-67",
    "8-495-765-43-21",
    "7707083893",
    "500100732259",
    "112-233-445 95",
    "4510 123456",
    "buh_admin",
    "S3cr3t!Pass",
    "Qwerty123!",
    "Zx9!mK2#qL",
    "Adm1nP@ss",
    "ghp_A1b2C3d4E5f6G7h8I9j0",
};

std::string anonymizer_privacy_json_body(std::string_view text) {
  const std::string quoted = json(std::string(text)).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string backslashes_doubled(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

std::string slashes_forward(std::string text) {
  std::ranges::replace(text, '\\', '/');
  return text;
}

// The forms in which a leaked value would stand in JSON text, lower-cased.
std::vector<std::string> anonymizer_privacy_leak_forms(std::string_view value) {
  const std::string ascii_json = json(std::string(value)).dump(-1, ' ', true);
  std::vector<std::string> forms = {std::string(value), anonymizer_privacy_json_body(value), backslashes_doubled(anonymizer_privacy_json_body(value)),
                                    ascii_json.substr(1, ascii_json.size() - 2), slashes_forward(std::string(value))};
  for (std::string& form : forms) form = qel_base::unicode::to_lower(form);
  return forms;
}

// The bridge as far as the anonymizer sees it: the tool runs on what reverse
// unmasking handed on, and only the masked result would be sent.
class FakeBridge final : public qel_exec_proto::WsInboundHandler {
 public:
  explicit FakeBridge(AnonymizerContext context) : context_(context) {}

  boost::asio::awaitable<std::expected<void, WsHandlerError>> handle(Envelope envelope) override {
    received.push_back(envelope);
    if (envelope.payload.contains("qel_mask_build_failed"))
      co_return std::unexpected(WsHandlerError("tool_call", "tool_error"));
    const tool_result_masker::MaskCallInfo call{
        .mcp_server_id = "1c-rac",
        .tool_name = "sessions",
        .arguments = envelope.payload["args"],
        .unmasked_pairs = contour_reverse::read_unmasked_pairs(envelope.payload),
        .trace_id = envelope.trace_id,
        .session_id = envelope.session_id,
        .elapsed_ms = 40,
    };
    const json schema = anonymizer_privacy_sessions_schema();
    json value = qel_exec_core::mcp_host::read_tool_answer(sessions_answer()).value;
    auto masked = co_await tool_result_masker::mask_tool_result(context_, call, std::move(value), schema);
    if (!masked) co_return std::unexpected(WsHandlerError("tool_call", to_string(masked.error())));
    sent.push_back(std::move(masked->value));
    co_return std::expected<void, WsHandlerError>{};
  }

  std::vector<Envelope> received;
  std::vector<json> sent;

 private:
  AnonymizerContext context_;
};

class PrivacyTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  // What the service knows from an earlier result: the pseudonyms of the cluster.
  json earlier_clusters_result() {
    const json clusters = {{"clusters",
                            {{{"host", kCluster},
                              {"db_server", kDbServer},
                              {"database", kDatabase},
                              {"log_dir", kLogDir},
                              {"admin", kAdmin}}}}};
    const tool_result_masker::MaskCallInfo call{.mcp_server_id = "1c-rac", .tool_name = "clusters"};
    auto masked = run(tool_result_masker::mask_tool_result(context(), call, clusters, clusters_schema()));
    EXPECT_TRUE(masked.has_value());
    return masked ? masked->value["clusters"][0] : json();
  }

  std::expected<void, WsHandlerError> send_tool_call(json args) {
    Envelope envelope;
    envelope.type = "tool_call";
    envelope.trace_id = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();
    envelope.payload = {
        {"tool_call_id", "call-1"}, {"mcp_server_id", "1c-rac"}, {"tool", "sessions"}, {"args", std::move(args)}};
    return run(layer_.handle_inbound(std::move(envelope)));
  }

  FakeBridge bridge_{context()};
  contour_reverse::ReverseContour layer_{{db(), ring_, clock_, pool_.get_executor(), bridge_},
                                         [](const std::vector<RemaskPair>&) {}};
};

TEST_F(PrivacyTest, NoPlantedValueLeavesTheMachineAndPseudonymsLeadBackToTheRealValues) {
  const json known = earlier_clusters_result();
  const json masked_args = {{"cluster", known["host"]},
                            {"db_server", known["db_server"]},
                            {"database", known["database"]},
                            {"log_dir", known["log_dir"]},
                            {"filter", "user = " + known["admin"].get<std::string>()}};

  ASSERT_TRUE(send_tool_call(masked_args).has_value());

  // The tool ran with real values only.
  ASSERT_EQ(bridge_.received.size(), 1u);
  EXPECT_EQ(bridge_.received[0].payload["args"], (json{{"cluster", kCluster},
                                                       {"db_server", kDbServer},
                                                       {"database", kDatabase},
                                                       {"log_dir", kLogDir},
                                                       {"filter", "user = " + kAdmin}}));

  ASSERT_EQ(bridge_.sent.size(), 1u);
  const json& sent = bridge_.sent[0];
  const std::string text = qel_base::unicode::to_lower(qel_base::json::write_compact(sent));
  for (const std::string& planted : kPlanted) {
    for (const std::string& form : anonymizer_privacy_leak_forms(planted)) {
      EXPECT_EQ(text.find(form), std::string::npos) << "«" << planted << "» leaked as «" << form << "» in " << text;
    }
  }
  // The structure stays usable: the same values got the same pseudonyms.
  EXPECT_EQ(sent["cluster"], known["host"]);
  EXPECT_EQ(sent["log_dir"], known["log_dir"]);
  EXPECT_EQ(sent["sessions"][0]["user"], known["admin"]);
  EXPECT_EQ(sent["connection_string"], "[скрыто: секрет]");

  // The service answers in the pseudonyms it was sent; they become exactly the real values.
  const std::string user = sent["sessions"][1]["user"];
  const std::string computer = sent["sessions"][0]["computer"];
  const std::string os_user = sent["sessions"][1]["os_user"];
  const std::string command = sent["processes"][0]["command_line"];
  const std::string email = sent["contacts"][0]["email"];
  const std::string person = sent["contacts"][0]["full_name"];
  const json reply_args = {
      {"filter", "user IN (" + user + ", " + sent["sessions"][0]["user"].get<std::string>() + ")"},
      {"computer", computer},
      {"os_user", os_user},
      {"file", sent["log_dir"].get<std::string>() + "\\20240501.lgp"},
      {"restart", {{"command", command}, {"notify", {email, person}}}},
      {"session", sent["sessions"][0]["session_id"]},
      {"limit", 20},
  };
  ASSERT_TRUE(send_tool_call(reply_args).has_value());
  ASSERT_EQ(bridge_.received.size(), 2u);
  const json expected_args = {
      {"filter", "user IN (Petrova.AS, ivanov.ii)"},
      {"computer", "WS-BUH-017"},
      {"os_user", "CORP\\svc_1c"},
      {"file", kLogDir + "\\20240501.lgp"},
      {"restart", {{"command", kCommandLine}, {"notify", {"i.ivanov@romashka-corp.ru", "Иванов Иван Иванович"}}}},
      {"session", "5f0c8d3e-9a1b-4c2d-8e7f-0a1b2c3d4e5f"},
      {"limit", 20},
  };
  EXPECT_EQ(bridge_.received[1].payload["args"], expected_args);
  EXPECT_EQ(bridge_.received[1].payload["qel_unmasked_args"].size(), 9u);
}

}  // namespace
