/*
 * Calls the shell operations directly, with no window or bridge, and checks the version and
 * updater answers. Each call turns the responder's callback into a blocking wait, so a test sees
 * either the outcome or nullopt for a command the operations do not take.
 */
#include <gtest/gtest.h>

#include <future>

#include "qel_desktop/shell_factory.hpp"

namespace qel_desktop {
namespace {

using qel_base::json::Value;
using Outcome = std::expected<Value, std::string>;

// Runs one page call against the program's shell operations.
std::optional<Outcome> ask(const DesktopConfig& config, Runtime& runtime, std::string command) {
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  qel_web_view::Invocation call{std::move(command), Value::object(),
                                          qel_web_view::Responder([promise](Outcome outcome) {
                                            promise->set_value(std::move(outcome));
                                          })};
  // Return before waiting on a refused command: `call` still holds the promise, so if nothing
  // answered it, get() would block forever.
  if (!shell_operations(config, runtime)(call)) return std::nullopt;
  return answer.get();
}

TEST(ShellOperationsTest, VersionAndAnUpdaterThatIsNotConfigured) {
  Runtime runtime(1);
  DesktopConfig config = build_context();
  config.updater = {};
  EXPECT_EQ(ask(config, runtime, "shell.app_version"), Outcome(Value("0.3.8")));
  EXPECT_EQ(ask(config, runtime, "shell.updater_check"), Outcome(Value(nullptr)));
  const auto install = ask(config, runtime, "shell.updater_download_and_install");
  ASSERT_TRUE(install);
  // Two layers: the optional says the command was taken, the expected inside it that it ended in
  // an error.
  EXPECT_FALSE(*install);
  EXPECT_FALSE(ask(config, runtime, "shell.create_window"));

  // An address that is not https is never fetched.
  config.updater = {.endpoint = "http://updates.example/latest.json", .public_key = "AAAA"};
  const auto plain = ask(config, runtime, "shell.updater_check");
  ASSERT_TRUE(plain);
  ASSERT_FALSE(*plain);
  // rfind from position 0 matches only at the start, so the rest of the message is free to vary.
  EXPECT_EQ(plain->error().rfind("updates come only over https", 0), 0u);
}

}  // namespace
}  // namespace qel_desktop
