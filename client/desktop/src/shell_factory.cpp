/*
 * Creates the program's window, or the test bridge in builds that have one, and answers the page's
 * version and update commands. Update work is posted to the runtime, where it fetches the manifest
 * and, for an install, checks the release, downloads the package and checks that too. The outcome
 * reaches the page through the call's responder.
 */
#include "qel_desktop/shell_factory.hpp"

#include <iostream>

#include <boost/asio/post.hpp>

#include "qel_desktop/update_fetch.hpp"
#include "qel_observability/log.hpp"
#include "qel_web_view/updater.hpp"

#include "qel_web_view/gtk_window.hpp"
#ifdef QEL_TEST_BRIDGE
#include "qel_web_view/test_bridge.hpp"
#endif

namespace qel_desktop {
namespace {

namespace updater = qel_web_view::updater;
constexpr std::string_view kPlatform = "linux-x86_64";
// Size bounds for the two fetches: 1 MiB for the manifest and 512 MiB for the package.
constexpr std::size_t kManifestBytes = 1 << 20;
constexpr std::size_t kPackageBytes = std::size_t{512} << 20;
constexpr auto kManifestTime = std::chrono::seconds(30);
constexpr auto kPackageTime = std::chrono::seconds(600);

// Both the endpoint and the public key are needed; without either one, nothing is fetched.
std::expected<updater::Release, std::string> fetch_release(const UpdaterSettings& settings) {
  if (settings.endpoint.empty() || settings.public_key.empty())
    return std::unexpected(std::string("the updater is not configured in this build"));
  auto manifest = fetch_https(settings.endpoint, kManifestBytes, kManifestTime);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  return updater::parse_manifest(*manifest, kPlatform);
}

// The manifest's version goes to the page even when it is not newer, so the
// page can say so; a build without an updater knows of no release (null).
std::expected<qel_base::json::Value, std::string> check_for_update(const UpdaterSettings& settings,
                                                                   const std::string& running) {
  // The same test as in fetch_release(), made first so that a check in such a build answers null
  // where an install answers an error.
  if (settings.endpoint.empty() || settings.public_key.empty()) return nullptr;
  auto release = fetch_release(settings);
  if (!release) return std::unexpected(std::move(release.error()));
  return qel_base::json::Value{{"version", release->version},
                               {"notes", release->notes},
                               {"pub_date", release->pub_date},
                               {"newer", updater::is_newer(release->version, running)}};
}

// Every path ends in an error text for the page. Even a package that passes its checks isn't
// installed here; the text then points to the package manager.
std::expected<qel_base::json::Value, std::string> download_and_install(const UpdaterSettings& settings,
                                                                       const std::string& running) {
  auto release = fetch_release(settings);
  if (!release) return std::unexpected(std::move(release.error()));
  // Checked against the running version before the download, so a refused release costs no package
  // fetch.
  if (auto checked = updater::check_release(settings.public_key, *release, running); !checked)
    return std::unexpected("update refused: " + checked.error());
  auto package = fetch_https(release->url, kPackageBytes, kPackageTime);
  if (!package) return std::unexpected(std::move(package.error()));
  // The downloaded bytes are checked against the release and the public key before the package is
  // reported as verified.
  if (auto checked = updater::check_package(settings.public_key, *release, *package); !checked)
    return std::unexpected("update refused: " + checked.error());
  qel_observability::info("qel_desktop_lib", "update package verified", {{"version", release->version}});
  return std::unexpected(std::string("this system installs updates through its package manager"));
}

}  // namespace

std::expected<std::unique_ptr<qel_web_view::Shell>, std::string> make_shell(const DesktopConfig& config,
                                                                                     bool test_bridge) {
#ifdef QEL_TEST_BRIDGE
  if (test_bridge) {
    return qel_web_view::make_test_bridge({.files = config.page,
                                                     .window = config.main_window,
                                                     .announce = [](std::string_view line) {
                                                       // std::endl flushes each line, so a program reading
                                                       // through a pipe gets it at once.
                                                       std::cout << line << std::endl;
                                                     }});
  }
#else
  // Asking for the bridge in a build without it is an error and doesn't fall back to a real
  // window.
  if (test_bridge) return std::unexpected(std::string("this build has no test bridge"));
#endif
  return qel_web_view::make_gtk_window({.files = config.page, .window = config.main_window});
}

// The version and the updater settings are copied into the dispatcher, but the runtime is held by
// reference and must outlive it. The result tells whether the command was recognised, not whether
// it succeeded.
qel_web_view::Dispatcher shell_operations(const DesktopConfig& config, Runtime& runtime) {
  return [version = config.version, settings = config.updater, &runtime](qel_web_view::Invocation& call) {
    if (call.command == "shell.app_version") {
      call.responder.resolve(version);
      return true;
    }
    if (call.command != "shell.updater_check" && call.command != "shell.updater_download_and_install") return false;
    const bool install = call.command == "shell.updater_download_and_install";
    // The fetches are given up to 30 and 600 seconds, so they don't run in the dispatching call.
    // It returns true at once, and the copied responder answers later.
    boost::asio::post(runtime.executor(), [settings, version, install, responder = call.responder] {
      auto outcome = install ? download_and_install(settings, version) : check_for_update(settings, version);
      if (outcome) {
        responder.resolve(std::move(*outcome));
      } else {
        responder.reject(std::move(outcome.error()));
      }
    });
    return true;
  };
}

}  // namespace qel_desktop
