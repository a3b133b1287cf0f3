// «Настроить» of the technological log cut off by SIGKILL at three points:
// before the server writes logcfg.xml, while it holds its answer after
// writing, and right after it answered. Started again on the same data
// folder, the program's journal agrees with the file, and «Выключить»
// (after «Проверить» where the answer never came) brings the file back.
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

class SetupKill : public ProgramFixture, public ::testing::WithParamInterface<Case> {
 protected:
  fs::path onec() const { return root_ / "onec"; }
  fs::path logcfg() const { return onec() / "opt" / "1cv8" / "x86_64" / "8.3.25.1394" / "conf" / "logcfg.xml"; }

  fs::path written_mark() const { return root_ / "written"; }

  // The fake plays the 1C server's tools inside `onec()`; with `hold` its
  // apply writes, leaves a mark and holds its answer.
  Json script(bool hold) const {
    Json out{{"onec_root", onec().string()}};
    if (hold) {
      // Computed from the test folder (so written) and held back; the fake
      // ends once the program's end closes its input.
      out["tools"] = {{"apply_logcfg", {{"from_server_root", true},
                                        {"defer", true},
                                        {"before", Json::array({Json{{"append", {{"path", written_mark().string()}, {"text", "written"}}}}})}}}};
    }
    return out;
  }

  void SetUp() override {
    ProgramFixture::SetUp();
    const fs::path tools = root_ / "tools";
    fs::create_directories(tools);
    fs::create_symlink(qel_fakes::mcp_server::program_path(), tools / "python3");
    fs::create_symlink(QEL_TECHLOG_BINARY, tools / "qel-mcp-1c-techlog");
  }

  std::optional<process::Child> start(bool hold = false) {
    const std::string path = (root_ / "tools").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    auto o = options({"--test-bridge"}, {{"PATH", path}, {"QEL_FAKE_MCP_SCRIPT_JSON", script(hold).dump()}});
    auto child = process::Child::spawn(o);
    if (!child) return std::nullopt;
    return std::move(*child);
  }

  static std::optional<BridgeAddress> address(process::Child& child) {
    auto line = child.read_stdout_line();
    if (!line || !*line) return std::nullopt;
    return parse_bridge_line(**line);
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
};

TEST_P(SetupKill, JournalAndFileAgreeAfterTheRestartAndSwitchingOffRestoresTheFile) {
  const Case& c = GetParam();
  fs::create_directories(logcfg().parent_path());
  if (c.original) std::ofstream(logcfg(), std::ios::binary) << *c.original;
  const fs::path techlog_dir = onec() / "techlog";
  ASSERT_EQ(::mkfifo(written_mark().c_str(), 0600), 0);

  {
    auto program = start(c.cut == Cut::WhileHeld);
    ASSERT_TRUE(program);
    const auto at = address(*program);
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

  auto program = start();
  ASSERT_TRUE(program);
  const auto at = address(*program);
  ASSERT_TRUE(at);
  ShellLink link(*at);
  const Json changes = open_changes(link);
  ASSERT_TRUE(changes.is_array()) << changes.dump();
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
    const int undo = link.send_ipc("qel/setup.undo", Json{{"step_id", "techlog"}});
    link.consent(link.event("qel://confirmation_request"), true);
    const Json undone = link.reply_payload(undo);
    EXPECT_EQ(undone["outcome"], "reverted") << undone.dump();
    EXPECT_TRUE(open_changes(link).empty());
  }
  EXPECT_EQ(file_text(logcfg()), c.original);
  program->kill();
  program->wait();
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, SetupKill,
    ::testing::Values(Case{"WhileAsked", Cut::WhileAsked, "<config/>\n", ""},
                      Case{"WhileHeldOverAFile", Cut::WhileHeld, "<config xmlns=\"old\"/>\n", "unknown"},
                      Case{"WhileHeldWithoutAFile", Cut::WhileHeld, std::nullopt, "unknown"},
                      Case{"AfterTheAnswer", Cut::AfterAnswer, std::nullopt, "applied"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qel_desktop::testing
