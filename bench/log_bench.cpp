// The cost of one event through the installed logging (error stream, daily
// file, log-server record and crash-report breadcrumb layers, as the
// programs stack them): with the known-value mask the programs install
// (a profile's values and stored secrets registered, the secret store
// followed), next to the same
// logging masking by patterns alone, in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
#include "qel_exec_core/anonymizer/stored_secrets.hpp"
#include "qel_keyring/machine.hpp"
#include "qel_observability/log.hpp"
#include "qel_observability/log_mask.hpp"
#include "qel_observability/logging_setup.hpp"
#include "qel_observability/seq.hpp"
#include "qel_observability/sentry_client.hpp"

namespace {

namespace log = qel_observability;
namespace mask = qel_exec_core::anonymizer::adapter_log_mask;

// The installed logging of a program, its files in a folder of their own
// and its log server an address nothing answers (records queue and drop).
struct Installed {
  Installed() {
    ::setenv("LOCALAPPDATA", dir.c_str(), 1);
    ::setenv("PROGRAMDATA", dir.c_str(), 1);
    ::setenv("QEL_SEQ_INGEST_URL", "http://127.0.0.1:9/", 1);
    ::setenv("QEL_SEQ_API_KEY", "bench", 1);
    log::LoggingConfig config{.default_directives = "info", .file_prefix = "bench", .error_stream = [](std::string_view) {}};
    if (auto seq = log::seq::config_from_env()) config.extra_layers.push_back(std::move(seq));
    config.extra_layers.push_back(std::make_shared<log::sentry_client::SentryLayer>(std::weak_ptr<log::sentry_client::Client>()));
    guard = log::init_logging(std::move(config));
    mask::register_profile_values(nlohmann::json{{"cluster_address", "rk-sql7.yug.lan"},
                                                 {"cluster_admin_user", "tarasova"},
                                                 {"db_server", "db-main.corp.local"},
                                                 {"infobase_admin_user", "ib_admin"}});
    mask::register_stored_secrets({"Qp7Vn3Lx9Tc4", "Zx81pwTyped", "s3cr3t-Key-77"});
    // The store followed as the programs follow it: its stamp is looked at before each event.
    secrets = qel_exec_core::anonymizer::stored_secrets::masked_store(qel_keyring::machine_store(),
                                                                      qel_platform::system_clock());
  }
  ~Installed() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qel-log-bench-" + std::to_string(::getpid()));
  log::LoggingGuard guard;
  qel_keyring::SecretStoreHandle secrets;
};

Installed& installed() {
  static Installed logging;
  return logging;
}

void log_events(benchmark::State& state) {
  for (auto _ : state) {
    log::info("qel_executor::ipc", "advisory.record",
              {{"trace_id", "3f2a9c1e-5b7d-4e0a-9c2b-1d4e6f8a0b3c"},
               {"capability", "cap tarasova Qp7Vn3Lx9Tc4 rk-sql7.yug.lan:1545"},
               {"decision", "proposed"},
               {"paragraphs", std::uint64_t{4}}});
  }
}

void BM_EventPatternsOnly(benchmark::State& state) {
  installed();
  log::log_mask::install_known_mask({});
  log_events(state);
}

void BM_EventKnownValues(benchmark::State& state) {
  installed();
  mask::mask_logs_as_answers();
  log_events(state);
  log::log_mask::install_known_mask({});
}

BENCHMARK(BM_EventPatternsOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EventKnownValues)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
