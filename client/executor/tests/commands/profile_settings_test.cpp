// qel/profile.set_techlog_dir and qel/profile.set_report_baseline through
// the handler table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/harness.hpp"
#include "qel_exec_core/profile_mcp/model_gate.hpp"

namespace qel_executor::testing {
namespace {

using qel_observability::Level;

// A refusal is a normal reply with `updated` false, not a failed request. `code` is the stable
// part to branch on, `detail` the text to show.
Value profile_settings_refusal(std::string code, std::string detail) { return {{"updated", false}, {"code", std::move(code)}, {"detail", std::move(detail)}}; }
// Success carries the same three members with nulls, so comparing whole replies also catches a
// member that is added or lost.
const Value kProfileSettingsUpdated{{"updated", true}, {"code", nullptr}, {"detail", nullptr}};
const std::string kInvalidDir = "запрос не того вида: нужна строка path";
const std::string kNoProfile = "профиль среды не настроен — записывать некуда";
const std::string kBaselineShape = "запрос не того вида: нужны infobase_id и границы from и to — целые секунды или null";
const std::string kBothOrNeither = "нужны обе границы точки отсчёта или ни одной";

class ProfileSettings : public ::testing::Test {
 protected:
  // Checks on every call that the reply is named after the request. `type` is passed on by copy
  // because the expected name is built from it afterwards.
  Value send(const std::string& type, Value payload) {
    const auto outcome = h.send(type, std::move(payload));
    const auto& reply = reply_of(outcome);
    EXPECT_EQ(reply.type, type + ".result");
    return reply.payload;
  }
  // Reads the stored column afresh, so tests see what was really written. A profile row must
  // exist, or there is no element 0.
  Value extra() { return Value::parse(h.column("SELECT extra_json FROM profile").at(0)); }
  Harness h;
};

// Only the outer spaces go: the trailing backslash stays, and so do the two leading ones of a
// network path. The array payload gives the same record by position. `commit_state` must survive,
// since the write changes one key and keeps the rest of the profile.
TEST_F(ProfileSettings, DirectoryIsStoredTrimmedAndVerbatim) {
  h.put_profile({{"server_os", "windows"}, {"commit_state", "committed"}});
  EXPECT_EQ(send("qel/profile.set_techlog_dir", {{"path", " D:\\1c\\log\\ "}}), kProfileSettingsUpdated);
  EXPECT_EQ(extra()["techlog_dir"], "D:\\1c\\log\\");
  EXPECT_EQ(extra()["commit_state"], "committed");
  EXPECT_EQ(send("qel/profile.set_techlog_dir", Value::array({"\\\\srv\\logs\\tj"})), kProfileSettingsUpdated);
  EXPECT_EQ(extra()["techlog_dir"], "\\\\srv\\logs\\tj");
  EXPECT_TRUE(h.logs->contains(Level::Info, "qel::ipc", "profile.set_techlog_dir: каталог записан"));
}

// The order of checks shows in the codes: a blank path is refused even with no profile, and a
// filled one then meets `no_profile`. Whether a path is absolute depends on `server_os`, so that
// check can only come after the profile is read.
TEST_F(ProfileSettings, DirectoryRefusalsLeaveTheProfileAlone) {
  EXPECT_EQ(send("qel/profile.set_techlog_dir", {{"path", "   "}}), profile_settings_refusal("invalid_path", "каталог пустой"));
  EXPECT_EQ(send("qel/profile.set_techlog_dir", {{"path", "D:\\logs"}}), profile_settings_refusal("no_profile", kNoProfile));
  h.put_profile({{"server_os", "linux"}});
  for (const Value& payload : {Value{{"path", 1}}, Value::object(), Value{{"path", "/x"}, {"more", 1}}, Value("/x")}) {
    EXPECT_EQ(send("qel/profile.set_techlog_dir", payload), profile_settings_refusal("invalid_request", kInvalidDir)) << payload.dump();
  }
  // This is the text that got `no_profile` above; with a Linux server in the profile a drive
  // letter does not make an absolute path.
  EXPECT_EQ(send("qel/profile.set_techlog_dir", {{"path", "D:\\logs"}}),
            profile_settings_refusal("invalid_path", "путь должен быть абсолютным для операционной системы сервера"));
  EXPECT_FALSE(extra().contains("techlog_dir"));
  const auto refused = h.logs->find(Level::Warn, "qel::ipc", "profile.set_techlog_dir: отказ");
  ASSERT_TRUE(refused);
}

Value baseline(Value id, Value from, Value to) { return {{"infobase_id", std::move(id)}, {"from", std::move(from)}, {"to", std::move(to)}}; }

// No profile is ever stored here, so a case that passed its bounds check by mistake would answer
// `no_profile`. Only the last one, from 0 to 1, should get that far.
TEST_F(ProfileSettings, BaselineBoundsAreCheckedBeforeTheProfile) {
  struct Case {
    Value payload;
    Value reply;
  };
  // This is 2^64 - 1, beyond a signed 64-bit integer. It is refused as a malformed request instead
  // of wrapping to -1 and being reported as a bad period.
  const Value big = Value::parse("18446744073709551615");
  // Shape is judged before meaning. A null `from` beside a number is `invalid_period`, but a
  // missing `from` is `invalid_request`. The literal 5.0 is refused although it is whole, because
  // it was not written as an integer. Equal bounds such as 7 and 7 are refused, as the end must be
  // later than the start.
  const std::vector<Case> cases = {
      {baseline("ib", 5, nullptr), profile_settings_refusal("invalid_period", kBothOrNeither)},
      {baseline("ib", nullptr, 5), profile_settings_refusal("invalid_period", kBothOrNeither)},
      {baseline("ib", -1, 5), profile_settings_refusal("invalid_period", "начало точки отсчёта не может быть раньше 1970 года")},
      {baseline("ib", 7, 7), profile_settings_refusal("invalid_period", "конец точки отсчёта должен быть позже начала")},
      {baseline("ib", 7, -3), profile_settings_refusal("invalid_period", "конец точки отсчёта должен быть позже начала")},
      {baseline("ib", 1.5, 3), profile_settings_refusal("invalid_request", kBaselineShape)},
      {baseline("ib", Value::parse("5.0"), 9), profile_settings_refusal("invalid_request", kBaselineShape)},
      {baseline("ib", 1, "9"), profile_settings_refusal("invalid_request", kBaselineShape)},
      {baseline("ib", 1, big), profile_settings_refusal("invalid_request", kBaselineShape)},
      {baseline(1, 1, 2), profile_settings_refusal("invalid_request", kBaselineShape)},
      {Value{{"infobase_id", "ib"}, {"to", 5}}, profile_settings_refusal("invalid_request", kBaselineShape)},
      {baseline("ib", 0, 1), profile_settings_refusal("no_profile", kNoProfile)},
  };
  for (const auto& c : cases) EXPECT_EQ(send("qel/profile.set_report_baseline", c.payload), c.reply) << c.payload.dump();
}

// Infobase ids match without regard to case or outer spaces: " buh" finds the profile's " Buh ".
// The baseline is stored under the trimmed profile spelling "Buh", and the older "BUH" entry goes,
// so one infobase never holds two baselines here. The "erp" entry is left as it was.
TEST_F(ProfileSettings, BaselineIsKeptUnderTheProfilesIdAndReplacesOtherSpellings) {
  h.put_profile({{"infobases", Value::array({Value{{"id", " Buh "}}, Value{{"id", "erp"}}})},
                 {"report_baselines", {{"BUH", {{"from", 1}, {"to", 2}}}, {"erp", {{"from", 3}, {"to", 4}}}}}});
  EXPECT_EQ(send("qel/profile.set_report_baseline", Value::array({" buh", 0, 1})), kProfileSettingsUpdated);
  EXPECT_EQ(extra()["report_baselines"], (Value{{"Buh", {{"from", 0}, {"to", 1}}}, {"erp", {{"from", 3}, {"to", 4}}}}));
  // Two nulls remove a baseline instead of storing an empty one. Once both are removed,
  // `report_baselines` remains as an empty object.
  EXPECT_EQ(send("qel/profile.set_report_baseline", baseline("ERP", nullptr, nullptr)), kProfileSettingsUpdated);
  EXPECT_EQ(send("qel/profile.set_report_baseline", baseline("buh", nullptr, nullptr)), kProfileSettingsUpdated);
  EXPECT_EQ(extra()["report_baselines"], Value::object());
  const auto removed = h.logs->find(Level::Info, "qel::ipc", "profile.set_report_baseline: точка отсчёта записана");
  ASSERT_TRUE(removed);
  EXPECT_EQ(send("qel/profile.set_report_baseline", baseline("zzz", 0, 1)),
            profile_settings_refusal("unknown_infobase", "базы с таким идентификатором в профиле нет — соберите список баз заново"));
}

// Clear and move delete and copy what these keys name; only the window sets them.
TEST(ProfileSettingsGate, TheAssistantCannotWriteTheIndexPathOrTheLogDirectory) {
  // `server_os` is the control: it sits beside the two closed keys but must not be reported, which
  // shows that the gate picks out keys and does not refuse `extra` as a whole.
  const Value arguments{{"extra", {{"index_db_path", "/etc/passwd.duckdb"}, {"techlog_dir", "/var/log"}, {"server_os", "linux"}}}};
  EXPECT_EQ(qel_exec_core::profile_mcp::model_gate::closed_keys(arguments), (std::vector<std::string>{"index_db_path", "techlog_dir"}));
}

}  // namespace
}  // namespace qel_executor::testing
