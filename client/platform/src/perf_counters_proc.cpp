// /proc/stat gives the processor's jiffies and the runnable threads,
// /proc/diskstats each block device's operations, sectors, milliseconds of
// I/O and requests in flight; rate counters are the differences between two
// collections. A LogicalDisk instance is a block device's name, or a volume
// label followed by ':' as the collector names its volumes.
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
#include "qel_platform/volumes.hpp"

namespace qel_platform::perf {
namespace {

namespace fs = std::filesystem;

// Totals over all processors since boot, in jiffies. They only mean something as the difference
// between two readings.
struct CpuTimes {
  std::uint64_t total = 0;
  std::uint64_t idle = 0;  // idle and iowait
};

// One line of diskstats. All the counts are running totals except in_flight, which is the number
// of requests at the moment of reading.
struct DiskTimes {
  unsigned major = 0;
  unsigned minor = 0;
  std::uint64_t reads = 0;
  std::uint64_t read_sectors = 0;
  std::uint64_t read_ms = 0;
  std::uint64_t writes = 0;
  std::uint64_t write_sectors = 0;
  std::uint64_t write_ms = 0;
  std::uint64_t in_flight = 0;
  std::uint64_t io_ms = 0;
  // Grows by the number of requests in flight for each millisecond, so its increase divided by the
  // elapsed time is the average queue length.
  std::uint64_t weighted_ms = 0;
};

// Everything one collection read. It keeps all disks, not only those with counters, so a disk
// counter added between two collections has its earlier reading ready.
struct ProcSnapshot {
  std::chrono::steady_clock::time_point at;
  std::optional<CpuTimes> cpu;
  std::optional<double> waiting_threads;
  // The transparent comparison lets a string_view be looked up without building a string.
  std::map<std::string, DiskTimes, std::less<>> disks;
};

// Threads ready to run beyond one per processor, as Windows counts its
// processor queue.
std::optional<double> read_waiting_threads(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::uint64_t processors = 0;
  std::optional<std::uint64_t> running;
  while (std::getline(in, line)) {
    // "cpu " with a space is the line of totals; "cpu0", "cpu1" and so on stand for one processor
    // each.
    if (line.starts_with("cpu") && line.size() > 3 && line[3] != ' ') ++processors;
    // 14 is the length of "procs_running " with its space.
    if (line.starts_with("procs_running ")) running = std::stoull(line.substr(14));
  }
  if (!running) return std::nullopt;
  // Six runnable threads on four processors give 2, three give 0. The comparison comes first
  // because the unsigned subtraction would wrap.
  return static_cast<double>(*running > processors ? *running - processors : 0);
}

std::optional<CpuTimes> read_cpu(const fs::path& file) {
  std::ifstream in(file);
  std::string label;
  if (!(in >> label) || label != "cpu") return std::nullopt;
  // user nice system idle iowait irq softirq steal; guest time is already in user.
  std::vector<std::uint64_t> fields;
  std::uint64_t value = 0;
  while (fields.size() < 8 && in >> value) fields.push_back(value);
  // Idle is the fourth field, so a shorter line cannot be used.
  if (fields.size() < 4) return std::nullopt;
  CpuTimes times;
  times.total = std::accumulate(fields.begin(), fields.end(), std::uint64_t{0});
  // For "cpu 100 0 50 800 50" the total is 1000 and idle is 800 + 50 = 850. Waiting for I/O counts
  // as idle because the processor is free meanwhile.
  times.idle = fields[3] + (fields.size() > 4 ? fields[4] : 0);
  return times;
}

// Returns nothing when the file cannot be opened, but an empty map when it opens and has no usable
// line. Malformed or short lines are skipped.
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
    // Positions 1 and 5 hold merged requests, which no counter here uses. Columns after the
    // eleventh are not read.
    times.reads = counts[0];
    times.read_sectors = counts[2];
    times.read_ms = counts[3];
    times.writes = counts[4];
    times.write_sectors = counts[6];
    times.write_ms = counts[7];
    times.in_flight = counts[8];
    times.io_ms = counts[9];
    times.weighted_ms = counts[10];
    disks[name] = times;
  }
  return disks;
}

// Cpu and ProcessorQueue concern the whole machine; the other kinds need a disk name in their
// Counter.
enum class Kind {
  Cpu,
  ProcessorQueue,
  DiskIdle,
  DiskQueue,
  DiskReadLatency,
  DiskWriteLatency,
  DiskCurrentQueue,
  DiskReadRate,
  DiskWriteRate,
};

std::optional<Kind> disk_counter(std::string_view name) {
  if (name == "% Idle Time") return Kind::DiskIdle;
  if (name == "Avg. Disk Queue Length") return Kind::DiskQueue;
  if (name == "Avg. Disk sec/Read") return Kind::DiskReadLatency;
  if (name == "Avg. Disk sec/Write") return Kind::DiskWriteLatency;
  if (name == "Current Disk Queue Length") return Kind::DiskCurrentQueue;
  if (name == "Disk Read Bytes/sec") return Kind::DiskReadRate;
  if (name == "Disk Write Bytes/sec") return Kind::DiskWriteRate;
  return std::nullopt;
}

