// What the user types, through the built program to the service: a URL
// whose password is one of 12 or 32 characters the machine's store holds
// or one no store holds, and a stored secret typed alone. The message
// reaches the service with each secret hidden where it stood, the URL's
// login a user's pseudonym and its host after the hidden password as
// typed; no mapping row holds a secret, nor a text holding one. The lines
// that name a secret by its shape or its tool's place, typed as one
// message, reach it with those secrets hidden and every other word kept.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "qel_fakes/shape_forms.hpp"
#include "session_program.hpp"
#include "shape_lines_expect.hpp"

namespace qel_desktop::testing::user_message_secret {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kHidden = "[скрыто: секрет]";
const std::string kStored12 = "Kx7mQ2pLw9Rt";
const std::string kStored32 = "Vb3nM8qZx1Lk5Wj7Hd2Fg9Ts4Rp6Ya0E";
const std::string kUnstored = "Unst0redPw9x";

struct Typed {
  std::string text;
  std::string secret;
  std::vector<std::string> shown;  // what the service's text holds
};

std::vector<Typed> typed() {
  std::vector<Typed> out;
  for (const std::string& secret : {kUnstored, kStored12, kStored32}) {
    out.push_back({"не подключается postgresql://orlova:" + secret + "@pg-7.corp.local:5432/sales, почему?",
                   secret,
                   {"не подключается postgresql://user_", fmt::format(":{}@pg-7.corp.local:5432/sales, почему?", kHidden)}});
  }
  for (const std::string& secret : {kStored12, kStored32}) {
    out.push_back({"token " + secret + " refused", secret, {fmt::format("token {} refused", kHidden)}});
  }
  return out;
}

class UserMessageSecretProgramTest : public SessionProgram {
 protected:
  // The mapping's rows whose real value holds `text`.
  int rows_holding(const std::string& text) {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2((data_dir() / "qel.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* select = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM mapping_aliases WHERE instr(real_value, ?1) > 0", -1, &select,
                             nullptr) == SQLITE_OK) {
        sqlite3_bind_text(select, 1, text.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(select) == SQLITE_ROW) count = sqlite3_column_int(select, 0);
      }
      sqlite3_finalize(select);
    }
    sqlite3_close(db);
    return count;
  }

  std::string session_ = random_uuid();
};

TEST_F(UserMessageSecretProgramTest, ASecretTypedByTheUserReachesTheServiceHiddenAndNoMappingRowHoldsIt) {
  ASSERT_NO_FATAL_FAILURE(launch(Json::object()));
  join_session([&] {
    return Json{{"server_os", "linux"}, {"cluster_password_alias", store_secret(*link_, "cluster-password", "adm", kStored12)}};
  });
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password::reader", kStored32));
  const std::vector<Typed> messages = typed();
  for (std::size_t n = 0; n < messages.size(); ++n) {
    const Typed& m = messages[n];
    const std::string text = user_message_sent(session_, m.text, n);
    EXPECT_EQ(text.find(m.secret), std::string::npos) << m.text << " -> " << text;
    EXPECT_EQ(text.find("orlova"), std::string::npos) << m.text << " -> " << text;
    for (const std::string& shown : m.shown) EXPECT_NE(text.find(shown), std::string::npos) << shown << " not in " << text;
  }
  for (const std::string& secret : {kUnstored, kStored12, kStored32}) EXPECT_EQ(rows_holding(secret), 0) << secret;
  EXPECT_EQ(rows_holding("pg-7.corp.local"), 0);
}

TEST_F(UserMessageSecretProgramTest, TheShapeLinesTypedByTheUserReachTheServiceWithTheirSecretsHiddenAndWordsKept) {
  ASSERT_NO_FATAL_FAILURE(launch(Json::object()));
  join_session([&] { return Json{{"server_os", "linux"}}; });
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password::reader", kStored12));
  ASSERT_NO_FATAL_FAILURE(seed_secret("db-password::writer", kStored32));
  std::size_t n = 0;
  for (const std::string& secret : {kUnstored, kStored12, kStored32}) {
    SCOPED_TRACE(secret);
    std::string typed;
    for (const qel_fakes::mcp_server::ShapeLine& line : qel_fakes::mcp_server::shape_lines(secret)) typed += line.line + "\n";
    expect_shapes(user_message_sent(session_, typed, n++), secret, "the user's message");
  }
}

}  // namespace
}  // namespace qel_desktop::testing::user_message_secret
