// Start-up of qel-desktop to the page's first frame, through the test bridge:
// the program starts, announces its address, and headless Chromium loads the
// page and paints it. The reference in the same run is Chromium painting the
// same page files from disk, so the ratio shows what the program adds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "qel_platform/process.hpp"
#include "support/bench_desktop.hpp"

namespace {

namespace fs = std::filesystem;
namespace process = qel_platform::process;
using qel_bench::Clock;
using qel_bench::ms_since;

const fs::path kChromium = "/usr/bin/chromium";

// Until Chromium has written the screenshot of its first frame.
bool paint(const std::string& url, const fs::path& shot) {
  process::SpawnOptions o;
  o.program = kChromium;
  o.args = {"--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1280,800",
            "--screenshot=" + shot.string(), url};
  o.stdin_mode = o.stdout_mode = o.stderr_mode = process::Stdio::Null;
  auto child = process::Child::spawn(o);
  if (!child) return false;
  auto status = child->wait();
  return status && status->success() && fs::exists(shot);
}

struct Folder {
  fs::path path = fs::temp_directory_path() / ("qel-startup-bench-" + std::to_string(::getpid()) + "-" +
                                               std::to_string(std::random_device{}()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

void BM_DesktopStartupToFirstFrame(benchmark::State& state) {
  if (!fs::exists(kChromium)) {
    state.SkipWithError("chromium is not installed");
    return;
  }
  double program_total = 0, frame_total = 0, reference_total = 0;
  for (auto _ : state) {
    Folder folder;
    const auto start = Clock::now();
    auto program = process::Child::spawn(qel_bench::desktop_options(QEL_DESKTOP_BINARY, folder.path));
    if (!program) {
      state.SkipWithError("qel-desktop did not start");
      return;
    }
    auto line = program->read_stdout_line();
    const double announced = ms_since(start);
    if (!line || !*line) {
      state.SkipWithError("qel-desktop wrote no bridge address");
      return;
    }
    const std::string url = line->value().substr(std::string("qel-test-bridge: ").size());
    if (!paint(url, folder.path / "bridge.png")) {
      state.SkipWithError("chromium painted nothing");
      return;
    }
    const double frame = ms_since(start);
    state.SetIterationTime(frame / 1000.0);
    program->kill();
    program->wait();

    // The same files straight from disk, without the program.
    const auto reference_start = Clock::now();
    paint("file://" + std::string(QEL_PAGE_INDEX), folder.path / "reference.png");
    reference_total += ms_since(reference_start);
    program_total += announced;
    frame_total += frame;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["program_ready_ms"] = program_total / n;
  state.counters["first_frame_ms"] = frame_total / n;
  state.counters["chromium_alone_ms"] = reference_total / n;
  state.counters["ratio_to_chromium_alone"] = frame_total / reference_total;
}
BENCHMARK(BM_DesktopStartupToFirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