// The diskstats name of an instance: the name itself, or the device of the
// volume labelled by the text before a final ':'.
std::optional<std::string> disk_of_instance(std::string_view instance, const fs::path& proc_root,
                                            const std::map<std::string, DiskTimes, std::less<>>& disks) {
  if (!instance.ends_with(':')) {
    if (disks.contains(instance)) return std::string(instance);
    return std::nullopt;
  }
  // For "DATA:" the label DATA is resolved to a device, and its major and minor numbers then find
  // the diskstats name.
  const auto device = device_of_label(instance.substr(0, instance.size() - 1), proc_root);
  if (!device) return std::nullopt;
  for (const auto& [name, times] : disks) {
    if (times.major == device->major && times.minor == device->minor) return name;
  }
  return std::nullopt;
}

// One added counter. The value is what the latest successful collection computed, and is empty if
// that collection could not give one.
struct Counter {
  Kind kind = Kind::Cpu;
  std::string disk;
  std::optional<double> value;
};

// The views point into the path given to split_path and must not outlive it.
struct ParsedPath {
  std::string_view object;
  std::string_view instance;
  std::string_view counter;
};

// Splits "\LogicalDisk(sda)\% Idle Time" into LogicalDisk, sda and % Idle Time. Without
// parentheses the instance stays empty.
std::optional<ParsedPath> split_path(std::string_view path) {
  if (path.empty() || path.front() != '\\') return std::nullopt;
  const auto open = path.find('(');
  // An object without instances: "\System\Processor Queue Length".
  if (open == std::string_view::npos) {
    const auto slash = path.find('\\', 1);
    if (slash == std::string_view::npos) return std::nullopt;
    return ParsedPath{path.substr(1, slash - 1), {}, path.substr(slash + 1)};
  }
  // Looking for the parenthesis and backslash together keeps an instance that itself contains a
  // ')' in one piece.
  const auto close = path.find(")\\", open);
  if (open == std::string_view::npos || close == std::string_view::npos) return std::nullopt;
  return ParsedPath{path.substr(1, open - 1), path.substr(open + 1, close - open - 1), path.substr(close + 2)};
}

// If the total grows from 1000 to 1200 and idle from 800 to 950, the result is (200 - 150) / 200 *
// 100 = 25 percent. A total that has not grown gives nothing, which also avoids dividing by zero.
std::optional<double> cpu_percent(const std::optional<CpuTimes>& before, const std::optional<CpuTimes>& after) {
  if (!before || !after || after->total <= before->total) return std::nullopt;
  const auto total = static_cast<double>(after->total - before->total);
  // The kernel's iowait figure can go backwards, so a drop counts as no idle time.
  const auto idle = static_cast<double>(after->idle >= before->idle ? after->idle - before->idle : 0);
  return (total - idle) / total * 100.0;
}

// Counters are added first, each collect then recomputes all of their values, and value reads the
// stored result. Rates need two successful collections, because they compare the new snapshot with
// last_.
class ProcQuery final : public PerfQuery {
 public:
  ProcQuery(fs::path proc_root, std::shared_ptr<const Clock> clock)
      : proc_root_(std::move(proc_root)), clock_(std::move(clock)) {}

