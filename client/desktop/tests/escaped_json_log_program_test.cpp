// JSON written inside a string, as a log quotes a request, in a value the
// window sends and the program logs as its own event (no server's text, so
// the logs' own mask alone reads it): the error stream and the daily file
// hide the password's content as every road hides a secret and keep the
// escaped quotes around it.
#include <gtest/gtest.h>

#include "fake_servers_program.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;

class EscapedJsonLog : public FakeServersProgram {};

TEST_F(EscapedJsonLog, AnEscapedJsonPasswordOfTheProgramsOwnEventIsHiddenInItsQuotes) {
  const std::string secret = "Zq4nW8vBy3Hs";
  struct Case {
    std::string id;
    std::string kept;  // the field's value as masked
  };
  const std::vector<Case> cases = {
      {R"(req={\"password\": \")" + secret + R"(\", \"port\": 5432})", R"(req={\"password\": \"[скрыто: секрет]\", \"port\": 5432})"},
      {R"(body=\"pwd\":\")" + secret + R"(\")", R"(body=\"pwd\":\"[скрыто: секрет]\")"},
  };
  auto program = start(Json::object());
  ASSERT_TRUE(program);
  const auto at = bridge_address(*program);
  ASSERT_TRUE(at) << "no bridge address line";
  ShellLink link(*at);
  for (const Case& c : cases) {
    link.request("qel/profile.set_infobase_admin",
                 Json{{"infobase_id", c.id}, {"infobase_admin_user", nullptr}, {"infobase_password_alias", nullptr}});
  }
  ASSERT_TRUE(wait_for_log("body="));
  program->kill();
  program->wait();

  const std::string stderr_text = file_text(stderr_path());
  EXPECT_EQ(stderr_text.find(secret), std::string::npos) << stderr_text;
  // The error stream writes a field's value quoted, its quotes and
  // backslashes escaped.
  const auto as_field = [](const std::string& value) {
    std::string out = "infobase_id=\"";
    for (const char ch : value) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    return out + "\"";
  };
  for (const Case& c : cases) {
    EXPECT_NE(stderr_text.find(as_field(c.kept)), std::string::npos) << as_field(c.kept) << " not in " << stderr_text;
  }
  std::size_t kept_in_files = 0;
  for (const auto& entry : fs::directory_iterator(data_dir() / "logs")) {
    const std::string text = file_text(entry.path());
    EXPECT_EQ(text.find(secret), std::string::npos) << text;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const Json parsed = Json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      const std::string id = parsed["fields"].value("infobase_id", "");
      for (const Case& c : cases) kept_in_files += id == c.kept ? 1 : 0;
    }
  }
  EXPECT_EQ(kept_in_files, cases.size());
}

}  // namespace
}  // namespace qel_desktop::testing
