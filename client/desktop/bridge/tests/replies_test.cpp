/*
 * Checks how a failed or finished tool call becomes the envelope sent back. tool_error_code picks
 * the machine code and human_text the message, both from the kind of failure; build_tool_error
 * joins them and hides real values, secrets and whatever the given mask covers before the text
 * leaves. build_tool_result and build_mask_build_failure_error are checked for the exact payload.
 * A fake clock and fake random source feed the stamps, and one request is shared through the
 * fixture.
 */
#include <gtest/gtest.h>

#include "qel_desktop/bridge/replies.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/fake_random.hpp"

namespace qel_desktop::bridge::replies {
namespace {

using qel_exec_core::mcp_host::McpError;

const qel_base::Uuid kTrace = qel_base::Uuid::parse("6f9619ff-8b86-d011-b42d-00c04fc964ff").value();
const qel_base::Uuid kSession = qel_base::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();

// The helpers nest an error the way a call delivers it: an McpError inside a launch failure of
// "1c-rac", inside a ToolRunError. The server name returns in the expected texts.
ToolRunError launch(LaunchError error) { return ToolRunError{ToolRunError::Launch{std::move(error)}}; }
ToolRunError failed(McpError error) { return launch(LaunchError{LaunchError::Launch{"1c-rac", std::move(error)}}); }
ToolRunError rpc(Json data, std::string message = "rpc message") {
  return failed(McpError::json_rpc(-32000, std::move(message), std::move(data)));
}
// A tool's own failure is a separate kind from a launch failure: it carries the text, an optional
// code, and the secrets that must not show in the reply.
ToolRunError tool_failed(std::string text, std::optional<std::string> code = std::nullopt,
                         std::vector<std::string> secrets = {}) {
  return ToolRunError{ToolRunError::ToolFailed{"1c-rac", "infobase_list", std::move(text), std::move(code), std::move(secrets)}};
}

class RepliesTest : public ::testing::Test {
 protected:
  Stamps stamps() { return {clock_, random_}; }
  qel_platform::testing::FakeClock clock_;
  qel_platform::testing::FakeRandom random_;
  ToolCallRequest request_{.tool_call_id = "c-1", .mcp_id = "1c-rac", .tool_name = "infobase_list"};
};

TEST_F(RepliesTest, CodesFollowTheFailure) {
  struct Case {
    ToolRunError error;
    std::string code;
  };
  // A server's code is passed on only if it has the right shape: "QEL_E_" followed by capitals, as
  // in QEL_E_INDEX_BUSY. Lower case, a mixed-case tail or an empty tail falls back to
  // QEL_E_INTERNAL, and a tool's own code is held to the same rule. A spawn failure splits by its
  // system error: a file not found means not configured, a denied permission is internal.
  const std::vector<Case> cases = {
      {ToolRunError{ToolRunError::PreludeDeadline{}}, "QEL_E_TIMEOUT"},
      {ToolRunError{ToolRunError::MaskImpossible{"m", "t"}}, "QEL_E_INTERNAL"},
      {ToolRunError{ToolRunError::Declined{"m", "t"}}, "QEL_E_USER_DECLINED"},
      {launch(LaunchError{LaunchError::UnknownMcp{"x"}}), "QEL_E_NOT_CONFIGURED"},
      {launch(LaunchError{LaunchError::NoProfile{}}), "QEL_E_NOT_CONFIGURED"},
      {launch(LaunchError{LaunchError::SecretUnavailable{"x", "d"}}), "QEL_E_INTERNAL"},
      {launch(LaunchError{LaunchError::DataDirUnavailable{"x"}}), "QEL_E_NOT_CONFIGURED"},
      {rpc({{"qel_code", "QEL_E_INDEX_BUSY"}}), "QEL_E_INDEX_BUSY"},
      {rpc({{"qel_code", "qel_e_index_busy"}}), "QEL_E_INTERNAL"},
      {rpc({{"qel_code", "QEL_E_"}}), "QEL_E_INTERNAL"},
      {rpc({{"qel_code", "QEL_E_Busy"}}), "QEL_E_INTERNAL"},
      {failed(McpError::json_rpc(-32000, "m")), "QEL_E_INTERNAL"},
      {failed(McpError::package_not_installed("qel_mcp_x")), "QEL_E_NOT_CONFIGURED"},
      {failed(McpError::spawn("No such file or directory (os error 2)")), "QEL_E_NOT_CONFIGURED"},
      {failed(McpError::spawn("Permission denied (os error 13)")), "QEL_E_INTERNAL"},
      {failed(McpError::exited()), "QEL_E_INTERNAL"},
      {tool_failed("denied"), "QEL_E_INTERNAL"},
      {tool_failed("denied", "QEL_E_AUTH_FAILED"), "QEL_E_AUTH_FAILED"},
      {tool_failed("denied", "auth failed"), "QEL_E_INTERNAL"},
      {ToolRunError{ToolRunError::ResultTooLarge{}}, "QEL_E_INVALID_ARGS"},
  };
  for (const Case& c : cases) EXPECT_EQ(tool_error_code(c.error), c.code) << to_string(c.error);
}

TEST_F(RepliesTest, HumanTextsComeFromTheServerBodyOrTheFixedTexts) {
  struct Case {
    ToolRunError error;
    std::string text;
  };
  // For a JSON-RPC failure the text is sought in order: a non-empty human_message, then the
  // error's own message, then a fixed sentence naming the server. A bad qel_code does not spoil a
  // good human_message. With no data at all, the full error description is used instead. A tool's
  // text goes out as it came, and an empty one gives the same fixed sentence.
  const std::vector<Case> cases = {
      {ToolRunError{ToolRunError::PreludeDeadline{}}, "Срок выполнения шага предсбора истёк."},
      {rpc({{"qel_code", "QEL_E_INDEX_BUSY"}, {"human_message", "Индекс занят"}}), "Индекс занят"},
      {rpc({{"qel_code", "bad"}, {"human_message", "Индекс занят"}}), "Индекс занят"},
      {rpc({{"human_message", ""}}, ""), "Переходник `1c-rac` вернул ошибку без описания."},
      {rpc({{"human_message", ""}}), "rpc message"},
      {failed(McpError::json_rpc(-32000, "m")), "failed to launch mcp `1c-rac`: JSON-RPC server error: code=-32000, message=m, data=None"},
      {launch(LaunchError{LaunchError::NoProfile{}}), "no committed environment profile; run onboarding/seed first"},
      {launch(LaunchError{LaunchError::NotConfigured{"1c-eventlog", "нет пути"}}), "Переходник `1c-eventlog` не запускался — нет пути."},
      {launch(LaunchError{LaunchError::DataDirUnavailable{"1c-techlog"}}),
       "Переходник `1c-techlog` не запускался — не определилась папка данных программы, где по умолчанию лежит "
       "индекс техжурнала. Укажите в профиле поле `index_db_path` с абсолютным путём, например "
       "`/srv/qel-data/techlog.duckdb`."},
      {launch(LaunchError{LaunchError::DbmsMismatch{"1c-db-pg", qel_exec_core::db::DbmsKind::Mssql}}),
       "На этой среде СУБД — Microsoft SQL Server, а переходник `1c-db-pg` работает с другой СУБД, поэтому он не "
       "запускался. Используйте инструменты `1c-db-mssql` — они дают те же данные (активность, блокировки, медленные "
       "запросы) для этой СУБД."},
      {failed(McpError::package_not_installed("qel_mcp_1c_rac")),
       "Переходник `1c-rac` не установлен на этом компьютере: на нём нет пакета `qel_mcp_1c_rac`. Установите пакет "
       "переходника из поставки Кел и повторите запрос."},
      {tool_failed("Ошибка: неверный пароль"), "Ошибка: неверный пароль"},
      {tool_failed(""), "Переходник `1c-rac` вернул ошибку без описания."},
      {ToolRunError{ToolRunError::ResultTooLarge{}}, std::string(kResultTooLargeText)},
      {ToolRunError{ToolRunError::MaskFailed{qel_exec_core::anonymizer::AnonymizerError::remask("x")}},
       "Результат инструмента не отправлен: в нём не удалось скрыть значения из запроса, не потеряв часть данных. "
       "Повтор с теми же аргументами даст тот же отказ — нужен другой запрос."},
  };
  for (const Case& c : cases) EXPECT_EQ(human_text(c.error), c.text) << to_string(c.error);
}

TEST_F(RepliesTest, AnErrorLeavesWithPseudonymsAndThroughTheOutboundMask) {
  // Each pair is a pseudonym and the real value put in its place for the call; the reply must turn
  // the real value back.
  request_.unmasked = {{"host_1a2b3c4d", "srv-1c-real-01"}};
  request_.session_id = kSession;
  const ToolRunError error = rpc({{"human_message", "Сервер srv-1c-real-01 не отвечает; secret=hunter2"}});
  // The mask stands in for the outbound one: it receives the text with the request's pairs, swaps
  // real values for pseudonyms, then covers the secret.
  const auto mask = [](std::string_view text, const std::vector<qel_exec_core::anonymizer::RemaskPair>& pairs,
                       const Echoes*) {
    std::string out = qel_exec_core::anonymizer::remasker::remask_text(text, pairs);
    // If the secret were absent, find would give npos and replace would throw, so the text must
    // reach the mask with that part still in it.
    out.replace(out.find("hunter2"), 7, "***");
    return out;
  };
  const auto reply = build_tool_error(stamps(), kTrace, request_, error, mask, nullptr);
  EXPECT_EQ(reply.type, "tool_error");
  EXPECT_EQ(reply.trace_id, kTrace);
  // The request's session goes both on the envelope and into the payload, while in_reply_to stays
  // empty.
  EXPECT_EQ(reply.session_id, kSession);
  EXPECT_FALSE(reply.in_reply_to);
  EXPECT_EQ(reply.payload, (Json{{"tool_call_id", "c-1"},
                                 {"qel_code", "QEL_E_INTERNAL"},
                                 {"human_message", "Сервер host_1a2b3c4d не отвечает; secret=***"},
                                 {"session_id", kSession.to_string()}}));
}

TEST_F(RepliesTest, AToolsFailureHidesTheSecretsTheCallHandedTheServer) {
  request_.unmasked = {{"host_1a2b3c4d", "srv-1c-real-01"}};
  // The last argument lists what the call handed to the server, here a password that the server
  // repeats in its refusal.
  const ToolRunError error = tool_failed("srv-1c-real-01 refused pw-ib-7x", std::nullopt, {"pw-ib-7x"});
  // This mask knows the pseudonym pairs and nothing of the password, so the fixed replacement in
  // the expected text has to come from build_tool_error itself.
  const auto remask = [](std::string_view text, const std::vector<qel_exec_core::anonymizer::RemaskPair>& pairs,
                         const Echoes*) { return qel_exec_core::anonymizer::remasker::remask_text(text, pairs); };
  const auto reply = build_tool_error(stamps(), kTrace, request_, error, remask, nullptr);
  EXPECT_EQ(reply.payload.value("human_message", ""), "host_1a2b3c4d refused [скрыто: секрет]");
}

TEST_F(RepliesTest, AResultWithoutSessionHasNoSessionMember) {
  // The fixture's request has no session, so neither the envelope nor the payload may carry one,
  // not even as null.
  const auto reply = build_tool_result(stamps(), kTrace, request_, Json{{"a", 1}}, 17);
  EXPECT_EQ(reply.type, "tool_result");
  EXPECT_FALSE(reply.session_id);
  EXPECT_EQ(reply.payload, (Json{{"tool_call_id", "c-1"}, {"result", {{"a", 1}}}, {"duration_ms", 17}}));
  // The comparison above passes for a signed 17 as well, so the unsigned kind needs its own check.
  EXPECT_TRUE(reply.payload.at("duration_ms").is_number_unsigned());
}

TEST_F(RepliesTest, TheMaskBuildFailureAnswerIsFixed) {
  // Takes a bare call id instead of a request, and no mask: the text is fixed and holds no value
  // from the call. Without a session the payload has just three members.
  const auto reply = build_mask_build_failure_error(stamps(), kTrace, "c-9", std::nullopt);
  EXPECT_EQ(reply.payload, (Json{{"tool_call_id", "c-9"},
                                 {"qel_code", "QEL_E_INTERNAL"},
                                 {"human_message", "Не удалось подготовить маску журнала переходника. Вызов не выполнен."}}));
}

}  // namespace
}  // namespace qel_desktop::bridge::replies
