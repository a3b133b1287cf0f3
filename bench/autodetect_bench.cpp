// A whole auto-detection of an environment of 50 infobases against the
// scripted fake servers, every probe a fresh child process; the cluster
// server takes 50 ms for each request. The infobase details are asked one
// after another, so the run is bounded by the details budget of 22.5 s.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <fmt/format.h>

#include "qel_exec_launcher/autodetect/orchestrator.hpp"
#include "qel_exec_launcher/autodetect/service.hpp"
#include "qel_fakes/mcp_server.hpp"
#include "qel_keyring/machine.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qel_exec_launcher::autodetect;
using Json = nlohmann::json;

// Times one complete detection per iteration, from the start of its coroutine until the event loop
// has no work left. The JSON scripts reach the phases as program overrides of the probe, which
// travels in the factory's handles. The orchestrator built from those phases serves every
// iteration, while the cancel token, secret ledger, outcomes and event loop are made anew each
// time. After a run the ledger is swept and the outcomes are checked, so that a detection that
// lost data counts as an error and not as a fast run.
constexpr int kInfobases = 50;

class NoSink final : public PhaseSink {
 public:
  void set_status(PhaseId, PhaseStatus) override {}
  void record(const PhaseOutcome&) override {}
};

Json cluster_script() {
  Json infobases = Json::array();
  for (int i = 0; i < kInfobases; ++i) {
    // The number is padded to twelve digits, so 7 ends the id in 000000000007 and every id keeps
    // the shape of a UUID.
    infobases.push_back({{"id", fmt::format("c3d4e5f6-0000-4000-8000-{:012}", i)}, {"name", fmt::format("base{}", i)}});
  }
  return {{"latency_ms", 50},
          {"tools",
           {{"test.connect_cluster", {{"structured", {{"rac_version", "8.3.25.1257"}, {"cluster_id", "c-1"}, {"cluster_port", 1541}}}}},
            {"infobase_list", {{"structured", {{"infobases", std::move(infobases)}}}}}}}};
}

std::shared_ptr<mcp::LocalMcpProbe> fake_servers() {
  auto probe = std::make_shared<mcp::LocalMcpProbe>(std::chrono::seconds(20));
  const Json native{{"server", "generic"}, {"methods", {{"qel/health", {{"result", {{"status", "ok"}}}}}}}};
  const std::pair<const char*, Json> scripts[] = {
      {"1c-rac", cluster_script()},
      {"1d-er", Json::object()},
      {"1c-db-pg", {{"tools", {{"test.connect_db", {{"structured", {{"ok", true}, {"postgres_version", "15.5"}}}}}}}}},
      {"1c-eventlog", native},
      {"1c-techlog", native},
  };
  for (const auto& [id, script] : scripts) {
    // One program plays all five servers: each override starts it with its own script in the
    // environment.
    probe->overrides[id] = {qel_fakes::mcp_server::program_path(), {qel_fakes::mcp_server::script_env(script)}};
  }
  return probe;
}

void BM_DetectFiftyInfobases(benchmark::State& state) {
  // The process id keeps the key and secret files of simultaneous runs apart.
  const fs::path dir = fs::temp_directory_path() / fmt::format("qel_autodetect_bench_{}", ::getpid());
  fs::create_directories(dir);
  auto factory = std::make_shared<DefaultPhaseFactory>();
  qel_keyring::MachineStoreOptions options;
  options.key_dir = dir;
  factory->handles = {"default", fake_servers(), std::make_shared<qel_keyring::MachineKeyringStore>(dir / "secrets.dat", options)};
  // A fixed answer, so the run does not depend on what is installed on this machine.
  factory->rac_lookup = [] { return std::optional<std::string>("/opt/1cv8/x86_64/8.3.25.1257/rac"); };
  factory->index_path = [dir] { return dir / "techlog.duckdb"; };
  auto input = std::make_shared<RunInput>();
  input->tenant_id = "acme";
  input->cluster_address = "srv-1c-01:1541";
  input->cluster_admin = Credential{"admin", "Kl4st3r"};
  input->os = OsCredentials{"KEY", "usr1cv8", "", ""};
  input->db = Credential{"qel_ro", "DbP4ss"};
  const Orchestrator orchestrator = new_phase_table(factory->phases(input), kPhaseLimit, factory->timer);

  for (auto _ : state) {
    NoSink sink;
    const RunContext run{input, CancelToken(), std::make_shared<SecretLedger>()};
    Outcomes outcomes;
    boost::asio::io_context io;
    // The handler fills outcomes inside io.run(), so they are complete before the checks below
    // read them.
    boost::asio::co_spawn(io, run_waves(orchestrator, run, sink), [&](std::exception_ptr, Outcomes o) { outcomes = std::move(o); });
    io.run();
    run.secrets->close_and_sweep();
    const auto& infobases = outcomes[PhaseId::T2].fields["infobases"];
    // The number of bases is not enough: a list of 50 still fails if the outcome also carries the
    // key for bases without details.
    if (!outcomes[PhaseId::T2].status.is_ok() || infobases.size() != kInfobases ||
        outcomes[PhaseId::T2].fields.contains("infobases_no_details") || !outcomes[PhaseId::T6].status.is_ok()) {
      state.SkipWithError("the detection did not find every infobase's details");
      break;
    }
  }
  state.counters["infobases"] = kInfobases;
  fs::remove_all(dir);
}

// Real time, because the work is done in child processes and in waiting, which this thread's CPU
// time would not show.
BENCHMARK(BM_DetectFiftyInfobases)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
