// Crash reporting: a small client of the Sentry protocol, started before
// logging exists and kept for the life of the program through its guard.
//
// Reports and breadcrumbs are masked before they leave the process; sending
// happens on the client's own worker, never on the thread that logs.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "qel_observability/log.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/sentry_dsn.hpp"
#include "qel_observability/sentry_event.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_observability::sentry_client {

inline constexpr std::size_t kMaxBreadcrumbs = 100;
inline constexpr std::chrono::seconds kHttpTimeout{5};
inline constexpr std::chrono::seconds kShutdownTimeout{2};

// QEL_ENVIRONMENT when set and not empty (taken as is), else "prod".
std::string environment_name();

// QEL_SENTRY_DSN when set (a blank value switches reporting off), else the
// DSN chosen at build time, which is empty unless the build names one.
std::optional<std::string> dsn();

// The trimmed DSN; none for a blank text or the placeholder "__placeholder__".
std::optional<std::string> normalize_dsn(std::string_view text);

struct InitOptions {
  std::optional<std::string> dsn;
  std::string environment;
  std::string release;
  std::string host_kind;
  std::shared_ptr<qel_platform::Clock> clock;    // null: the system clock
  std::shared_ptr<qel_platform::Random> random;  // null: the system source (event ids)
  log_mask::KnownMask mask_known;                // empty: pattern masking only
};

// Whether the program could load the values its answers mask (its secret
// store, its profile, its mapping) before a report from a crash file is sent.
enum class KnownValues { Loaded, Unavailable };

class Client {
 public:
  // Builds the transport; when that fails the client runs and discards reports.
  static std::shared_ptr<Client> create(InitOptions options, Dsn dsn);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  ~Client();

  // Throttles, masks and queues the report with the breadcrumbs gathered so far.
  void capture(Report report);
  // Queues a fatal report for each crash file in `dir`; a file goes once
  // delivered. Masked now, with the known values the logs mask by.
  void send_pending_crashes(const std::filesystem::path& dir, KnownValues values);
  // The same for the folder `init` captures crashes into, if any, once a
  // run: the program calls it once it has loaded its known values, or found
  // it cannot; later calls do nothing.
  void send_crash_files(KnownValues values);
  // Whether that folder holds a crash file not yet sent this run, so that a
  // program loads the values a report is masked with only when one waits.
  bool has_crash_files() const;
  void keep_crash_dir(std::filesystem::path dir);
  // Keeps the last kMaxBreadcrumbs breadcrumbs, masked.
  void add_breadcrumb(Breadcrumb breadcrumb);
  // Waits up to `timeout` for queued reports to be sent; false when some remain.
  bool flush(std::chrono::milliseconds timeout);
  // Flushes within `timeout`, then drops what is left; later captures do nothing.
  void close(std::chrono::milliseconds timeout);

  // Text of the failure to build the HTTP transport; empty when it was built.
  const std::string& transport_error() const;

 private:
  struct State;
  explicit Client(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Keeps the client running; dropping it closes the client within kShutdownTimeout.
class ClientGuard {
 public:
  explicit ClientGuard(std::shared_ptr<Client> client);
  ClientGuard(ClientGuard&&) noexcept = default;
  ClientGuard& operator=(ClientGuard&&) noexcept;
  ClientGuard(const ClientGuard&) = delete;
  ClientGuard& operator=(const ClientGuard&) = delete;
  ~ClientGuard();

  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  void close();
  std::shared_ptr<Client> client_;
};

// None when the DSN is none or not a valid DSN: reporting stays off. Crash
// files of earlier runs wait for `Client::send_crash_files`.
std::optional<ClientGuard> init(InitOptions options);

// The start-up line about crash reporting, on the target
// qel_observability::sentry_client. `enabled`: whether `init` gave a guard.
void log_status(bool enabled, std::string_view transport_error, std::string_view environment,
                std::string_view host_kind);

// Feeds the client from log events: ERROR becomes a report, WARN and INFO a
// breadcrumb. Idle once the client is gone or when there is none.
class SentryLayer : public Layer {
 public:
  explicit SentryLayer(std::weak_ptr<Client> client) : client_(std::move(client)) {}
  void on_event(const Event& event) override;

 private:
  std::weak_ptr<Client> client_;
};

}  // namespace qel_observability::sentry_client
