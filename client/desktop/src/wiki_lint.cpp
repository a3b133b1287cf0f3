#include "qel_desktop/wiki_lint.hpp"

#include "qel_desktop/bridge/window_events.hpp"
#include "qel_exec_proto/timer.hpp"
#include "qel_exec_wiki/wiki/lint_cron.hpp"

namespace qel_desktop {
namespace {

namespace cron = qel_exec_wiki::wiki::lint_cron;

class WindowLintEmitter final : public cron::LintFindingsEmitter {
 public:
  explicit WindowLintEmitter(std::shared_ptr<bridge::WindowEventSink> sink) : sink_(std::move(sink)) {}

  boost::asio::awaitable<void> emit(qel_exec_wiki::wiki::lint::Findings findings) override {
    bridge::window_events::emit_wiki_lint_findings(*sink_, bridge::Json(std::move(findings)));
    co_return;
  }

 private:
  std::shared_ptr<bridge::WindowEventSink> sink_;
};

}  // namespace

void start_wiki_lint(const ShellState& shell, Runtime& runtime) {
  cron::spawn_lint_cron(runtime.executor(),
                        {.db = shell.db,
                         .emitter = std::make_shared<WindowLintEmitter>(shell.events),
                         .timer = std::make_shared<qel_exec_proto::SteadyTimer>(),
                         .clock = shell.clock},
                        cron::LintCronConfig{});
}

}  // namespace qel_desktop
