/*
 * Places background server processes in one shared job object that limits their cpu, disk and
 * memory use. place_in_job is the way in: under the holder's lock it takes the holder's job or has
 * Job::create make one, then assigns the process with the lock released. A step that fails is
 * logged and yields a null pointer, not an error to the caller. A job that could not be made is
 * not remembered, so the next placement tries again.
 */
#include "qel_exec_core/mcp_host/job.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>

#include "qel_exec_core/mcp_host/stderr_text.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::mcp_host::job {

namespace log = qel_observability;
using qel_platform::jobs::Limits;

// What later placements of a holder log for the effect.
constexpr std::string_view kSameEffect = "as at the first placement";

std::string_view disk_cap_text(DiskCap cap) {
  switch (cap) {
    case DiskCap::Off: return "off";
    case DiskCap::Applied: return "applied";
    case DiskCap::Refused: return "refused";
  }
  // Reached only by a value that none of the cases names.
  return "off";
}

// Percent to hundredths of a percent, held within 1 to 10000: 12.5 gives 1250, while 0.004 rounds
// to 0 and is raised to 1.
std::uint32_t cpu_rate_of(float cpu_percent) {
  const double rate = std::round(static_cast<double>(cpu_percent) * 100.0);
  // The negated comparison also catches NaN, which fails every comparison; casting it to an
  // integer would be undefined.
  if (!(rate >= 1.0)) return 1;
  if (rate >= 10000.0) return 10000;
  return static_cast<std::uint32_t>(rate);
}

namespace {

// The shortest decimal that reads back to the same float, never in
// exponent form: 150, 0.004, NaN.
std::string share_text(float value) {
  if (std::isnan(value)) return "NaN";
  // Room for any float in fixed form: the largest has 39 digits, and the smallest stay near 50
  // characters with their leading zeros.
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, end);
}

// Checked before cpu_rate_of, whose clamping would otherwise turn a share of 0 into the smallest
// rate and 250 into the full one.
bool valid_share(float cpu_percent) { return std::isfinite(cpu_percent) && cpu_percent > 0.0f && cpu_percent <= 100.0f; }

// The last path component, or the whole text when there is none.
std::string program_name(std::string_view program) {
  const std::string name = std::filesystem::path(program).filename().string();
  // The conditional yields a view, possibly into `name`, so `name` has to live until the call
  // returns.
  return lossy_utf8(name.empty() ? program : name);
}

JobError invalid_input(std::string message) { return JobError{JobError::Kind::InvalidInput, std::move(message)}; }

}  // namespace

// An error means there is no job at all. A refused disk cap is no such error: the job is still
// returned, with the refusal and its reason kept inside it.
std::expected<Job, JobError> Job::create(std::uint64_t disk_bytes_per_sec, float cpu_percent,
                                         std::uint64_t memory_bytes_per_process,
                                         qel_platform::jobs::JobSystem& system) {
  if (!valid_share(cpu_percent)) {
    return std::unexpected(invalid_input("cpu share must be above 0 and at most 100 percent, got " + share_text(cpu_percent)));
  }
  // The system's disk field is signed: a larger cap is refused without asking it.
  const bool disk_fits = disk_bytes_per_sec <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // A disk cap of 2^63 or more goes in as 0, so the job is still requested with its cpu and memory
  // limits.
  const Limits limits{.cpu_rate = cpu_rate_of(cpu_percent),
                      .disk_bytes_per_sec = disk_fits ? disk_bytes_per_sec : 0,
                      .memory_bytes_per_process = memory_bytes_per_process};
  auto created = system.create(limits);
  if (!created) return std::unexpected(std::move(created.error()));
  std::shared_ptr<qel_platform::jobs::JobObject> handle = *std::move(created);
  // The system was given 0 here, so its own disk_cap() could not tell of the refusal; it is
  // recorded by hand.
  if (!disk_fits) return Job(DiskCap::Refused, invalid_input("disk cap does not fit the system limit"), std::move(handle));
  const DiskCap cap = handle->disk_cap();
  std::optional<JobError> disk_error = cap == DiskCap::Refused ? handle->disk_error() : std::nullopt;
  return Job(cap, std::move(disk_error), std::move(handle));
}

