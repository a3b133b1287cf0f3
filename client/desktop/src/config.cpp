/*
 * Puts together the program's settings: names, window sizes, the built-in page and the updater's
 * values. build_context_on_own_thread does this on a thread with a stack of fixed size and waits
 * for it; the result or the failure comes back through a ContextJob on the caller's stack.
 */
#include "qel_desktop/config.hpp"

#include <pthread.h>

#include <cstring>
#include <exception>
#include <optional>

#include "qel_desktop/page.hpp"

namespace qel_desktop {
namespace {

// 8 * 1024 * 1024 is 8388608 bytes, the 8MiB named in the error text below; the two must change
// together.
constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<DesktopConfig> config;
  std::string failure;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // An exception must not leave a thread's start function, so its text is carried back in the job.
  try {
    job->config = build_context();
  } catch (const std::exception& e) {
    job->failure = e.what();
  }
  return nullptr;
}

}  // namespace

DesktopConfig build_context() {
  return DesktopConfig{
      .product_name = "1C-Qel",
      .program_name = "qel-desktop",
      .version = std::string(qel_base::kProductVersion),
      .identifier = "com.qel.desktop",
      .main_window = {.label = "main", .title = "1С Кел", .width = 1280, .height = 800, .min_width = 800,
                      .min_height = 600},
      .page = qel_web_view::PageFiles(builtin_page_files()),
      .updater = {.endpoint = QEL_UPDATER_ENDPOINT, .public_key = QEL_UPDATER_PUBLIC_KEY},
  };
}

std::expected<DesktopConfig, ContextError> build_context_on_own_thread() {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  ContextJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number and does not set errno, hence strerror(rc).
  if (rc != 0)
    return std::unexpected(ContextError{true, std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc)});
  pthread_setname_np(thread, "qel-context");
  // The thread writes into job through a pointer, so it must have ended before job is read or goes
  // out of scope.
  pthread_join(thread, nullptr);
  if (!job.config) return std::unexpected(ContextError{false, "generated context failed during creation: " + job.failure});
  return std::move(*job.config);
}

}  // namespace qel_desktop
