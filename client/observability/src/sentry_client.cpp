/*
 * Collects error reports and crash files, masks them and queues them for a background worker to
 * deliver. A captured report takes on the shared tags and breadcrumbs, passes the throttle, and is
 * then masked and turned into an envelope; a report made from a crash file skips the breadcrumbs
 * and the throttle. init sets the client up from its options and returns a guard whose end closes
 * it. After the close, new reports and breadcrumbs are dropped.
 */
#include "qel_observability/sentry_client.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>

#include "qel_base/uuid.hpp"
#include "qel_observability/sentry_throttle.hpp"
#include "sentry_crash.hpp"
#include "sentry_envelope.hpp"
#include "sentry_masking.hpp"
#include "sentry_worker.hpp"

namespace qel_observability::sentry_client {

namespace {

constexpr std::string_view kStatusTarget = "qel_observability::sentry_client";

// A failure leaves its message in transport_error and returns nothing. The client is still
// created, with a worker that has no transport, and log_status can warn with that message.
std::optional<http::Client> build_transport(std::string& transport_error) {
  auto client = http::Client::create({.connect = kHttpTimeout, .whole_request = kHttpTimeout});
  if (!client) {
    transport_error = client.error().message;
    return std::nullopt;
  }
  return std::move(*client);
}

}  // namespace

// scope_lock guards scope_tags and breadcrumbs. The two flags are atomic because they are read and
// set outside that lock.
struct Client::State {
  InitOptions options;
  Dsn dsn;
  std::string transport_error;
  ReportThrottle throttle;

  std::mutex scope_lock;
  std::map<std::string, std::string> scope_tags;
  std::deque<Breadcrumb> breadcrumbs;

  std::atomic<bool> closed{false};
  std::optional<std::filesystem::path> crash_dir;
  std::atomic<bool> crash_files_sent{false};
  std::unique_ptr<SentryWorker> worker;
  // Read once per client and added to each report. The function's name is qualified because the
  // member has the same one.
  qel_base::json::Value device_contexts = sentry_client::device_contexts();

  // Masking comes after the contexts are added and before the envelope is built, so the queue
  // holds text that has already been through the masks. on_delivered goes to the worker together
  // with the envelope.
  void send(Report report, KnownValues values, std::function<void()> on_delivered = {}) {
    report.contexts.update(device_contexts);
    mask_report(report, options.mask_known);
    if (report.exception) mask_exception(*report.exception, options.mask_known, values);
    mask_frames(report.stacktrace, options.mask_known, values);
    const EnvelopeContext context{
        .event_id = event_id(),
        .release = options.release,
        .environment = options.environment,
        .sent_at = options.clock->now(),
    };
    worker->enqueue(build_envelope(report, context), std::move(on_delivered));
  }

