// A cluster server that quotes the stored passwords it was handed, through
// the built program and the assistant service's session: its successful
// answer (in a free-text member and in a plain one), its failure marked
// "isError" and its JSON-RPC error reach the service with the server's words and none of the
// secrets, in any written form; nor do the logs, the error stream or the
// client database.
#include <gtest/gtest.h>

#include "qel_fakes/quoted_forms.hpp"
#include "secret_forms.hpp"
#include "session_program.hpp"

namespace qel_desktop::testing::quoted_result {
namespace {

using Json = nlohmann::json;
using qel_fakes::mcp_server::base64_of;
using qel_fakes::mcp_server::quoted_form;

// A quote, a backslash and a Cyrillic letter give the secrets JSON forms of
// their own.
const std::string kStoredCluster = "TeCl-Stored-7x\"ж";
const std::string kStoredIb = "TeIb-Stored-7x\\ж";
const std::vector<std::string> kLogins = {"adm", "ib_admin"};

// What the server says, with every form the fake quotes the secrets in.
const std::string kQuoting =
    "cluster answered: pw=<{qel_secret_values}> b64=<{qel_secret_values:base64}> hex=<{qel_secret_values:hex}> "
    "split=<{qel_secret_values:split}> cut=<{qel_secret_values:cut}>\n{qel_basic}\nhalf {qel_secret_values:first_half}\n"
    "u16hex=<{qel_secret_values:utf16le_hex}> u16b64=<{qel_secret_values:utf16le_base64}> "
    "ends {qel_secret_values:all_but_last} and {qel_secret_values:all_but_first} or {qel_secret_values:dots} here\n"
    "secrets={qel_secrets}";

// The secret as written, in JSON and \u-escaped, and its second half: what a
// relay that cut the secret apart would show.
std::vector<std::string> written_forms(const std::string& secret) {
  std::vector<std::string> forms = json_forms(secret);
  forms.push_back(secret.substr(secret.size() / 2));
  return forms;
}

// Every form of the secret the fake writes, each in its written forms.
std::vector<std::string> leaked_forms(const std::string& secret) {
  std::vector<std::string> forms;
  for (const char* form : {"base64", "hex", "split", "first_half", "cut"}) forms.push_back(quoted_form(form, secret));
  // The cut without its "…" is looked for too.
  forms.push_back(forms.back().substr(0, forms.back().size() - std::string_view("…").size()));
  for (const char* form : {"utf16le_hex", "utf16le_base64", "all_but_last", "all_but_first", "dots"}) {
    forms.push_back(quoted_form(form, secret));
  }
  for (const std::string& login : kLogins) forms.push_back(base64_of(login + ":" + secret));
  std::vector<std::string> out = written_forms(secret);
  for (const std::string& form : forms) {
    for (std::string& written : written_forms(form)) out.push_back(std::move(written));
  }
  return out;
}

// Its failure's text is declared too: a failure still reaches the service
// as a tool_error in the server's words, whatever the schema says.
Json tool(const std::string& name) {
  const Json item = {{"type", "object"},
                     {"properties", {{"type", {{"x-qel-mask", "none"}}}, {"text", {{"x-qel-mask", "freetext"}}}}}};
  const Json schema = {{"type", "object"},
                       {"properties", {{"note", {{"type", "string"}, {"x-qel-mask", "freetext"}}},
                                       {"plain", {{"type", "string"}, {"x-qel-mask", "none"}}},
                                       {"content", {{"type", "array"}, {"items", item}}},
                                       {"isError", {{"type", "boolean"}}}}}};
  return {{"name", name},
          {"description", "cluster report"},
          {"inputSchema", {{"type", "object"}, {"properties", Json::object()}}},
          {"outputSchema", schema}};
}

// One tool per road an answer takes to the service.
Json rac_script() {
  return {{"extra_tools", Json::array({tool("report_done"), tool("report_failed"), tool("report_refused")})},
          {"tools",
           {{"report_done", {{"quote_secrets", true}, {"structured", {{"note", kQuoting}, {"plain", kQuoting}}}}},
            {"report_failed", {{"quote_secrets", true}, {"tool_error", kQuoting}}},
            {"report_refused",
             {{"quote_secrets", true},
              {"error", {{"code", -32000},
                         {"message", kQuoting},
                         {"data", {{"qel_code", "QEL_E_AUTH_FAILED"}, {"human_message", kQuoting}}}}}}}}}};
}

class QuotedResultProgramTest : public SessionProgram {
 protected:
  void open() { open_with_passwords(rac_script(), kStoredCluster, kStoredIb); }

  Json call(const std::string& tool_name) { return call_cluster("c-" + tool_name, tool_name, Json::object()); }

  // Every file the program wrote, the secret store and its key aside.
  std::string written_files() const {
    std::string out;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      const std::string name = entry.path().filename().string();
      if (!entry.is_regular_file() || name == "secrets.dat" || entry.path().string().find("programdata") != std::string::npos) continue;
      out += entry.path().string() + "\n" + file_text(entry.path()) + "\n";
    }
    return out;
  }

  static void expect_no_secret(const std::string& text) {
    for (const std::string& secret : {kStoredCluster, kStoredIb}) {
      for (const std::string& form : leaked_forms(secret)) {
        const auto at = text.find(form);
        EXPECT_EQ(at, std::string::npos) << form << " in " << text.substr(at == std::string::npos ? 0 : text.rfind('\n', at) + 1, 400);
      }
    }
  }

};

TEST_F(QuotedResultProgramTest, NoStoredSecretReachesTheServiceInAnyAnswer) {
  ASSERT_NO_FATAL_FAILURE(open());
  struct Road {
    const char* tool;
    const char* type;
    std::vector<std::string> texts;  // where the server's words stand in the payload
  };
  const Road roads[] = {
      {"report_done", "tool_result", {"/result/note", "/result/plain"}},
      {"report_failed", "tool_error", {"/human_message"}},
      {"report_refused", "tool_error", {"/human_message"}},
  };
  for (const Road& road : roads) {
    SCOPED_TRACE(road.tool);
    const Json answer = call(road.tool);
    ASSERT_EQ(answer.value("type", ""), road.type) << answer.dump();
    for (const std::string& at : road.texts) {
      const Json& text = answer["payload"][Json::json_pointer(at)];
      ASSERT_TRUE(text.is_string()) << at << " in " << answer.dump();
      EXPECT_NE(text.get<std::string>().find("cluster answered: pw=<" + std::string(kHidden)), std::string::npos) << text;
    }
    expect_no_secret(answer.dump(-1, ' ', false));
  }
  ASSERT_TRUE(wait_for_log("tool_call failed; sending tool_error"));
  program_->kill();
  program_->wait();
  program_.reset();
  const std::string written = written_files();
  EXPECT_NE(written.find("tool_call executed and masked"), std::string::npos);
  expect_no_secret(written);
}

}  // namespace
}  // namespace qel_desktop::testing::quoted_result
