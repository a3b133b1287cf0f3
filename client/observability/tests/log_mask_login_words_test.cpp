// A login the logs name is its word alone: the rest of its line, its domain
// and the words that name no user stay as written.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_base/unicode.hpp"
#include "qel_observability/account_names.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/password_forms.hpp"

namespace qel_observability::log_mask {
namespace {

struct WordCase {
  std::string text;
  std::string masked;
};

class LogMaskLoginWords : public ::testing::Test {
 protected:
  void SetUp() override {
    install_login_names([](std::string_view login) { return fmt::format("user_{:08x}", login.size()); });
  }
  void TearDown() override { install_login_names({}); }
};

TEST_F(LogMaskLoginWords, ALoginEndsWhereItsWordEndsAndItsDomainStays) {
  const std::vector<WordCase> cases = {
      {"FATAL: password authentication failed for user=petrov database=sales host=10.1.1.1 app=psql",
       "FATAL: password authentication failed for user=user_00000006 database=sales host=10.1.1.1 app=psql"},
      {"login: petrov database=sales", "login: user_00000006 database=sales"},
      {"User ID=petrov database=sales", "User ID=user_00000006 database=sales"},
      {"uid=petrov gid=users", "uid=user_00000006 gid=users"},
      {"runas /user:CORP\\orlov cmd", "runas /user:CORP\\user_00000005 cmd"},
      {"net use \\\\fs\\share /user:corp\\svc_backup /persistent:no",
       "net use \\\\fs\\share /user:corp\\user_0000000a /persistent:no"},
      {"user=petrov@CORP next", "user=user_00000006@CORP next"},
      {"user=petrov|grep x", "user=user_00000006|grep x"},
      {"user=petrov&db=x", "user=user_00000006&db=x"},
      {"(user=petrov) ok", "(user=user_00000006) ok"},
      {"user=petrov, db=x", "user=user_00000006, db=x"},
      {"user='petrov' next", "user='user_00000006' next"},
      {"user=[petrov] next", "user=[user_00000006] next"},
      {"{\\\"user\\\":\\\"petrov\\\"} next", "{\\\"user\\\":\\\"user_00000006\\\"} next"},
      {"mysql -u corp\\petrov buh", "mysql -u corp\\user_00000006 buh"},
      {"ssh -lsemin h7 && ssh -l semin h7", "ssh -luser_00000005 h7 && ssh -l user_00000005 h7"},
      {"ssh -p 22 semin@h7 ls", "ssh -p 22 user_00000005@h7 ls"},
      {"su - semin -c id; sudo -u semin id; sudo -usemin id",
       "su - user_00000005 -c id; sudo -u user_00000005 id; sudo -uuser_00000005 id"},
      {"user=unknown2 и sys_buh", "user=user_00000008 и sys_buh"},
  };
  for (const WordCase& c : cases) EXPECT_EQ(mask_message(c.text), c.masked) << c.text;
}

// Each word that names no user, in three letter cases and every wrapping,
// after the keys and switches logins stand after: as written.
TEST_F(LogMaskLoginWords, WordsThatNameNoUserStayAsWrittenInAnyCaseAndWrapping) {
  const std::vector<std::string> words = {"unknown", "none",    "null",   "nil",      "n/a",          "-",
                                          "default", "anonymous", "DefUser", "system", "dbo",          "public",
                                          "everyone", "Пользователь", "Система", "Все", "неизвестно", "нет"};
  const std::vector<std::string> places = {"user={}", "Usr={};", "login: {}", "User ID={};", "/N {}",
                                           "--user={} x", "psql -U {} buh", "uid={},"};
  const std::vector<std::string> wraps = {"{}", "[{}]", "<{}>", "({})", "\"{}\"", "'{}'"};
  for (const std::string& word : words) {
    for (const std::string& spelled : {word, qel_base::unicode::to_upper(word), qel_base::unicode::to_lower(word)}) {
      EXPECT_TRUE(account_names::names_no_user(spelled)) << spelled;
      for (const std::string& wrap : wraps) {
        const std::string value = fmt::format(fmt::runtime(wrap), spelled);
        EXPECT_TRUE(account_names::names_no_user(value)) << value;
        for (const std::string& place : places) {
          const std::string line = fmt::format(fmt::runtime(place), value) + " session ended";
          EXPECT_EQ(mask_message(line), line);
          const auto logins = password_forms::find_logins(line);
          ASSERT_TRUE(logins);
          EXPECT_TRUE(logins->empty()) << line;
        }
      }
    }
  }
  for (const std::string held : {"unknown2", "sys_buh", "nobody1", "defaults", "dbo_admin", "Всеволод"}) {
    EXPECT_FALSE(account_names::names_no_user(held)) << held;
  }
}

// A place's value is read whole before the table is consulted: a phrase
// that names no user stays whole, a name of several words is one login.
TEST_F(LogMaskLoginWords, AValueIsReadWholeBeforeTheTableIsConsulted) {
  const std::vector<std::string> kept = {
      "Usr=Не указан,SessionID=3",          "Usr=<Не указан>,SessionID=3",   "runas /user:NT AUTHORITY\\SYSTEM cmd",
      "Usr=LOCAL SERVICE,SessionID=5",      "user=LocalSystem app=x",        "user=NetworkService app=x",
      "Usr=?,SessionID=7",                  "user=n.a. db=x",                "Usr=*,SessionID=8",
      "Usr=[н/д],SessionID=9",              "ALLOW_GUEST_USER=yes MAX_USER=100", "psql -U \"Не указан\" buh",
      "Usr=\"\",SessionID=12,Context=Форма", "User ID=\"\";Initial Catalog=crm", "Account Name: SYSTEM",
      "Пользователь: Гость",                "Usr=СИСТЕМА,SessionID=2",       "uid=1000 gid=1000",
      "user=user_0a1b2c3d app=x",           "ssh user_0a1b2c3d@h7 uptime",
      // settings, the platform's words and Windows' service accounts, read whole
      "MAX_USER=unlimited REQUIRE_USER=enabled LIMIT_USER=disabled AUTO_USER=auto",
      "Пользователь: Не определен, сеанс 3", "Пользователь: Неизвестный пользователь",
      "Usr=«Не указан»,SessionID=3", "User ID=IIS APPPOOL\\DefaultAppPool;Initial Catalog=crm",
      "Usr=Window Manager\\DWM-1,SessionID=4", "user=Font Driver Host\\UMFD-0 app=x",
      "Account Name: DWM-1", "Account Name: UMFD-12", "user=NT VIRTUAL MACHINE\\1F2E-77 app=x",
      "Usr=Диспетчер окон\\DWM-2,SessionID=6", "runas /user:NT SERVICE\\MSSQL$SQLEXPRESS cmd"};
  for (const std::string& line : kept) {
    EXPECT_EQ(mask_message(line), line);
    const auto logins = password_forms::find_logins(line);
    ASSERT_TRUE(logins);
    EXPECT_TRUE(logins->empty()) << line;
  }
  struct Named {
    std::string line;
    std::string login;
  };
  const std::vector<Named> named = {
      {"Usr=Смирнова Мария,SessionID=4", "Смирнова Мария"}, {"psql -U \"Иванов Пётр\" buh", "Иванов Пётр"},
      {"Server=db;User ID=Иванов Пётр;Initial Catalog=crm", "Иванов Пётр"},
      {"PGUSER=volkova pg_dump buh", "volkova"},          {"DB_USER=volkova ./run", "volkova"},
      {"Пользователь: volkova готово", "volkova"},         {"Account Name: volkova", "volkova"},
      {"Имя учетной записи: volkova", "volkova"},          {"scp dump.bak volkova@fs7:/srv", "volkova"},
      {"sftp volkova@fs7", "volkova"},                     {"rsync -a /srv volkova@fs7:/backup", "volkova"},
      {"user=guest7 app=x", "guest7"},                     {"user=sysadmin app=x", "sysadmin"},
      {"Пользователь: Иванов Иван Иванович, сеанс 3", "Иванов Иван Иванович"},
      {"Пользователь: Иванов вошёл", "Иванов"},
      {"smbclient -U YUG/zhukova //fs/share", "zhukova"},  {"smbclient -U YUG\\zhukova //fs/share", "zhukova"},
      {"user=DWM-1x app=x", "DWM-1x"}};
  for (const Named& n : named) {
    std::string expected = n.line;
    expected.replace(expected.find(n.login), n.login.size(), fmt::format("user_{:08x}", n.login.size()));
    EXPECT_EQ(mask_message(n.line), expected);
  }
}

TEST(AccountNames, PseudonymsAndTheFirstWordsOfPhrasesAreNoRealValues) {
  for (const std::string held : {"user_dba306c5", "user_dba306c5@pg-7.corp.local", "os_user_0a1b2c3d", "[host_12ab34cd]"}) {
    EXPECT_TRUE(account_names::holds_pseudonym(held)) << held;
    EXPECT_TRUE(account_names::is_no_login(held)) << held;
  }
  for (const std::string value : {"petrov", "my_user_x", "user_dba306c5x", "user_dba306c"}) {
    EXPECT_FALSE(account_names::holds_pseudonym(value)) << value;
  }
  for (const std::string first : {"Не", "NT", "LOCAL", "network", "IIS", "Window", "Font", "Неизвестный", "Диспетчер"}) {
    EXPECT_TRUE(account_names::is_first_word_of_a_row(first)) << first;
  }
  for (const std::string word : {"Смирнова", "указан", "petrov"}) {
    EXPECT_FALSE(account_names::is_first_word_of_a_row(word)) << word;
  }
}

}  // namespace
}  // namespace qel_observability::log_mask