  // A version 4 UUID without its dashes: 36 characters become 32 hex digits.
  std::string event_id() {
    std::array<std::uint8_t, 16> bytes{};
    options.random->fill(bytes);
    std::string id = qel_base::Uuid::v4_from_random(bytes).to_string();
    std::erase(id, '-');
    return id;
  }
};

Client::Client(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Waits for nothing. After an earlier close this call has no effect.
Client::~Client() { close(std::chrono::milliseconds(0)); }

std::shared_ptr<Client> Client::create(InitOptions options, Dsn dsn) {
  auto state = std::make_unique<State>();
  // The defaults go in before options moves into the state, since send and capture use the clock
  // and the random source without a null check.
  if (!options.clock) options.clock = qel_platform::system_clock();
  if (!options.random) options.random = qel_platform::system_random();
  state->scope_tags["host_kind"] = options.host_kind;
  auto http = build_transport(state->transport_error);
  // The address and the header are taken from dsn here, before it is moved into the state below.
  state->worker = std::make_unique<SentryWorker>(std::move(http), dsn.envelope_url(), dsn.auth_header());
  state->options = std::move(options);
  state->dsn = std::move(dsn);
  return std::shared_ptr<Client>(new Client(std::move(state)));
}

void Client::capture(Report report) {
  State& s = *state_;
  if (s.closed) return;
  {
    const std::lock_guard lock(s.scope_lock);
    // insert keeps tags that are already there, so a report's own value wins over the shared one
    // of the same name. The breadcrumbs, by contrast, are replaced as a whole.
    report.tags.insert(s.scope_tags.begin(), s.scope_tags.end());
    report.breadcrumbs.assign(s.breadcrumbs.begin(), s.breadcrumbs.end());
  }
  // Runs after the lock is released, so throttling and masking do not hold up threads that add
  // breadcrumbs.
  auto sent = before_send(std::move(report), s.throttle, s.options.clock->now());
  if (!sent) return;
  s.send(std::move(*sent), KnownValues::Loaded);
}

// Crash files are not throttled: each stands for one crash, and the file goes
// only once the service has it.
void Client::send_pending_crashes(const std::filesystem::path& dir, KnownValues values) {
  State& s = *state_;
  for (const auto& path : pending_crash_files(dir)) {
    std::ifstream in(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto report = crash_report(text, s.options.clock->now());
    // A file that does not parse as a crash is skipped and stays in the folder.
    if (!report) continue;
    {
      // Only tags are added: the breadcrumbs tell of this run, not of the one that crashed.
      const std::lock_guard lock(s.scope_lock);
      report->tags.insert(s.scope_tags.begin(), s.scope_tags.end());
    }
    // path is captured by value, since the worker may call this after the loop has ended.
    s.send(std::move(*report), values, [path] {
      std::error_code ec;
      std::filesystem::remove(path, ec);
    });
  }
}

void Client::keep_crash_dir(std::filesystem::path dir) { state_->crash_dir = std::move(dir); }

void Client::send_crash_files(KnownValues values) {
  // The folder is tested first, so a call made without one does not use up the single sending that
  // the flag allows.
  if (state_->crash_dir && !state_->crash_files_sent.exchange(true)) send_pending_crashes(*state_->crash_dir, values);
}

// Turns false as soon as sending has begun, even while the files still wait for delivery.
bool Client::has_crash_files() const {
  return state_->crash_dir && !state_->crash_files_sent && !pending_crash_files(*state_->crash_dir).empty();
}

void Client::add_breadcrumb(Breadcrumb breadcrumb) {
  State& s = *state_;
  if (s.closed) return;
  Breadcrumb kept = before_breadcrumb(std::move(breadcrumb));
  // Masked before it is stored and outside the lock, which covers only the push and the dropping
  // of the oldest entry.
  mask_breadcrumb(kept, s.options.mask_known);
  const std::lock_guard lock(s.scope_lock);
  s.breadcrumbs.push_back(std::move(kept));
  if (s.breadcrumbs.size() > kMaxBreadcrumbs) s.breadcrumbs.pop_front();
}

bool Client::flush(std::chrono::milliseconds timeout) { return state_->worker->flush(timeout); }

void Client::close(std::chrono::milliseconds timeout) {
  // Only the first call stops the worker, and its timeout is the one that counts. When a guard has
  // closed the client, the destructor's later call with 0 returns here.
  if (state_->closed.exchange(true)) return;
  state_->worker->stop(timeout);
}

const std::string& Client::transport_error() const { return state_->transport_error; }

ClientGuard::ClientGuard(std::shared_ptr<Client> client) : client_(std::move(client)) {}

ClientGuard& ClientGuard::operator=(ClientGuard&& other) noexcept {
  // Without this test, assigning a guard to itself would close the client it still holds.
  if (this != &other) {
    close();
    client_ = std::move(other.client_);
  }
  return *this;
}

ClientGuard::~ClientGuard() { close(); }

void ClientGuard::close() {
  // A guard that was moved from holds no client and does nothing.
  if (client_) client_->close(kShutdownTimeout);
}

std::optional<ClientGuard> init(InitOptions options) {
  // A missing DSN and one that cannot be parsed end the same way, with no client and no message
  // from here.
  if (!options.dsn) return std::nullopt;
  auto parsed = parse_dsn(*options.dsn);
  if (!parsed) return std::nullopt;
  auto client = Client::create(std::move(options), std::move(*parsed));
  // The folder is kept only when capture has started. Otherwise the client still works, but
  // send_crash_files finds no folder and sends nothing.
  if (auto dir = crash_dir(); dir && start_crash_capture(*dir)) client->keep_crash_dir(std::move(*dir));
  return ClientGuard(std::move(client));
}

void log_status(bool enabled, std::string_view transport_error, std::string_view environment,
                std::string_view host_kind) {
  if (!enabled) {
    // A build without a crash-report address is the normal state, not a fault.
    info(kStatusTarget, "Sentry DSN is not configured — error tracking disabled",
         {{"environment", environment}, {"host_kind", host_kind}, {"env_var", "QEL_SENTRY_DSN"}});
  } else if (!transport_error.empty()) {
    warn(kStatusTarget, "Sentry включён, но доставка не собралась — события не уйдут",
         {{"environment", environment}, {"host_kind", host_kind}, {"error", transport_error}});
  } else {
    info(kStatusTarget, "Sentry initialized", {{"environment", environment}, {"host_kind", host_kind}});
  }
}

}  // namespace qel_observability::sentry_client
