// Control and format characters sent by the window reach the logs of the
// built program only escaped: the error stream (a file, colours off) and
// the daily JSON-line files stay text that grep reads, and each file line
// stays JSON.
#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_servers_program.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;

class LogControls : public FakeServersProgram {
 protected:
  // Whether grep, skipping binary files, finds `needle` in the file.
  static bool grep_reads(const fs::path& file, std::string_view needle) {
    const std::string command = "grep -I -q -F '" + std::string(needle) + "' '" + file.string() + "'";
    return std::system(command.c_str()) == 0;
  }
};

TEST_F(LogControls, RefusedInfobaseIdsAreWrittenEscaped) {
  auto program = start(Json::object());
  ASSERT_TRUE(program);
  const auto at = bridge_address(*program);
  ASSERT_TRUE(at) << "no bridge address line";
  ShellLink link(*at);
  const std::string id = std::string("base\0\x1b[31m\x07\u202e-end", 18);
  link.request("qel/profile.set_infobase_admin",
               Json{{"infobase_id", id}, {"infobase_admin_user", nullptr}, {"infobase_password_alias", nullptr}});
  ASSERT_TRUE(wait_for_log("profile.set_infobase_admin"));
  program->kill();
  program->wait();

  const std::string escaped = "base\\u{0}\\u{1b}[31m\\u{7}\\u{202e}-end";
  std::vector<fs::path> files{stderr_path()};
  for (const auto& entry : fs::directory_iterator(data_dir() / "logs")) files.push_back(entry.path());
  ASSERT_GE(files.size(), 2u);
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = file_text(file);
    EXPECT_EQ(text.find_first_of(std::string("\0\x1b\x07", 3)), std::string::npos);
    EXPECT_EQ(text.find("\u202e"), std::string::npos);
    EXPECT_TRUE(grep_reads(file, "u{1b}[31m")) << text.substr(0, 2000);
    if (file == stderr_path()) {
      EXPECT_NE(text.find(escaped), std::string::npos) << text.substr(0, 2000);
      continue;
    }
    bool found = false;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const Json parsed = Json::parse(line, nullptr, false);
      ASSERT_FALSE(parsed.is_discarded()) << line;
      found = found || parsed["fields"].value("infobase_id", "") == escaped;
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace qel_desktop::testing
