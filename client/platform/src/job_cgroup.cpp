// The capped form of the Linux job object: a transient slice of the user's
// systemd manager with the CPU share and the disk cap, each placed process a
// scope in it, on top of the priority form.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "job_priorities.hpp"

namespace qel_platform::jobs {
namespace {

// What the user's manager may control: the controllers it hands its units.
std::expected<std::string, std::string> manager_controllers(const CgroupPlaces& places) {
  const auto file = places.cgroup_root / fmt::format("user.slice/user-{0}.slice/user@{0}.service", places.uid) /
                    "cgroup.subtree_control";
  std::ifstream in(file);
  if (!in) return std::unexpected(fmt::format("no cgroup v2 user manager ({} not readable)", file.string()));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Compares whole words, since a plain text search for "cpu" would also find "cpuset".
bool has_controller(const std::string& controllers, std::string_view name) {
  std::istringstream words(controllers);
  std::string word;
  while (words >> word) {
    if (word == name) return true;
  }
  return false;
}

// The machine's disks: every block device but the virtual ones.
std::vector<std::string> disk_devices(const std::filesystem::path& block_root) {
  constexpr std::string_view virtual_prefixes[] = {"loop", "ram", "zram", "sr", "fd", "dm-", "md", "nbd"};
  std::vector<std::string> out;
  std::error_code ec;
  // A block root that cannot be opened gives an empty list, which capped_job() reports as no disk
  // found.
  for (const auto& entry : std::filesystem::directory_iterator(block_root, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::ranges::any_of(virtual_prefixes, [&](std::string_view p) { return name.starts_with(p); })) continue;
    out.push_back("/dev/" + name);
  }
  // Sorted because directory order is unspecified and effect() prints the list.
  std::ranges::sort(out);
  return out;
}

// A job whose slice is already started: the slice caps its processes together, while ProcessLimits
// handles the priorities of each one. It shares ownership of the manager, which it needs for every
// later assign().
class SliceJob final : public JobObject {
 public:
  SliceJob(const Limits& limits, std::shared_ptr<UnitManager> manager, std::string slice, double cpu_quota_percent,
           std::vector<std::string> devices, std::optional<Error> disk_error)
      : priorities_(limits),
        limits_(limits),
        manager_(std::move(manager)),
        slice_(std::move(slice)),
        cpu_quota_percent_(cpu_quota_percent),
        devices_(std::move(devices)),
        disk_error_(std::move(disk_error)) {}

  DiskCap disk_cap() const override {
    // No requested limit means off; only a requested one can be refused.
    if (limits_.disk_bytes_per_sec == 0) return DiskCap::Off;
    return disk_error_ ? DiskCap::Refused : DiskCap::Applied;
  }
  std::optional<Error> disk_error() const override { return disk_error_; }
  bool enforces_caps() const override { return true; }

  std::string effect() const override {
    std::string text = fmt::format("cgroup slice {}: CPUQuota {:.0f}%", slice_, cpu_quota_percent_);
    if (disk_cap() == DiskCap::Applied) {
      text += fmt::format(", IOReadBandwidthMax and IOWriteBandwidthMax {} bytes/s on {}", limits_.disk_bytes_per_sec,
                          fmt::join(devices_, ", "));
    }
    // The priorities apply with or without a disk cap, so their text closes the line in both
    // cases.
    return text + "; " + priorities_.effect();
  }

  std::expected<void, Error> assign(std::uint32_t pid) override {
    // Priorities come first, and a failure there returns before a scope is started.
    if (auto lowered = priorities_.assign(pid); !lowered) return lowered;
    // Removes the six characters of ".slice", so the slice name must end in it. Slice
    // "qel_background_42.slice" and pid 77 give "qel_background_42-77.scope"; the pid keeps the
    // scopes of one slice apart.
    return manager_->start_scope(fmt::format("{}-{}.scope", slice_.substr(0, slice_.size() - 6), pid), slice_, pid);
  }

 private:
  ProcessLimits priorities_;
  Limits limits_;
  std::shared_ptr<UnitManager> manager_;
  std::string slice_;
  double cpu_quota_percent_;
  std::vector<std::string> devices_;
  // Set only when a disk cap was asked for and could not be had; the CPU cap holds all the same.
  std::optional<Error> disk_error_;
};

// Tries the capped slice first and falls back to priorities alone.
class CgroupJobs final : public JobSystem {
 public:
  explicit CgroupJobs(CgroupPlaces places) : places_(std::move(places)) {}

  std::expected<std::shared_ptr<JobObject>, Error> create(const Limits& limits) override {
    auto capped = capped_job(limits);
    // Missing caps are no failure of create(): the plain job carries the reason along, so the
    // caller can still learn why.
    if (!capped) return std::make_shared<ProcessLimits>(limits, capped.error());
    return *std::move(capped);
  }

  void prepare_spawn(process::SpawnOptions& options) const override { prepare_background_spawn(options); }

 private:
  // The slice, or the reason the caps cannot be had here.
  std::expected<std::shared_ptr<JobObject>, std::string> capped_job(const Limits& limits) {
    auto controllers = manager_controllers(places_);
    if (!controllers) return std::unexpected(controllers.error());
    // The CPU controller is a condition for the slice, unlike the io controller below, whose
    // absence costs only the disk cap.
    if (!has_controller(*controllers, "cpu")) return std::unexpected("the user's systemd manager has no cpu controller");
    auto manager = places_.manager();
    if (!manager) return std::unexpected(manager.error().message);
    // The share is of the whole machine; CPUQuota counts one CPU as 100%.
    const std::uint64_t usec_per_sec = static_cast<std::uint64_t>(limits.cpu_rate) * places_.cpus * 100;
    std::vector<std::string> devices;
    std::optional<Error> disk_error;
    // Without a requested disk limit the devices are not listed and no disk error can arise.
    if (limits.disk_bytes_per_sec > 0) {
      devices = disk_devices(places_.block_root);
      if (!has_controller(*controllers, "io")) {
        disk_error = Error{Error::Kind::System, "the user's systemd manager has no io controller"};
      } else if (devices.empty()) {
        disk_error = Error{Error::Kind::System, "no disk found under " + places_.block_root.string()};
      }
      // With no devices left, the slice is started without a disk to cap, in line with the Refused
      // that disk_cap() will report.
      if (disk_error) devices.clear();
    }
    // The slice must be running before a job is handed out, because assign() places scopes in it.
    auto started = (*manager)->start_slice(places_.slice, usec_per_sec, devices, limits.disk_bytes_per_sec);
    if (!started) return std::unexpected(started.error().message);
    // A cpu_rate of 10,000 is the whole machine. At 2,000 on 4 CPUs usec_per_sec is 800,000, and
    // dividing by 10,000 gives 80 percent of one CPU, which is a fifth of the machine's 400.
    return std::make_shared<SliceJob>(limits, *std::move(manager), places_.slice,
                                      static_cast<double>(usec_per_sec) / 10'000.0, std::move(devices),
                                      std::move(disk_error));
  }

  CgroupPlaces places_;
};

}  // namespace

std::shared_ptr<JobSystem> cgroup_jobs(CgroupPlaces places) { return std::make_shared<CgroupJobs>(std::move(places)); }

std::shared_ptr<JobSystem> system_jobs() {
  // hardware_concurrency() may return 0 when the count is unknown, and that would make the CPU
  // quota 0.
  const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
  // The process id in the slice name keeps two running processes of the same account from sharing
  // one slice and its caps.
  return cgroup_jobs({.cgroup_root = "/sys/fs/cgroup",
                      .block_root = "/sys/block",
                      .uid = static_cast<std::uint32_t>(::getuid()),
                      .cpus = cpus,
                      .slice = fmt::format("qel_background_{}.slice", ::getpid()),
                      .manager = systemd_user_manager});
}

}  // namespace qel_platform::jobs