namespace {

void log_capped_job(const SharedJob& holder, const Job& created) {
  if (created.disk_cap() == DiskCap::Refused) {
    log::warn("qel::mcp", "disk cap refused by the system; background MCPs run with the cpu cap only",
              {{"error", created.disk_error() ? created.disk_error()->message : std::string()},
               {"disk_bytes_per_sec", holder.disk_bytes_per_sec}});
  }
  // Logged after a refused disk cap too; the disk_cap field then says so.
  log::info("qel::mcp", "background job object created; caps are shared by all background MCPs",
            {{"cpu_percent", static_cast<double>(holder.cpu_percent)},
             {"disk_bytes_per_sec", holder.disk_bytes_per_sec},
             {"disk_cap", disk_cap_text(created.disk_cap())},
             {"effect", created.effect()}});
}

// Under the holder's lock: the job already made, or a new one.
std::shared_ptr<const Job> job_of(SharedJob& holder, std::uint32_t pid, const std::string& program) {
  if (holder.job) return holder.job;
  auto created = Job::create(holder.disk_bytes_per_sec, holder.cpu_percent, holder.memory_bytes_per_process, *holder.system);
  // An unsupported platform is logged as information only; other failures are warnings. Both leave
  // the holder without a job.
  if (!created && created.error().kind == JobError::Kind::Unsupported) {
    log::info("qel::mcp", "background MCP runs without cpu and disk caps: job objects are Windows-only",
              {{"pid", pid}, {"program", program}, {"reason", created.error().message}});
    return nullptr;
  }
  if (!created) {
    log::warn("qel::mcp", "background job object NOT created; background MCP runs without cpu and disk caps",
              {{"pid", pid},
               {"program", program},
               {"error", created.error().message},
               {"cpu_percent", static_cast<double>(holder.cpu_percent)}});
    return nullptr;
  }
  if (!created->enforces_caps()) {
    log::info("qel::mcp", "background job created; background MCPs run at the lowest priorities, without cpu and disk caps",
              {{"cpu_percent", static_cast<double>(holder.cpu_percent)},
               {"disk_bytes_per_sec", holder.disk_bytes_per_sec},
               {"effect", created->effect()}});
  } else {
    log_capped_job(holder, *created);
  }
  // Stored only once creation has succeeded; later placements get this same object, and with it
  // the same caps.
  holder.job = std::make_shared<const Job>(*std::move(created));
  return holder.job;
}

// The effect, with the reason the caps are not in force, is long and the
// same for every server: only the holder's first placement spells it out.
void log_uncapped_placement(SharedJob& holder, const Job& job, std::uint32_t pid, const std::string& program) {
  bool first = false;
  {
    // place_in_job has released this mutex by now; calling here with it held would deadlock. Test
    // and set happen under one lock, so of two placements at once only one logs the full effect.
    std::lock_guard lock(holder.mutex);
    first = !std::exchange(holder.effect_logged, true);
  }
  log::info("qel::mcp", "background MCP placed in the shared job at the lowest priorities",
            {{"pid", pid}, {"program", program}, {"effect", first ? job.effect() : std::string(kSameEffect)}});
}

}  // namespace

std::shared_ptr<const Job> place_in_job(SharedJob& holder, std::optional<std::uint32_t> pid, std::string_view program) {
  const std::string name = program_name(program);
  if (!pid) {
    log::warn("qel::mcp", "background MCP not placed in the job object: process exited right after start",
              {{"program", name}});
    return nullptr;
  }
  std::shared_ptr<const Job> job;
  {
    // The lock covers the making of the job as well as the look for it; otherwise two first
    // placements could each make one and split the servers between separate caps.
    std::lock_guard lock(holder.mutex);
    job = job_of(holder, *pid, name);
  }
  if (!job) return nullptr;
  // A failed assignment concerns this process alone: the holder keeps the job for the next ones.
  if (auto assigned = job->assign(*pid); !assigned) {
    log::warn("qel::mcp", "background MCP NOT placed in the job object; it runs without cpu and disk caps",
              {{"pid", *pid}, {"program", name}, {"error", assigned.error().message}});
    return nullptr;
  }
  // A job without caps in force still counts as a placement, so it is returned like any other;
  // only the log line differs.
  if (!job->enforces_caps()) {
    log_uncapped_placement(holder, *job, *pid, name);
    return job;
  }
  log::info("qel::mcp", "background MCP placed in the shared job object",
            {{"pid", *pid}, {"program", name}, {"cpu_percent", static_cast<double>(holder.cpu_percent)}});
  return job;
}

}  // namespace qel_exec_core::mcp_host::job