  // Returns the index to pass to value. Counters are never removed, so an index stays valid for
  // the life of the query. Refusals carry PDH status codes, which tell an unknown object, instance
  // and counter apart.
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
    } else if (parsed->object == "System") {
      if (parsed->counter != "Processor Queue Length") return refused(status_no_counter);
      counter.kind = Kind::ProcessorQueue;
    } else if (parsed->object == "LogicalDisk") {
      const auto kind = disk_counter(parsed->counter);
      if (!kind) return refused(status_no_counter);
      counter.kind = *kind;
      // The instance is resolved once, here, so the disk must already be listed. Later collections
      // look it up by the stored name.
      const auto disks = read_disks(proc_root_ / "diskstats");
      auto disk = disks ? disk_of_instance(parsed->instance, proc_root_, *disks) : std::nullopt;
      if (!disk) return refused(status_no_instance);
      counter.disk = std::move(*disk);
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
    now.waiting_threads = read_waiting_threads(proc_root_ / "stat");
    auto disks = read_disks(proc_root_ / "diskstats");
    // One readable source is enough; counters of the other one get no value. When both fail, the
    // old values and the old snapshot stay in place.
    if (!now.cpu && !disks) return std::unexpected(PerfError{"PdhCollectQueryData", status_no_data});
    if (disks) now.disks = std::move(*disks);
    // Values are computed before last_ is replaced, since compute needs the previous snapshot
    // there.
    for (auto& counter : counters_) counter.value = compute(counter, now);
    last_ = std::move(now);
    return {};
  }

  std::optional<double> value(std::size_t counter) const override {
    return counter < counters_.size() ? counters_[counter].value : std::nullopt;
  }

 private:
  std::optional<double> compute(const Counter& counter, const ProcSnapshot& now) const {
    // Instantaneous counters have a value from the first collection on.
    if (counter.kind == Kind::ProcessorQueue) return now.waiting_threads;
    const auto after = now.disks.find(counter.disk);
    if (counter.kind == Kind::DiskCurrentQueue) {
      if (after == now.disks.end()) return std::nullopt;
      return static_cast<double>(after->second.in_flight);
    }
    // The kinds below are differences, so the first collection gives them no value.
    if (!last_) return std::nullopt;
    if (counter.kind == Kind::Cpu) return cpu_percent(last_->cpu, now.cpu);
    const auto before = last_->disks.find(counter.disk);
    // A disk missing from either snapshot, for example one just unplugged, has no rate.
    if (before == last_->disks.end() || after == now.disks.end()) return std::nullopt;
    const auto elapsed_ms = std::chrono::duration<double, std::milli>(now.at - last_->at).count();
    if (elapsed_ms <= 0) return std::nullopt;
    return disk_value(counter.kind, before->second, after->second, elapsed_ms);
  }

  static double disk_value(Kind kind, const DiskTimes& before, const DiskTimes& after, double elapsed_ms) {
    // A total that went backwards counts as no change instead of wrapping to a huge number.
    const auto delta = [](std::uint64_t a, std::uint64_t b) { return static_cast<double>(b >= a ? b - a : 0); };
    // Seconds per operation; no operation gives 0, as on Windows.
    const auto per_operation = [&](std::uint64_t ms0, std::uint64_t ms1, std::uint64_t n0, std::uint64_t n1) {
      const auto operations = delta(n0, n1);
      // Ten reads that took 30 ms together give 30 / 10 / 1000 = 0.003 seconds.
      return operations > 0 ? delta(ms0, ms1) / operations / 1000.0 : 0.0;
    };
    // diskstats counts in units of 512 bytes, whatever the device's own sector size.
    constexpr double kSectorBytes = 512.0;
    switch (kind) {
      case Kind::DiskIdle:
        // A disk busy for 250 of 1000 ms was idle for 75 percent.
        return 100.0 - delta(before.io_ms, after.io_ms) / elapsed_ms * 100.0;
      case Kind::DiskQueue:
        return delta(before.weighted_ms, after.weighted_ms) / elapsed_ms;
      case Kind::DiskReadLatency:
        return per_operation(before.read_ms, after.read_ms, before.reads, after.reads);
      case Kind::DiskWriteLatency:
        return per_operation(before.write_ms, after.write_ms, before.writes, after.writes);
      case Kind::DiskReadRate:
        // 2048 sectors in 2000 ms are 1048576 bytes in 2 seconds, or 524288 bytes per second.
        return delta(before.read_sectors, after.read_sectors) * kSectorBytes / (elapsed_ms / 1000.0);
      case Kind::DiskWriteRate:
        return delta(before.write_sectors, after.write_sectors) * kSectorBytes / (elapsed_ms / 1000.0);
      // compute answers these three before it gets here; they are listed to keep the switch
      // complete.
      case Kind::Cpu:
      case Kind::ProcessorQueue:
      case Kind::DiskCurrentQueue:
        break;
    }
    return 0.0;
  }

  fs::path proc_root_;
  std::shared_ptr<const Clock> clock_;
  std::vector<Counter> counters_;
  // The last successful collection; empty until there is one.
  std::optional<ProcSnapshot> last_;
};

class ProcCounters final : public PerfCounters {
 public:
  ProcCounters(fs::path proc_root, std::shared_ptr<const Clock> clock)
      : proc_root_(std::move(proc_root)), clock_(std::move(clock)) {}

  std::expected<std::unique_ptr<PerfQuery>, PerfError> open_query() override {
    return std::make_unique<ProcQuery>(proc_root_, clock_);
  }

  // Finds the disk by comparing the device numbers from stat with those in diskstats. A file
  // system without such a device gives nothing.
  std::optional<PerfVolume> volume_of(const fs::path& path) const override {
    std::error_code ec;
    auto at = fs::absolute(path, ec);
    if (ec || path.empty()) return std::nullopt;
    // A path that does not exist yet lives on the volume of its nearest
    // existing ancestor.
    struct stat info {};
    while (::stat(at.c_str(), &info) != 0) {
      // The parent of the root is the root itself, so without this check the loop would never end.
      if (!at.has_relative_path()) return std::nullopt;
      at = at.parent_path();
    }
    const auto disks = read_disks(proc_root_ / "diskstats");
    if (!disks) return std::nullopt;
    for (const auto& [name, times] : *disks) {
      // The device name is also a valid LogicalDisk instance for add_counter.
      if (times.major == ::major(info.st_dev) && times.minor == ::minor(info.st_dev)) return PerfVolume{name, name};
    }
    return std::nullopt;
  }

 private:
  fs::path proc_root_;
  std::shared_ptr<const Clock> clock_;
};

}  // namespace

// The stat and diskstats files are looked up under proc_root, so another directory with the same
// layout can take the place of /proc.
std::shared_ptr<PerfCounters> proc_perf_counters(fs::path proc_root, std::shared_ptr<const Clock> clock) {
  return std::make_shared<ProcCounters>(std::move(proc_root), std::move(clock));
}

}  // namespace qel_platform::perf
