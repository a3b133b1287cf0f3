// «Настроить» of the technological log cut off by SIGKILL at three points:
// before the server writes logcfg.xml, while it holds its answer after
// writing, and right after it answered. Started again on the same data
// folder, the program's journal agrees with the file, and «Выключить»
// (after «Проверить» where the answer never came) brings the file back.
// «Выключить» cut off while its tool has not answered leaves the change
// the program's: listed, safe from a second «Настроить», and undone later.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "program_fixture.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "shell_link.hpp"

namespace qel_desktop::testing {
namespace {

using Json = nlohmann::json;

enum class Cut { WhileAsked, WhileHeld, AfterAnswer };

struct Case {
  const char* name;
  Cut cut;
  std::optional<std::string> original;  // logcfg.xml before; none: no file
  const char* state_after;              // the open change after the restart; "" for none
};

std::optional<std::string> file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class SetupProgram : public ProgramFixture {
 protected:
  fs::path onec() const { return root_ / "onec"; }
  fs::path logcfg() const { return onec() / "opt" / "1cv8" / "x86_64" / "8.3.25.1394" / "conf" / "logcfg.xml"; }

  fs::path written_mark() const { return root_ / "written"; }

  // The user's logcfg.xml before the program touches it (none when absent),
  // and the pipe through which the fake tells that it wrote.
  bool lay_out(const std::optional<std::string>& original) const {
    fs::create_directories(logcfg().parent_path());
    if (original) std::ofstream(logcfg(), std::ios::binary) << *original;
    return ::mkfifo(written_mark().c_str(), 0600) == 0;
  }

  // The fake plays the 1C server's tools inside `onec()`, with `tools`
  // replacing their answers.
  Json script(const Json& tools) const {
    Json out{{"onec_root", onec().string()}};
    if (!tools.empty()) out["tools"] = tools;
    return out;
  }
  Json mark_action() const { return Json{{"append", {{"path", written_mark().string()}, {"text", "written"}}}}; }

  void SetUp() override {
    ProgramFixture::SetUp();
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    fs::create_symlink(qel_fakes::mcp_server::program_path(), tools / "python3");
    fs::create_symlink(qel_platform::testing::built_program("QEL_TECHLOG_BINARY"), tools / "qel-mcp-1c-techlog");
  }

  std::optional<process::Child> start(const Json& tools = Json::object()) {
    const std::string path = (root_ / "tools").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    auto o = options({"--test-bridge"}, {{"PATH", path}, {"QEL_FAKE_MCP_SCRIPT_JSON", script(tools).dump()}});
    auto child = process::Child::spawn(o);
    if (!child) return std::nullopt;
    return std::move(*child);
  }


  static void set_profile(ShellLink& link, const fs::path& techlog_dir) {
    link.invoke("profile_set", Json{{"patch", {{"tenant_id", "default"},
                                               {"ws_endpoint", "wss://assistant.invalid/ws/session"},
                                               {"api_key_alias", "com.qel.default.api-key::primary"},
                                               {"extra", {{"server_os", "linux"}, {"techlog_dir", techlog_dir.string()}}}}}});
    link.invoke("profile_commit", Json::object());
  }

  static Json open_changes(ShellLink& link) {
    const Json needs = link.request("qel/setup.needs", Json{{"techlog_only", true}});
    return needs.is_object() ? needs["changes"] : Json();
  }

  // The mark is a pipe: the fake's write to it ends the wait, and a fake
  // that never writes fails the test after a minute.
  bool wait_for_write() const {
    const int fd = ::open(written_mark().c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) return false;
    pollfd ready{fd, POLLIN, 0};
    const bool written = ::poll(&ready, 1, 60'000) == 1 && (ready.revents & POLLIN) != 0;
    ::close(fd);
    return written;
  }

  static void kill_hard(process::Child& child) {
    ::kill(static_cast<pid_t>(child.id()), SIGKILL);
    child.wait();
  }

  // Started again on the same data folder, without held answers; the open
  // changes it lists then, null when it did not start.
  Json restart() {
    program_ = start();
    if (!program_) return nullptr;
    const auto at = bridge_address(*program_);
    if (!at) return nullptr;
    link_.emplace(*at);
    return open_changes(*link_);
  }
  // «Выключить» with the user's yes; its answer.
  static Json switch_off(ShellLink& link) {
    const int undo = link.send_ipc("qel/setup.undo", Json{{"step_id", "techlog"}});
    link.consent(link.event("qel://confirmation_request"), true);
    return link.reply_payload(undo);
  }
  std::optional<process::Child> program_;
  std::optional<ShellLink> link_;
};

class SetupKill : public SetupProgram, public ::testing::WithParamInterface<Case> {
 protected:
  // The apply writes (computed from the test folder), leaves the mark and
  // holds its answer; the fake ends once the program's end closes its input.
  Json held_apply() const {
    return {{"apply_logcfg", {{"from_server_root", true}, {"defer", true}, {"before", Json::array({mark_action()})}}}};
  }
};

TEST_P(SetupKill, JournalAndFileAgreeAfterTheRestartAndSwitchingOffRestoresTheFile) {
  const Case& c = GetParam();
  ASSERT_TRUE(lay_out(c.original));
  const fs::path techlog_dir = onec() / "techlog";

  {
    auto program = start(c.cut == Cut::WhileHeld ? held_apply() : Json::object());
    ASSERT_TRUE(program);
    const auto at = bridge_address(*program);
    ASSERT_TRUE(at) << "no bridge address line";
    ShellLink link(*at);
    set_profile(link, techlog_dir);
    const int apply = link.send_ipc("qel/setup.apply", Json{{"step_id", "techlog"}});
    const Json question = link.event("qel://confirmation_request");
    EXPECT_EQ(question["techlog_dir"], techlog_dir.string());
    if (c.cut != Cut::WhileAsked) link.consent(question, true);
    if (c.cut == Cut::WhileHeld) {
      ASSERT_TRUE(wait_for_write());
    }
    if (c.cut == Cut::AfterAnswer) {
      const Json applied = link.reply_payload(apply);
      EXPECT_EQ(applied["outcome"], "applied") << applied.dump();
    }
    kill_hard(*program);
  }

  const Json changes = restart();
  ASSERT_TRUE(changes.is_array()) << changes.dump();
  ShellLink& link = *link_;
  auto& program = program_;
  if (std::string(c.state_after).empty()) {
    EXPECT_TRUE(changes.empty()) << changes.dump();
    EXPECT_EQ(file_text(logcfg()), c.original);
    const Json undone = link.request("qel/setup.undo", Json{{"step_id", "techlog"}});
    EXPECT_EQ(undone["outcome"], "nothing_to_undo") << undone.dump();
  } else {
    ASSERT_EQ(changes.size(), 1u) << changes.dump();
    EXPECT_EQ(changes[0]["state"], c.state_after);
    const auto written = file_text(logcfg());
    ASSERT_TRUE(written);
    EXPECT_NE(written, c.original);
    EXPECT_NE(written->find(techlog_dir.string()), std::string::npos) << *written;
    if (std::string(c.state_after) == "unknown") {
      const Json refused = link.request("qel/setup.undo", Json{{"step_id", "techlog"}});
      EXPECT_EQ(refused["outcome"], "unknown") << refused.dump();
      const Json checked = link.request("qel/setup.verify", Json{{"step_id", "techlog"}});
      EXPECT_NE(checked["summary"].get<std::string>().find("Запись программы на месте"), std::string::npos)
          << checked.dump();
      EXPECT_EQ(open_changes(link)[0]["state"], "applied");
    }
    const Json undone = switch_off(link);
    EXPECT_EQ(undone["outcome"], "reverted") << undone.dump();
    EXPECT_TRUE(open_changes(link).empty());
  }
  EXPECT_EQ(file_text(logcfg()), c.original);
  program->kill();
  program->wait();
}

class UndoKill : public SetupProgram, public ::testing::WithParamInterface<std::optional<std::string>> {};

TEST_P(UndoKill, TheChangeStaysOpenAndSafeAndSwitchingOffLaterRestoresTheFile) {
  const std::optional<std::string>& original = GetParam();
  ASSERT_TRUE(lay_out(original));
  const fs::path techlog_dir = onec() / "techlog";
  std::optional<std::string> written;
  {
    // The undo tool is called, marks it and never answers: nothing written.
    auto program = start({{"revert_logcfg", {{"before", Json::array({mark_action(), Json{{"hold", true}}})}}}});
    ASSERT_TRUE(program);
    const auto at = bridge_address(*program);
    ASSERT_TRUE(at) << "no bridge address line";
    ShellLink link(*at);
    set_profile(link, techlog_dir);
    const int apply = link.send_ipc("qel/setup.apply", Json{{"step_id", "techlog"}});
    link.consent(link.event("qel://confirmation_request"), true);
    const Json applied = link.reply_payload(apply);
    ASSERT_EQ(applied["outcome"], "applied") << applied.dump();
    written = file_text(logcfg());
    ASSERT_TRUE(written);
    link.send_ipc("qel/setup.undo", Json{{"step_id", "techlog"}});
    link.consent(link.event("qel://confirmation_request"), true);
    ASSERT_TRUE(wait_for_write());
    kill_hard(*program);
  }

  const Json changes = restart();
  ASSERT_TRUE(changes.is_array()) << changes.dump();
  ShellLink& link = *link_;
  auto& program = program_;
  ASSERT_EQ(changes.size(), 1u) << changes.dump();
  EXPECT_EQ(changes[0]["state"], "applied");
  const Json again = link.request("qel/setup.apply", Json{{"step_id", "techlog"}});
  EXPECT_EQ(again["outcome"], "already_applied") << again.dump();
  EXPECT_EQ(file_text(logcfg()), written);

  const Json undone = switch_off(link);
  EXPECT_EQ(undone["outcome"], "reverted") << undone.dump();
  EXPECT_TRUE(open_changes(link).empty());
  EXPECT_EQ(file_text(logcfg()), original);
  program->kill();
  program->wait();
}

INSTANTIATE_TEST_SUITE_P(Originals, UndoKill,
                         ::testing::Values(std::optional<std::string>("<config xmlns=\"old\"/>\n"), std::nullopt),
                         [](const auto& info) { return std::string(info.param ? "OverAFile" : "WithoutAFile"); });

INSTANTIATE_TEST_SUITE_P(
    Cuts, SetupKill,
    ::testing::Values(Case{"WhileAsked", Cut::WhileAsked, "<config/>\n", ""},
                      Case{"WhileHeldOverAFile", Cut::WhileHeld, "<config xmlns=\"old\"/>\n", "unknown"},
                      Case{"WhileHeldWithoutAFile", Cut::WhileHeld, std::nullopt, "unknown"},
                      Case{"AfterTheAnswer", Cut::AfterAnswer, std::nullopt, "applied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_desktop::testing
