// The host table's programs read as their manuals give their options: the
// logins and passwords its rows name, the flags that take no value, the
// quoted arguments that are one word, and every row's options, glued and
// spaced.
#include "qel_observability/host_programs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qel_observability/password_forms.hpp"

namespace {

namespace forms = qel_observability::password_forms;
namespace programs = qel_observability::host_programs;

std::vector<std::string> spans_of(const std::string& text, const std::vector<forms::Value>& found) {
  std::vector<std::string> out;
  for (const forms::Value& v : found) out.push_back(text.substr(v.start, v.end - v.start));
  return out;
}

struct Line {
  std::string text;
  std::vector<std::string> values;  // the passwords hidden, in order
  std::vector<std::string> logins;  // the logins named, in order
};

void PrintTo(const Line& c, std::ostream* os) { *os << c.text; }

class HostTableLines : public ::testing::TestWithParam<Line> {};

TEST_P(HostTableLines, NameTheLoginsAndPasswordsTheirOptionsTake) {
  const Line& c = GetParam();
  const auto values = forms::find_values(c.text);
  const auto logins = forms::find_logins(c.text);
  ASSERT_TRUE(values && logins);
  EXPECT_EQ(spans_of(c.text, *values), c.values);
  EXPECT_EQ(spans_of(c.text, *logins), c.logins);
}

INSTANTIATE_TEST_SUITE_P(
    UserAndPasswordOptions, HostTableLines,
    ::testing::Values(
        Line{"ldapwhoami -x -H ldap://dc1 -D cn=orlov,ou=it,dc=corp -w Pw7q then", {"Pw7q"}, {"orlov"}},
        Line{"ldapsearch -D \"uid=orlov,dc=corp\" -W -b dc=corp", {}, {"orlov"}},
        Line{"ldapmodify -y /etc/ldap.secret -D orlov", {}, {"orlov"}},
        Line{"ipmitool -I lanplus -H bmc7 -U orlov -P Xk7q9 chassis status", {"Xk7q9"}, {"orlov"}},
        Line{"ipmitool -H bmc7 -Uorlov -f /root/ipmi.pass power on", {}, {"orlov"}},
        Line{"lftp -u orlov,Pw7q ftp7", {"Pw7q"}, {"orlov"}},
        Line{"ldappasswd -D cn=orlov -w Pw7q -a Old1x -s New2y; ldapwhoami -w Q3z", {"Pw7q", "Old1x", "New2y", "Q3z"}, {"orlov"}},
        Line{"rdesktop -u orlov -p Pw7q ts1", {"Pw7q"}, {"orlov"}},
        Line{"rdesktop -u orlov -p - ts1", {}, {"orlov"}},
        Line{"xfreerdp /u:orlov /p:Pw7q /v:ts1", {"Pw7q"}, {"orlov"}},
        Line{"smbclient //fs/share -U orlov%Pw7q", {"Pw7q"}, {"orlov"}},
        Line{"telnet -l orlov h7", {}, {"orlov"}},
        Line{"rlogin -lorlov h7", {}, {"orlov"}},
        Line{"rsh -l orlov h7 uptime", {}, {"orlov"}},
        Line{"slogin -l orlov h7", {}, {"orlov"}},
        Line{"ssh-copy-id -i key.pub orlov@h7", {}, {"orlov"}},
        Line{"autossh -M 0 orlov@h7", {}, {"orlov"}},
        Line{"clickhouse-client -h ch1 -u orlov --password Pw7q", {"Pw7q"}, {"orlov"}},
        Line{"sqlcmd -S db1 -U orlov -P Pw7q", {"Pw7q"}, {"orlov"}},
        Line{"mysql -u orlov -pPw7q -h db1", {"Pw7q"}, {"orlov"}},
        Line{"mysql -u orlov -p -h db1", {}, {"orlov"}},
        Line{"redis-cli -h r1 --user orlov -a Pw7q", {"Pw7q"}, {"orlov"}},
        Line{"curl -u orlov:Pw7q https://h7/", {"Pw7q"}, {"orlov"}},
        Line{"wget --user=orlov --password=Pw7q https://h7/f", {"Pw7q"}, {"orlov"}},
        Line{"sudo -u orlov id", {}, {"orlov"}},
        // ftp's prompt and a compose file's key, the free text's places
        Line{"Name (ftp7:orlov): ", {}, {"orlov"}},
        Line{"Name (ftp7:root): orlov", {}, {"root", "orlov"}},
        Line{"      POSTGRES_USER: orlov", {}, {"orlov"}},
        // a flag takes no value; a closing guillemet is no login's
        Line{"команда «systemctl --user show» завершилась с кодом 1", {}, {}},
        Line{"pip install --user requests", {}, {}},
        Line{"journalctl --user -u app", {}, {}},
        Line{"flatpak --user install app", {}, {}},
        Line{"links2 -lookup sql; links -lookup=sql", {}, {}},
        // one JSON text's items and escaped lines are commands apart
        Line{R"(["telnet h7","links2 -lookup sql"])", {}, {}},
        Line{R"({"note":"rsh h7\nlinks -lookup sql"})", {}, {}},
        Line{"команда «pg_dump --username orlov» завершилась", {}, {"orlov"}}));

// Where a command starts: a separator inside quotes starts none, and a
// quote open at the word is a command line of its own.
TEST(HostTableCommands, AQuotedArgumentIsOneWordAndAnOpenQuoteItsOwnCommand) {
  const std::string lftp = "lftp -e 'mirror files /srv/files; bye' ftp7";
  const std::size_t host = lftp.rfind("ftp7");
  EXPECT_EQ(programs::command_before(lftp, host), "lftp -e 'mirror files /srv/files; bye' ");
  const std::vector<std::string_view> words = programs::command_words(programs::command_before(lftp, host));
  EXPECT_EQ(words, (std::vector<std::string_view>{"lftp", "-e", "'mirror files /srv/files; bye'"}));
  const std::size_t files = lftp.find("files");
  EXPECT_EQ(programs::command_before(lftp, files), "mirror ");
  const std::string remote = "ssh h7 'ping -c1 sql'";
  EXPECT_EQ(programs::program_before(remote, remote.find("sql"))->name, "ping");
  const std::string prose = "it's ssh sql";
  EXPECT_EQ(programs::command_words(prose), (std::vector<std::string_view>{"it's", "ssh", "sql"}));
}

// Every row's user and password options, glued where getopt takes a glued
// value and spaced, after the program and another option: each names its
// login and its password.
TEST(HostTableCommands, EveryRowsUserAndPasswordOptionsNameTheirValues) {
  const auto each = [](std::string_view list, auto visit) {
    for (std::size_t at = 0; at < list.size();) {
      const std::size_t end = std::min(list.find(' ', at), list.size());
      if (end > at) visit(list.substr(at, end - at));
      at = end + 1;
    }
  };
  // How an option is written before its value, each way getopt reads it.
  const auto written = [](std::string_view option) {
    std::string bare(option.substr(0, option.find_first_of("?+", 1)));
    if (bare.ends_with(':') || option.ends_with('?')) return std::vector<std::string>{bare + (bare.size() > 2 && !bare.ends_with(':') ? "=" : "")};
    if (bare.size() == 2) return std::vector<std::string>{bare, bare + " "};
    return std::vector<std::string>{bare + "=", bare + " "};
  };
  for (const programs::HostProgram& program : programs::programs()) {
    const std::string name(program.name);
    each(program.users, [&](std::string_view option) {
      for (const std::string& as : written(option)) {
        const std::string line = name + " -v " + as + "kadr7 next";
        const auto logins = forms::find_logins(line);
        ASSERT_TRUE(logins);
        EXPECT_EQ(spans_of(line, *logins), std::vector<std::string>{"kadr7"}) << line;
      }
    });
    each(program.passwords, [&](std::string_view option) {
      const std::size_t plus = option.find('+', 1);
      const std::string login = plus == std::string_view::npos ? "" : "kadr7" + std::string(option.substr(plus + 1));
      for (const std::string& as : written(option)) {
        const std::string line = name + " -v " + as + login + "Zq8vX3 next";
        const auto values = forms::find_values(line);
        ASSERT_TRUE(values);
        EXPECT_EQ(spans_of(line, *values), std::vector<std::string>{"Zq8vX3"}) << line;
      }
    });
    if (program.user_at_host) {
      const std::string line = name + " kadr7@h7";
      const auto logins = forms::find_logins(line);
      ASSERT_TRUE(logins);
      EXPECT_EQ(spans_of(line, *logins), std::vector<std::string>{"kadr7"}) << line;
    }
  }
}

}  // namespace
