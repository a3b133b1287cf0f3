/*
 * Reads processor load, memory and network counters from the text files under a proc root, which
 * the caller chooses. Processor usage is a difference between two readings, so SystemInfo keeps
 * the last counters and each refresh measures the time since the one before. Memory and network
 * figures come straight from a single reading.
 */
#include <fstream>
#include <numeric>
#include <sstream>

#include "qel_base/unicode.hpp"
#include "qel_platform/host_info.hpp"

namespace qel_platform::host_info {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> cpu_brands(const fs::path& proc_root) {
  std::ifstream in(proc_root / "cpuinfo");
  std::vector<std::string> brands;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("model name")) continue;
    const auto colon = line.find(':');
    // A line without a colon still adds an empty brand, which keeps the list in step with the
    // processors matched by index.
    brands.emplace_back(colon == std::string::npos ? "" : qel_base::unicode::trim(std::string_view(line).substr(colon + 1)));
  }
  return brands;
}

// Takes differences, not running totals: 200 ticks of which 150 idle give 25 percent. Idle is
// capped at the total, so the unsigned subtraction cannot wrap.
float busy_percent(std::uint64_t total, std::uint64_t idle) {
  if (total == 0) return 0;
  return static_cast<float>(static_cast<double>(total - std::min(idle, total)) / static_cast<double>(total) * 100.0);
}

}  // namespace

SystemInfo::SystemInfo(fs::path proc_root) : proc_root_(std::move(proc_root)) {}

void SystemInfo::refresh_processors() {
  std::ifstream in(proc_root_ / "stat");
  std::optional<Times> total;
  std::vector<Times> each;
  std::string line;
  while (std::getline(in, line)) {
    // The processor lines stand together at the top of the file, so the first other line ends the
    // reading.
    if (!line.starts_with("cpu")) break;
    std::istringstream fields(line);
    std::string label;
    fields >> label;
    // user nice system idle iowait irq softirq steal; guest time is already in user.
    std::vector<std::uint64_t> values;
    std::uint64_t value = 0;
    while (values.size() < 8 && fields >> value) values.push_back(value);
    // Idle is the fourth field; a line without it cannot be used.
    if (values.size() < 4) continue;
    // Waiting for I/O counts as idle. "cpu 10 0 5 80 5 0 0 0" gives a total of 100 and an idle
    // time of 85.
    const Times times{std::accumulate(values.begin(), values.end(), std::uint64_t{0}),
                      values[3] + (values.size() > 4 ? values[4] : 0)};
    // The bare label is the sum over all processors; "cpu0", "cpu1" and so on are single ones.
    if (label == "cpu") {
      total = times;
    } else {
      each.push_back(times);
    }
  }
  const auto brands = cpu_brands(proc_root_);
  processors_.resize(each.size());
  for (std::size_t i = 0; i < each.size(); ++i) {
    if (i < brands.size()) processors_[i].brand = brands[i];
    // Without an earlier reading, or with a total that went backwards, there is no valid interval
    // and the usage is 0. The first refresh therefore reports 0 throughout.
    const bool before = i < last_each_.size() && each[i].total >= last_each_[i].total;
    processors_[i].usage = before ? busy_percent(each[i].total - last_each_[i].total,
                                                 each[i].idle - std::min(each[i].idle, last_each_[i].idle))
                                  : 0;
  }
  // The inner minimum turns a falling idle counter into a difference of 0, since the I/O wait part
  // can shrink between readings.
  total_usage_ = total && last_total_ && total->total >= last_total_->total
                     ? busy_percent(total->total - last_total_->total, total->idle - std::min(total->idle, last_total_->idle))
                     : 0;
  // Stored only after the usages are computed, because these values are the base for the next
  // refresh.
  last_total_ = total;
  last_each_ = std::move(each);
}

void SystemInfo::refresh_memory() {
  std::ifstream in(proc_root_ / "meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  std::uint64_t swap_total = 0;
  std::uint64_t swap_free = 0;
  // Filled from scratch and assigned at the end, so a key missing from the file does not keep its
  // value from an earlier refresh.
  Memory memory;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    if (!(fields >> key >> kib)) continue;
    if (key == "MemTotal:") memory.total_bytes = kib * 1024;
    if (key == "MemAvailable:") memory.available_bytes = kib * 1024;
    if (key == "SwapTotal:") swap_total = kib * 1024;
    if (key == "SwapFree:") swap_free = kib * 1024;
  }
  // Free swap is capped at the total, so a missing or odd total gives 0 used rather than a wrapped
  // number.
  memory.swap_used_bytes = swap_total - std::min(swap_free, swap_total);
  memory_ = memory;
}

std::vector<NetworkInterface> network_interfaces(const fs::path& proc_root) {
  std::ifstream in(proc_root / "net" / "dev");
  std::vector<NetworkInterface> interfaces;
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    // The heading lines contain no colon and drop out here.
    if (colon == std::string::npos) continue;
    // Split at the colon first, because the first counter may follow it without a space.
    std::istringstream fields(line.substr(colon + 1));
    // Receive: bytes packets errs drop fifo frame compressed multicast; then transmit bytes.
    std::uint64_t values[9] = {};
    bool complete = true;
    for (auto& value : values) complete = complete && static_cast<bool>(fields >> value);
    // An interface with fewer than nine readable counters is left out rather than shown with
    // zeros.
    if (!complete) continue;
    interfaces.push_back({std::string(qel_base::unicode::trim(std::string_view(line).substr(0, colon))), values[0], values[8]});
  }
  return interfaces;
}

}  // namespace qel_platform::host_info
