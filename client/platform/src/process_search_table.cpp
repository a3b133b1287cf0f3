#include <unistd.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "qel_platform/process_search.hpp"
#include "posix_io.hpp"

namespace qel_platform::process {
namespace {

namespace fs = std::filesystem;

struct StatLine {
  std::string name;
  std::uint64_t cpu_ticks = 0;
};

// "pid (name) state ppid …": the name may hold blanks and parentheses, so
// it ends at the last ')'; utime and stime are the 12th and 13th fields after it.
std::optional<StatLine> process_search_table_read_stat(const fs::path& file) {
  const auto read = posix::read_proc_file(file);
  if (!read) return std::nullopt;
  const std::string& text = *read;
  const auto open = text.find('(');
  const auto close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  std::uint64_t utime = 0;
  std::uint64_t stime = 0;
  for (int i = 0; i < 11; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  if (!(fields >> utime >> stime)) return std::nullopt;
  return StatLine{text.substr(open + 1, close - open - 1), utime + stime};
}

std::uint64_t resident_bytes(const fs::path& file) {
  std::ifstream in(file);
  std::uint64_t size = 0;
  std::uint64_t resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

std::optional<std::uint64_t> process_search_table_pid_of(const std::string& name) {
  std::uint64_t pid = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
  if (ec != std::errc{} || end != name.data() + name.size()) return std::nullopt;
  return pid;
}

}  // namespace

ProcessTable::ProcessTable(std::shared_ptr<const Clock> clock, fs::path proc_root)
    : clock_(std::move(clock)), proc_root_(std::move(proc_root)) {}

bool ProcessTable::read_one(std::uint64_t pid) {
  const auto folder = proc_root_ / std::to_string(pid);
  const auto stat = process_search_table_read_stat(folder / "stat");
  if (!stat) return false;
  const Sample now{stat->cpu_ticks, clock_->steady_now()};
  ProcessInfo info{stat->name, 0, resident_bytes(folder / "statm")};
  if (const auto before = samples_.find(pid); before != samples_.end() && now.at > before->second.at &&
                                               now.cpu_ticks >= before->second.cpu_ticks) {
    const auto seconds = std::chrono::duration<double>(now.at - before->second.at).count();
    const auto ticks_per_second = static_cast<double>(::sysconf(_SC_CLK_TCK));
    info.cpu_usage = static_cast<float>(static_cast<double>(now.cpu_ticks - before->second.cpu_ticks) /
                                        ticks_per_second / seconds * 100.0);
  }
  processes_[pid] = std::move(info);
  samples_[pid] = now;
  return true;
}

void ProcessTable::refresh_all() {
  processes_.clear();
  std::error_code ec;
  for (fs::directory_iterator it(proc_root_, ec), end; !ec && it != end; it.increment(ec)) {
    if (const auto pid = process_search_table_pid_of(it->path().filename().string())) read_one(*pid);
  }
  std::erase_if(samples_, [&](const auto& entry) { return !processes_.contains(entry.first); });
}

void ProcessTable::refresh(std::span<const std::uint64_t> pids) {
  for (const auto pid : pids) {
    if (!read_one(pid)) {
      processes_.erase(pid);
      samples_.erase(pid);
    }
  }
}

}  // namespace qel_platform::process
