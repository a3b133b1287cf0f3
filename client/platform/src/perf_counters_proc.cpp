// /proc/stat gives the processor's jiffies, /proc/diskstats each block
// device's milliseconds of I/O and of weighted queue time; the counters are
// the differences between two collections.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "qel_platform/perf_counters.hpp"

namespace qel_platform::perf {
namespace {

namespace fs = std::filesystem;

struct CpuTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle and iowait
};

struct DiskTimes {
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t io_ms = 0;
  std::uint64_t weighted_ms = 0;
};

struct ProcSnapshot {
  std::chrono::steady_clock::time_point at;
  std::optional<CpuTimes> cpu;
  std::map<std::string, DiskTimes, std::less<>> disks;
};

std::optional<CpuTimes> read_cpu(const fs::path& file) {
  std::ifstream in(file);
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already in user.
  std::vector<std::uint64_t> fields;
  std::uint64_t value = 0;
  while (fields.size() < 8 && in >> value) fields.push_back(value);
  if (fields.size() < 4) return std::nullopt;
  CpuTimes times;
  times.total = std::accumulate(fields.begin(), fields.end(), std::uint64_t{0});
  times.idle = fields[3] + (fields.size() > 4 ? fields[4] : 0);
  return times;
}

std::optional<std::map<std::string, DiskTimes, std::less<>>> read_disks(const fs::path& file) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::map<std::string, DiskTimes, std::less<>> disks;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    DiskTimes times;
    std::string name;
    if (!(fields >> times.major >> times.minor >> name)) continue;
    std::uint64_t value = 0;
    std::vector<std::uint64_t> counts;
    while (counts.size() < 11 && fields >> value) counts.push_back(value);
    if (counts.size() < 11) continue;
    times.io_ms = counts[9];
    times.weighted_ms = counts[10];
    disks[name] = times;
  }
  return disks;
}

enum class Kind { Cpu, DiskIdle, DiskQueue };

struct Counter {
  Kind kind = Kind::Cpu;
  std::string disk;
  std::optional<double> value;
};

struct ParsedPath {
  std::string_view object;
  std::string_view instance;
  std::string_view counter;
};

std::optional<ParsedPath> split_path(std::string_view path) {
  if (path.empty() || path.front() != '\\') return std::nullopt;
  const auto open = path.find('(');
  const auto close = path.find(")\\", open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  return ParsedPath{path.substr(1, open - 1), path.substr(open + 1, close - open - 1), path.substr(close + 2)};
}

std::optional<double> cpu_percent(const std::optional<CpuTimes>& before, const std::optional<CpuTimes>& after) {
  if (!before || !after || after->total <= before->total) return std::nullopt;
  const auto total = static_cast<double>(after->total - before->total);
  const auto idle = static_cast<double>(after->idle >= before->idle ? after->idle - before->idle : 0);
  return (total - idle) / total * 100.0;
}

class ProcQuery final : public PerfQuery {
 public:
  ProcQuery(fs::path proc_root, std::shared_ptr<const Clock> clock)
      : proc_root_(std::move(proc_root)), clock_(std::move(clock)) {}

  std::expected<std::size_t, PerfError> add_counter(std::string_view english_path) override {
    const auto refused = [](std::uint32_t status) {
      return std::unexpected(PerfError{"PdhAddEnglishCounterW", status});
    };
    const auto parsed = split_path(english_path);
    if (!parsed) return refused(status_bad_counter_name);
    Counter counter;
    if (parsed->object == "Processor Information" || parsed->object == "Processor") {
      if (parsed->instance != "_Total") return refused(status_no_instance);
      if (parsed->counter != "% Processor Time") return refused(status_no_counter);
      counter.kind = Kind::Cpu;
    } else if (parsed->object == "LogicalDisk") {
      if (parsed->counter == "% Idle Time") {
        counter.kind = Kind::DiskIdle;
      } else if (parsed->counter == "Avg. Disk Queue Length") {
        counter.kind = Kind::DiskQueue;
      } else {
        return refused(status_no_counter);
      }
      const auto disks = read_disks(proc_root_ / "diskstats");
      if (!disks || !disks->contains(parsed->instance)) return refused(status_no_instance);
      counter.disk = std::string(parsed->instance);
    } else {
      return refused(status_no_object);
    }
    counters_.push_back(std::move(counter));
    return counters_.size() - 1;
  }

  std::expected<void, PerfError> collect() override {
    ProcSnapshot now;
    now.at = clock_->steady_now();
    now.cpu = read_cpu(proc_root_ / "stat");
    auto disks = read_disks(proc_root_ / "diskstats");
    if (!now.cpu && !disks) return std::unexpected(PerfError{"PdhCollectQueryData", status_no_data});
    if (disks) now.disks = std::move(*disks);
    for (auto& counter : counters_) counter.value = compute(counter, now);
    last_ = std::move(now);
    return {};
  }

  std::optional<double> value(std::size_t counter) const override {
    return counter < counters_.size() ? counters_[counter].value : std::nullopt;
  }

 private:
  std::optional<double> compute(const Counter& counter, const ProcSnapshot& now) const {
    if (!last_) return std::nullopt;
    if (counter.kind == Kind::Cpu) return cpu_percent(last_->cpu, now.cpu);
    const auto before = last_->disks.find(counter.disk);
    const auto after = now.disks.find(counter.disk);
    if (before == last_->disks.end() || after == now.disks.end()) return std::nullopt;
    const auto elapsed_ms = std::chrono::duration<double, std::milli>(now.at - last_->at).count();
    if (elapsed_ms <= 0) return std::nullopt;
    const auto delta = [](std::uint64_t a, std::uint64_t b) { return static_cast<double>(b >= a ? b - a : 0); };
    if (counter.kind == Kind::DiskIdle) {
      return 100.0 - delta(before->second.io_ms, after->second.io_ms) / elapsed_ms * 100.0;
    }
    return delta(before->second.weighted_ms, after->second.weighted_ms) / elapsed_ms;
  }

  fs::path proc_root_;
  std::shared_ptr<const Clock> clock_;
  std::vector<Counter> counters_;
  std::optional<ProcSnapshot> last_;
};

class ProcCounters final : public PerfCounters {
 public:
  ProcCounters(fs::path proc_root, std::shared_ptr<const Clock> clock)
      : proc_root_(std::move(proc_root)), clock_(std::move(clock)) {}

  std::expected<std::unique_ptr<PerfQuery>, PerfError> open_query() override {
    return std::make_unique<ProcQuery>(proc_root_, clock_);
  }

  std::optional<PerfVolume> volume_of(const fs::path& path) const override {
    std::error_code ec;
    auto at = fs::absolute(path, ec);
    if (ec || path.empty()) return std::nullopt;
    // A path that does not exist yet lives on the volume of its nearest
    // existing ancestor.
    struct stat info {};
    while (::stat(at.c_str(), &info) != 0) {
      if (!at.has_relative_path()) return std::nullopt;
      at = at.parent_path();
    }
    const auto disks = read_disks(proc_root_ / "diskstats");
    if (!disks) return std::nullopt;
    for (const auto& [name, times] : *disks) {
      if (times.major == ::major(info.st_dev) && times.minor == ::minor(info.st_dev)) return PerfVolume{name, name};
    }
    return std::nullopt;
  }

 private:
  fs::path proc_root_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

std::shared_ptr<PerfCounters> proc_perf_counters(fs::path proc_root, std::shared_ptr<const Clock> clock) {
  return std::make_shared<ProcCounters>(std::move(proc_root), std::move(clock));
}

}  // namespace qel_platform::perf
