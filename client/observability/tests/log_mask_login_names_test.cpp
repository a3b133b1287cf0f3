// Logins named by the installed login names, where the mask would write "***".
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_observability/log_mask.hpp"

namespace qel_observability::log_mask {
namespace {

struct LoginCase {
  const char* text;
  const char* masked;
};

// Installs names for the test and takes them away after it: they are the process's.
class LogMaskLoginNames : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pseudonym's shape, its digits the login's length: a name given is
    // never named again.
    install_login_names([](std::string_view login) { return fmt::format("user_{:08x}", login.size()); });
  }
  void TearDown() override { install_login_names({}); }
};

TEST_F(LogMaskLoginNames, EveryLoginPlaceTakesItsNameAndThePasswordBesideItStaysHidden) {
  const std::vector<LoginCase> cases = {
      {"1cv8 DESIGNER /N ivanov /P pw", "1cv8 DESIGNER /N user_00000006 /P pw"},
      {"1cv8 /Nivanov /P pw", "1cv8 /Nuser_00000006 /P pw"},
      {"run /N\"Иванов И.И.\" /P x", "run /N\"user_00000013\" /P x"},
      {"mysqldump --user=ivanov --password=pw buh", "mysqldump --user=user_00000006 --password=*** buh"},
      {"Server=db;User ID=ivanov;Password=pw;", "Server=db;User ID=user_00000006;Password=***;"},
      {"psql -h db -U ivanov buh", "psql -h db -U user_00000006 buh"},
      {"postgres://ivanov:pw-7@db/erp", "postgres://user_00000006:[скрыто: секрет]@db/erp"},
      {"ftp://bob@host/x", "ftp://user_00000003@host/x"},
      {"password=1 user=bob", "password=*** user=user_00000003"},
      {"open /home/ivanov/.pgpass", "open /home/user_00000006/.pgpass"},
      {"C:\\Users\\petrov\\AppData", "C:\\Users\\user_00000006\\AppData"},
  };
  for (const LoginCase& c : cases) EXPECT_EQ(mask_message(c.text), c.masked) << c.text;
}

// Without names a login is hidden as any personal value.
TEST(LogMaskLoginNamesNone, ALoginIsHiddenWithoutNames) {
  EXPECT_EQ(mask_message("mysqldump --user=ivanov x"), "mysqldump --user=***");
  EXPECT_EQ(mask_message("1cv8 /Nivanov"), "1cv8 /N***");
  EXPECT_EQ(mask_message("open /home/ivanov/.pgpass"), "open /home/***/.pgpass");
}

}  // namespace
}  // namespace qel_observability::log_mask
