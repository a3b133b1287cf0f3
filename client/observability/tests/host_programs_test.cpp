// The host table's programs read as their manuals give their options: the
// quoted arguments that are one word, and every row's user and password
// options, glued and spaced (the lines of its rows are the forms table's
// cases).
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
