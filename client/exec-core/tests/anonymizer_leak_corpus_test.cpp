// The planted corpus of issue 31: real values of every kind, placed in every
// kind of place of a realistic tool result (annotated, unannotated, "none",
// "infrastructure" and `items: true` fields, member names and free texts), in
// user messages and in log lines. None of them may leave the machine in any
// letter case or escaped form, and the pseudonyms sent instead lead back to
// exactly the real values.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "anonymizer_masker_fixture.hpp"
#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/adapter_log_mask_registry.hpp"
#include "qel_exec_core/anonymizer/contour1.hpp"
#include "qel_exec_core/anonymizer/contour_reverse.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

namespace {

using namespace qel_exec_core::anonymizer;
using nlohmann::json;

json mask(std::string_view category) { return {{"type", "string"}, {"x-qel-mask", category}}; }
json closed(json properties) {
  return {{"type", "object"}, {"additionalProperties", false}, {"properties", std::move(properties)}};
}
json list_of(json item) { return {{"type", "array"}, {"items", std::move(item)}}; }

// The profile of the server being diagnosed, as the registry learns it.
const json kProfile = {
    {"cluster_address", "srv-1c-app01.corp.example.ru:1541"},
    {"db_server", "srv-sql-02\\SQL2019"},
    {"onec_user", "Администратор ИБ"},
    {"ssh_user", "svc1c_buh"},
    {"infobase_name", "buh_main"},
};

// Sessions of a busy 1C server, with the masks the tools declare.
json sessions_schema() {
  return closed({
      {"cluster", mask("pii.hostname")},
      {"agent_ip", mask("pii.ip_addr")},
      {"backup_dir", mask("infra.file_path")},
      {"infobase", mask("none")},
      {"sessions", list_of(closed({
                       {"user", mask("pii.user_login")},
                       {"computer", mask("pii.workstation")},
                       {"client_ip", mask("pii.ip_addr")},
                       {"app", mask("none")},
                       {"last_error", mask("freetext")},
                       {"note", {{"type", "string"}}},  // declared, no mask
                   }))},
      {"contacts", list_of(closed({
                       {"full_name", mask("pii.fio")},
                       {"email", mask("pii.email")},
                       {"phone", mask("pii.phone")},
                       {"inn", mask("pii.inn")},
                       {"snils", mask("pii.snils")},
                       {"passport", mask("pii.passport")},
                       {"remark", mask("none")},
                   }))},
      {"connection", mask("infrastructure")},
      {"dbms", {{"type", "object"}, {"x-qel-mask", "infrastructure"}}},
      {"raw_events", {{"type", "array"}, {"items", true}}},
      {"locks_by_user", {{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}},
      {"errors_by_text", {{"type", "object"}, {"additionalProperties", {{"type", "integer"}}}}},
      {"diagnostics", list_of(mask("freetext"))},
  });
}

json sessions_result() {
  return {
      {"cluster", "srv-1c-app01"},
      {"agent_ip", "10.77.1.15"},
      {"backup_dir", "\\\\fs01.corp.example.ru\\1c_backup\\buh"},
      {"infobase", "buh_main"},
      {"sessions",
       {{{"user", "buh.ivanova"},
         {"computer", "WS-BUH-042"},
         {"client_ip", "192.168.40.17"},
         {"app", "1CV8C на ws-buh-042, пароль пользователя: 4321abcd"},
         {"last_error",
          "Сеанс buh.ivanova с WS-BUH-042 (192.168.40.17) прерван: сервер SRV-1C-APP01 не ответил; "
          "адрес fd12:3456:789a::15, резерв 10.77.1.16; профиль C:\\Users\\a.sidorova\\AppData\\Local\\1C; "
          "запуск 1cv8.exe ENTERPRISE /S srv-1c-app01\\buh_main /N buh.petrov /P Pr0cess!Pw; "
          "письмо на сидорова@почта.рф"},
         {"note", "звонила Сидорова Анна Петровна, тел. +375 29 123-45-67, просит сбросить пароль buh.ivanova"}},
        {{"user", "buh.petrov"},
         {"computer", "ws-kassa-03"},
         {"client_ip", "fd12:3456:789a::42"},
         {"app", "WebClient"},
         {"last_error", "Authorization: Basic YnVoOnBhc3N3b3Jk отклонён; /home/svc1c_buh/.1cv8 недоступна"},
         {"note", "Пароль пользователя: 4321abcd, Password=Kv!Pass99 token=ghp_Zx81Kq02Lm93Np04Rt"}}}},
      {"contacts",
       {{{"full_name", "Сидорова Анна Петровна"},
         {"email", "a.sidorova@romashka.ru"},
         {"phone", "+375 29 123-45-67"},
         {"inn", "7707083893"},
         {"snils", "112-233-445 95"},
         {"passport", "4510 123456"},
         {"remark", "дубль: A.SIDOROVA@ROMASHKA.RU, 10.77.1.15, ИНН 7707083893, пароль=Rm!Pass55"}}}},
      {"connection",
       "Driver={ODBC Driver 17 for SQL Server};Server=srv-sql-02\\SQL2019;UID=sa;PWD={p;ass1};Database=buh_main"},
      {"dbms",
       {{"url", "postgres://buh_admin:Pg!Secret77@srv-sql-02:5432/buh_main"},
        {"setup", "ALTER LOGIN sa WITH PASSWORD = 'Sq1P@ss!'; CREATE USER rep IDENTIFIED BY Orcl#Pass1"},
        {"dump_to", "//fs01.corp.example.ru/1c_backup/buh"}}},
      {"raw_events",
       {{{"host", "SRV-1C-APP01.CORP.EXAMPLE.RU"},
         {"usr", "buh.ivanova"},
         {"args", "/N\"buh.ivanova\" /P\"Qw!erty12\""},
         {"where", "srv-sql-02\\SQL2019"}}}},
      {"locks_by_user", {{"buh.ivanova", 12}, {"Администратор ИБ", 3}, {"svc1c_buh", 1}}},
      {"errors_by_text", {{"login failed, Password=Map!Pass7;", 2}}},
      {"diagnostics",
       {"СНИЛС 112-233-445-95 и паспорт 4510-123456 у ИНН 500100732259; тел. 8 (916) 765-43-21",
        "api_key=AKIA1234567890ABCD, Bearer eyJhbGciOiJIUzI1NiJ9.payload.sig; телефон +7 916 555 44 33"}},
  };
}

// Every real value of the result; none of them may be sent.
const std::vector<std::string> kPlantedInResult = {
    "srv-1c-app01", "srv-1c-app01.corp.example.ru", "srv-sql-02", "SQL2019", "fs01.corp.example.ru",
    "\\\\fs01.corp.example.ru\\1c_backup\\buh", "10.77.1.15", "10.77.1.16", "192.168.40.17", "fd12:3456:789a::15",
    "fd12:3456:789a::42", "buh.ivanova", "buh.petrov", "Администратор ИБ", "svc1c_buh", "WS-BUH-042", "ws-kassa-03",
    "a.sidorova", "Сидорова Анна Петровна", "a.sidorova@romashka.ru", "сидорова@почта.рф", "+375 29 123-45-67",
    "8 (916) 765-43-21", "+7 916 555 44 33", "7707083893", "500100732259", "112-233-445 95", "112-233-445-95",
    "4510 123456", "4510-123456", "4321abcd", "Pr0cess!Pw", "YnVoOnBhc3N3b3Jk", "Kv!Pass99",
    "ghp_Zx81Kq02Lm93Np04Rt", "Rm!Pass55", "p;ass1", "ass1", "Pg!Secret77", "buh_admin", "Sq1P@ss!", "Orcl#Pass1",
    "Qw!erty12", "Map!Pass7", "AKIA1234567890ABCD", "eyJhbGciOiJIUzI1NiJ9.payload.sig",
};

std::string json_body(std::string_view text) {
  const std::string quoted = json(std::string(text)).dump();
  return quoted.substr(1, quoted.size() - 2);
}

std::string doubled_backslashes(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The forms in which a leaked value would stand in JSON text, lower-cased.
std::vector<std::string> leak_forms(std::string_view value) {
  const std::string ascii_json = json(std::string(value)).dump(-1, ' ', true);
  std::string forward(value);
  std::ranges::replace(forward, '\\', '/');
  std::vector<std::string> forms = {std::string(value), json_body(value), doubled_backslashes(json_body(value)),
                                    ascii_json.substr(1, ascii_json.size() - 2), forward};
  for (std::string& form : forms) form = qel_base::unicode::to_lower(form);
  return forms;
}

void expect_nothing_planted(std::string_view sent, const std::vector<std::string>& planted) {
  const std::string text = qel_base::unicode::to_lower(sent);
  for (const std::string& value : planted) {
    for (const std::string& form : leak_forms(value)) {
      EXPECT_EQ(text.find(form), std::string::npos) << "«" << value << "» leaked as «" << form << "» in " << sent;
    }
  }
}

class LeakCorpusTest : public qel_exec_core::anonymizer::testing::MaskerTest {
 protected:
  LeakCorpusTest() { registry_.register_profile_values(kProfile); }

  AnonymizerContext corpus_context() { return {db(), ring_, clock_, &registry_}; }

  json masked_result() {
    const tool_result_masker::MaskCallInfo call{.mcp_server_id = "1c-rac", .tool_name = "sessions"};
    auto masked = run(tool_result_masker::mask_tool_result(corpus_context(), call, sessions_result(), sessions_schema()));
    EXPECT_TRUE(masked.has_value()) << (masked ? "" : to_string(masked.error()));
    return masked ? masked->value : json();
  }

  // The text with its pseudonyms turned back, as for a tool call of the service.
  std::string unmasked(std::string_view text) {
    auto done = locked([&](sqlite3* connection) { return contour_reverse::unmask_text(text, connection); });
    EXPECT_TRUE(done.has_value());
    return done ? done->text : std::string();
  }

  std::int64_t rows_with_value(std::string_view value) {
    return std::stoll(scalar("SELECT COUNT(*) FROM mapping_aliases WHERE real_value = '" + std::string(value) + "'"));
  }

  adapter_log_mask::AdapterLogMaskRegistry registry_;
};

TEST_F(LeakCorpusTest, NoPlantedValueOfTheToolResultIsSent) {
  const json sent = masked_result();
  ASSERT_TRUE(sent.is_object());
  expect_nothing_planted(qel_base::json::write_compact(sent), kPlantedInResult);
  // The infobase's name is one pseudonym in the field that shows it and in
  // the free text that names it: shown raw in one, it would tie the other's
  // pseudonym to it.
  const std::string infobase = alias(MaskCategory::Host, "buh_main");
  EXPECT_EQ(sent["infobase"], infobase);
  EXPECT_NE(sent["sessions"][0]["last_error"].get<std::string>().find(infobase), std::string::npos);
  EXPECT_EQ(qel_base::json::write_compact(sent).find("buh_main"), std::string::npos);
}

TEST_F(LeakCorpusTest, AValueMaskedInOneFieldHasTheSamePseudonymEverywhere) {
  const json sent = masked_result();
  const std::string user = alias(MaskCategory::User, "buh.ivanova");
  const std::string computer = alias(MaskCategory::Ws, "WS-BUH-042");
  const std::string ip = alias(MaskCategory::Ip, "10.77.1.15");
  EXPECT_EQ(sent["sessions"][0]["user"], user);
  EXPECT_NE(sent["sessions"][0]["last_error"].get<std::string>().find(user), std::string::npos);
  EXPECT_NE(sent["sessions"][0]["last_error"].get<std::string>().find(computer), std::string::npos);
  EXPECT_NE(sent["contacts"][0]["remark"].get<std::string>().find(ip), std::string::npos);
  EXPECT_EQ(sent["raw_events"][0]["usr"], user);
  EXPECT_TRUE(sent["locks_by_user"].contains(user));
  // A known profile value gets the pseudonym the store holds for it.
  EXPECT_TRUE(sent["locks_by_user"].contains(alias(MaskCategory::User, "Администратор ИБ")));
  EXPECT_TRUE(sent["locks_by_user"].contains(alias(MaskCategory::OsUser, "svc1c_buh")));
}

TEST_F(LeakCorpusTest, PseudonymsSentBackBecomeExactlyTheRealValues) {
  const json sent = masked_result();
  const std::string error = sent["sessions"][0]["last_error"];
  // The cluster's short name is the profile's host: its full name comes back.
  const std::string host = alias(MaskCategory::Host, "srv-1c-app01.corp.example.ru");
  const std::string ipv6 = alias(MaskCategory::Ip, "fd12:3456:789a::15");
  const std::string ipv4 = alias(MaskCategory::Ip, "10.77.1.16");
  const std::string home = alias(MaskCategory::OsUser, "a.sidorova");
  const std::string onec = alias(MaskCategory::User, "buh.petrov");
  const std::string email = alias(MaskCategory::Email, "сидорова@почта.рф");
  for (const std::string& pseudonym : {host, ipv6, ipv4, home, onec, email}) {
    EXPECT_NE(error.find(pseudonym), std::string::npos) << pseudonym << " not in " << error;
  }
  const std::string reply = "перезапусти " + host + " с " + ipv6 + " и " + ipv4 + ", профиль C:\\Users\\" + home +
                            "\\AppData, пользователь " + onec + ", письмо " + email;
  EXPECT_EQ(unmasked(reply),
            "перезапусти srv-1c-app01.corp.example.ru с fd12:3456:789a::15 и 10.77.1.16, профиль "
            "C:\\Users\\a.sidorova\\AppData, "
            "пользователь buh.petrov, письмо сидорова@почта.рф");
  // The free text as a whole comes back as it was.
  EXPECT_EQ(unmasked(sent["sessions"][1]["client_ip"].get<std::string>()), "fd12:3456:789a::42");
}

TEST_F(LeakCorpusTest, SecretsAreNeverStoredAsMappingRows) {
  masked_result();
  for (const std::string_view secret : {"4321abcd", "Pr0cess!Pw", "p;ass1", "Kv!Pass99"}) {
    EXPECT_EQ(std::stoll(scalar("SELECT COUNT(*) FROM mapping_aliases WHERE instr(real_value, '" +
                                std::string(secret) + "') > 0")),
              0)
        << secret;
  }
}

TEST_F(LeakCorpusTest, StoredPseudonymsStayAsTheyAre) {
  // A pseudonym stored before (as after a collision) is the one used, in every place.
  seed(MaskCategory::User, "user_0000cafe", "buh.ivanova");
  const json sent = masked_result();
  EXPECT_EQ(sent["sessions"][0]["user"], "user_0000cafe");
  EXPECT_TRUE(sent["locks_by_user"].contains("user_0000cafe"));
  EXPECT_EQ(rows_with_value("buh.ivanova"), 1);
  EXPECT_EQ(scalar("SELECT pseudonym FROM mapping_aliases WHERE real_value = 'buh.ivanova'"), "user_0000cafe");
}

TEST_F(LeakCorpusTest, WhatASearchGaveUpOnIsHiddenAsASecretAndNeverStored) {
  // Not UTF-8: every pattern search gives up on the text.
  const std::string text = "письмо ivan@example.ru с 10.1.2.3 \xff";
  auto masked = locked([&](sqlite3* connection) { return apply_masks::mask_freetext(text, {connection, clock_}); });
  ASSERT_TRUE(masked.has_value());
  EXPECT_EQ(masked->text, "[скрыто: секрет]");
  ASSERT_EQ(masked->findings.size(), 1u);
  EXPECT_EQ(masked->findings[0].category, MaskCategory::Secret);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM mapping_aliases"), "0");
}

// What the user types: everything the patterns and free-text rules find.
const std::string kUserMessage =
    "Не пускает на 10.77.1.16 и [fd12:3456:789a::15]:1541, профиль C:\\Users\\a.sidorova\\AppData и "
    "/home/svc1c_buh/.1cv8; запускаю 1cv8.exe ENTERPRISE /N\"Иванова О.В.\" /P\"Qw!erty12\" и /N buh.petrov /P Pr0cess!Pw. "
    "Пароль пользователя: 4321abcd, Authorization: Basic YnVoOnBhc3N3b3Jk, строка Driver={SQL};PWD={p;ass1};UID=sa, "
    "postgres://buh_admin:Pg!Secret77@db:5432/x, password=Kv!Pass99, token=ghp_Zx81Kq02Lm93Np04Rt. "
    "Пишите на сидорова@почта.рф или a.sidorova@romashka.ru, тел. +7 (916) 123-45-67 или 8 495 765-43-21, "
    "ИНН 7707083893, СНИЛС 112-233-445 95, паспорт 4510 123456.";

const std::vector<std::string> kPlantedInMessage = {
    "10.77.1.16", "fd12:3456:789a::15", "a.sidorova", "svc1c_buh", "Иванова О.В.", "Qw!erty12", "buh.petrov",
    "Pr0cess!Pw", "4321abcd", "YnVoOnBhc3N3b3Jk", "p;ass1", "ass1", "buh_admin", "Pg!Secret77", "Kv!Pass99",
    "ghp_Zx81Kq02Lm93Np04Rt", "сидорова@почта.рф", "a.sidorova@romashka.ru", "+7 (916) 123-45-67",
    "8 495 765-43-21", "7707083893", "112-233-445 95", "4510 123456",
};

TEST_F(LeakCorpusTest, NoPlantedValueOfAUserMessageIsSentAndItsPseudonymsLeadBack) {
  auto masked = locked([&](sqlite3* connection) {
    return contour1::mask_user_message(kUserMessage, {connection, clock_}, ring_, qel_base::Uuid{}, std::nullopt);
  });
  ASSERT_TRUE(masked.has_value());
  expect_nothing_planted(masked->masked_text, kPlantedInMessage);

  const std::vector<std::pair<MaskCategory, std::string>> found = {
      {MaskCategory::Ip, "10.77.1.16"},     {MaskCategory::Ip, "fd12:3456:789a::15"},
      {MaskCategory::OsUser, "a.sidorova"}, {MaskCategory::OsUser, "svc1c_buh"},
      {MaskCategory::User, "Иванова О.В."}, {MaskCategory::User, "buh.petrov"},
      {MaskCategory::Email, "сидорова@почта.рф"},
  };
  for (const auto& [category, value] : found) {
    const std::string pseudonym = alias(category, value);
    EXPECT_NE(masked->masked_text.find(pseudonym), std::string::npos) << value;
    EXPECT_EQ(unmasked("на " + pseudonym), "на " + value);
  }
  // Everything but the secrets comes back exactly.
  const std::string back = unmasked(masked->masked_text);
  for (const std::string_view value : {"10.77.1.16", "[fd12:3456:789a::15]:1541", "C:\\Users\\a.sidorova\\AppData",
                                   "/home/svc1c_buh/.1cv8", "/N\"Иванова О.В.\"", "/N buh.petrov", "сидорова@почта.рф",
                                   "+7 (916) 123-45-67", "ИНН 7707083893", "паспорт 4510 123456"}) {
    EXPECT_NE(back.find(value), std::string::npos) << value << " not in " << back;
  }
}

TEST_F(LeakCorpusTest, NoPlantedValueOfALogLineIsWritten) {
  // The values of a tool call that ran, as reverse unmasking registers them.
  registry_.register_unmasked_pairs({{alias(MaskCategory::User, "buh.ivanova"), "buh.ivanova"},
                                     {alias(MaskCategory::Host, "srv-1c-app01"), "srv-1c-app01"}});
  const std::vector<std::string> lines = {
      "rac: cluster srv-1c-app01.corp.example.ru:1541 answered; SRV-1C-APP01 busy",
      "connect srv-sql-02\\SQL2019 as Администратор ИБ, ssh svc1c_buh@10.77.1.16",
      "session of BUH.IVANOVA from fd12:3456:789a::15 ended",
      "profile C:\\Users\\a.sidorova\\AppData; 1cv8 /N buh.petrov /P Pr0cess!Pw",
      "Пароль пользователя: 4321abcd; PWD={p;ass1}; Authorization: Basic YnVoOnBhc3N3b3Jk",
      "mail to сидорова@почта.рф, tel +7 (916) 123-45-67",
  };
  const std::vector<std::string> planted = {
      "srv-1c-app01", "srv-sql-02", "Администратор ИБ", "svc1c_buh", "10.77.1.16", "buh.ivanova",
      "fd12:3456:789a::15", "a.sidorova", "buh.petrov", "Pr0cess!Pw", "4321abcd", "p;ass1", "ass1",
      "YnVoOnBhc3N3b3Jk", "сидорова@почта.рф", "+7 (916) 123-45-67",
  };
  for (const std::string& line : lines) expect_nothing_planted(registry_.mask_line(line), planted);
}

}  // namespace
