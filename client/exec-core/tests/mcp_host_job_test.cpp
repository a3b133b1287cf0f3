// The shared background job object: made once, shared, and never fatal.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "qel_exec_core/mcp_host/job.hpp"
#include "qel_observability/testing/capture.hpp"
#include "qel_platform/testing/fake_job_object.hpp"

namespace qel_exec_core::mcp_host::job {
namespace {

using qel_observability::Level;
using qel_platform::testing::FakeJobSystem;

constexpr std::string_view kNotCreated = "background job object NOT created; background MCP runs without cpu and disk caps";
constexpr std::string_view kCreated = "background job object created; caps are shared by all background MCPs";
constexpr std::string_view kPlaced = "background MCP placed in the shared job object";
constexpr std::string_view kDiskRefused = "disk cap refused by the system; background MCPs run with the cpu cap only";

// A shared job wired to a fake system. Both hold the fake, so a test can set its answers and read
// its records while the code under test uses it. The members are made before the constructor body
// runs, so both exist when they are joined.
struct Holder {
  std::shared_ptr<FakeJobSystem> system = std::make_shared<FakeJobSystem>();
  std::shared_ptr<SharedJob> shared = std::make_shared<SharedJob>();
  Holder() { shared->system = system; }
};

// The job is made lazily by the first placement and kept in the shared object; the second
// placement must return the same job and make no new one.
TEST(McpJob, TheFirstServerMakesTheJobAndLaterOnesShareIt) {
  qel_observability::testing::ScopedCapture capture;
  Holder holder;
  const auto first = place_in_job(*holder.shared, 101, "/opt/qel/python");
  const auto second = place_in_job(*holder.shared, 102, "/opt/qel/python");
  ASSERT_TRUE(first);
  EXPECT_EQ(first, second);
  EXPECT_EQ(holder.system->created().size(), 1u);
  // These are the defaults, as the test sets no limits. The cpu rate 1000 is 10 percent in
  // hundredths, and the disk limit is 32 * 1024 * 1024 bytes.
  EXPECT_EQ(holder.system->created()[0],
            (qel_platform::jobs::Limits{.cpu_rate = 1000, .disk_bytes_per_sec = 33554432,
                                        .memory_bytes_per_process = SharedJob::kDefaultMemoryBytesPerProcess}));
  EXPECT_EQ(holder.system->assigned(), (std::vector<std::uint32_t>{101, 102}));

  const auto created = capture->find(Level::Info, "qel::mcp", kCreated);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->field_text("cpu_percent"), "10");
  EXPECT_EQ(created->field_text("disk_bytes_per_sec"), "33554432");
  EXPECT_EQ(created->field_text("disk_cap"), "applied");
  const auto placed = capture->with_target("qel::mcp");
  // One creation and two placements. Index 2 is therefore the second server, and its program is
  // logged without the directory.
  ASSERT_EQ(placed.size(), 3u);
  EXPECT_EQ(placed[2].message, kPlaced);
  EXPECT_EQ(placed[2].field_text("pid"), "102");
  EXPECT_EQ(placed[2].field_text("program"), "python");
}

// A disk cap that cannot be had does not cost the job: in each case the job is made and the server
// placed, and the creation line says what became of the cap.
TEST(McpJob, DiskCapStates) {
  struct Case {
    const char* name;
    std::uint64_t disk;
    FakeJobSystem::Answers answers;
    // The limit that must reach the job system, which differs from the configured one when that is
    // too large. 9223372036854775808 is one more than a signed 64-bit number can hold, so the
    // system is asked for 0 and the refusal comes from our own code.
    std::uint64_t asked_of_system;
    std::string disk_cap;
    // nullopt means that no refusal may be logged; a cap nobody asked for is off, not refused.
    std::optional<std::string> refused_error;
  };
  const Case cases[] = {
      {"no disk cap asked", 0, {}, 0, "off", std::nullopt},
      {"too large for the system field", 9223372036854775808ull, {}, 0, "refused", "disk cap does not fit the system limit"},
      {"refused by the system",
       1000,
       {.disk_cap = DiskCap::Refused, .disk_error = JobError{JobError::Kind::System, "no I/O rate control"}},
       1000,
       "refused",
       "no I/O rate control"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_observability::testing::ScopedCapture capture;
    Holder holder;
    // The answers and limits are set before the placement because that is when the job is made.
    holder.system->answer(c.answers);
    holder.shared->disk_bytes_per_sec = c.disk;
    EXPECT_TRUE(place_in_job(*holder.shared, 7, "qel-mcp-1c-techlog"));
    EXPECT_EQ(holder.system->created().at(0).disk_bytes_per_sec, c.asked_of_system);
    EXPECT_EQ(capture->find(Level::Info, "qel::mcp", kCreated)->field_text("disk_cap"), c.disk_cap);
    const auto refused = capture->find(Level::Warn, "qel::mcp", kDiskRefused);
    EXPECT_EQ(refused.has_value(), c.refused_error.has_value());
    if (refused) {
      EXPECT_EQ(refused->field_text("error"), c.refused_error);
    }
    EXPECT_TRUE(capture->contains(Level::Info, "qel::mcp", kPlaced));
  }
}

// The share is checked before the system is asked, so no job is created with it. Negative zero is
// not above 0 and keeps its sign in the text. NaN compares false with everything, so a check that
// only looks for values too low or too high would let it through.
TEST(McpJob, AnInvalidCpuShareNeverMakesAJob) {
  const std::pair<float, const char*> cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {150.0f, "150"},
      {-5.0f, "-5"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
  };
  for (const auto& [share, text] : cases) {
    SCOPED_TRACE(text);
    qel_observability::testing::ScopedCapture capture;
    Holder holder;
    holder.shared->cpu_percent = share;
    EXPECT_FALSE(place_in_job(*holder.shared, 7, "python"));
    // A failed creation is not remembered: the second server tries again and logs its own warning,
    // which makes the two events below.
    EXPECT_FALSE(place_in_job(*holder.shared, 8, "python"));
    EXPECT_TRUE(holder.system->created().empty());
    const auto events = capture->with_target("qel::mcp");
    ASSERT_EQ(events.size(), 2u) << "every start tries again";
    EXPECT_EQ(events[0].message, kNotCreated);
    EXPECT_EQ(events[0].field_text("error"), std::string("cpu share must be above 0 and at most 100 percent, got ") + text);
  }
}

// A small share must not turn into a rate of 0: 0.004 percent is 0.4 hundredths and still gives 1.
// 0.125 percent is 12.5 hundredths and gives 13. 33.3 is stored as a float slightly below that
// value and still gives 3330, so the fraction must not simply be cut off.
TEST(McpJob, CpuRateIsInHundredthsOfAPercent) {
  const std::pair<float, std::uint32_t> cases[] = {{10.0f, 1000}, {0.004f, 1}, {0.001f, 1}, {100.0f, 10000}, {0.125f, 13}, {33.3f, 3330}};
  for (const auto& [share, rate] : cases) EXPECT_EQ(cpu_rate_of(share), rate) << share;
}

// No failure here stops the server; the placement returns nothing and one log line tells why. The
// level separates a system without job objects, which is information, from a failure on one that
// should have them, which is a warning.
TEST(McpJob, FailuresOnlyCostTheCaps) {
  struct Case {
    const char* name;
    // nullopt stands for a process that ended before its id could be read. No job is made for it.
    std::optional<std::uint32_t> pid;
    FakeJobSystem::Answers answers;
    Level level;
    std::string_view message;
    // Whether the shared object still holds a job afterwards. A refused assignment concerns one
    // process, so the job stays for later servers; without a successful creation there is nothing
    // to keep.
    bool job_kept;
  };
  const Case cases[] = {
      {"process gone at once", std::nullopt, {}, Level::Warn,
       "background MCP not placed in the job object: process exited right after start", false},
      {"no job objects here", 7, {.create_error = JobError{JobError::Kind::Unsupported, "not on this system"}}, Level::Info,
       "background MCP runs without cpu and disk caps: job objects are Windows-only", false},
      {"creation refused", 7, {.create_error = JobError{JobError::Kind::System, "Access is denied. (os error 5)"}}, Level::Warn,
       kNotCreated, false},
      {"assignment refused", 7, {.assign_error = JobError{JobError::Kind::System, "Access is denied. (os error 5)"}},
       Level::Warn, "background MCP NOT placed in the job object; it runs without cpu and disk caps", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qel_observability::testing::ScopedCapture capture;
    Holder holder;
    holder.system->answer(c.answers);
    EXPECT_FALSE(place_in_job(*holder.shared, c.pid, "C:\\qel\\python.exe"));
    EXPECT_TRUE(capture->contains(c.level, "qel::mcp", c.message));
    EXPECT_EQ(holder.shared->job != nullptr, c.job_kept);
  }
}

// A job that only lowers priorities (Linux) never claims caps in its log.
TEST(McpJob, APriorityOnlyJobSaysWhatItDoes) {
  qel_observability::testing::ScopedCapture capture;
  Holder holder;
  // The other answers keep their defaults, so creation and assignment succeed and only the missing
  // enforcement changes the messages.
  holder.system->answer({.enforces_caps = false});
  ASSERT_TRUE(place_in_job(*holder.shared, 101, "/opt/qel/python"));
  const auto lines = capture->with_target("qel::mcp");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "background job created; background MCPs run at the lowest priorities, without cpu and disk caps");
  EXPECT_EQ(lines[0].field_text("effect"), "lowest priorities");
  EXPECT_EQ(lines[1].message, "background MCP placed in the shared job at the lowest priorities");
  EXPECT_EQ(lines[1].field_text("effect"), "lowest priorities");
  EXPECT_EQ(lines[1].field_text("pid"), "101");
  // This is the wording of the creation message for a job that does enforce its limits. Saying
  // "without cpu and disk caps" is allowed and does not match it.
  for (const auto& line : lines) EXPECT_EQ(line.message.find("caps are"), std::string::npos) << line.message;
}

// The effect says why the caps are not in force, the same for every server
// of a run: only the run's first placement spells it out, later ones say it
// is the same. Another holder (another run) spells it out again.
TEST(McpJob, APriorityOnlyJobsEffectIsLoggedAtItsFirstPlacementOnly) {
  qel_observability::testing::ScopedCapture capture;
  // Each holder has its own shared job and its own fake system. What was already logged has to be
  // remembered per shared job; a process-wide flag would make server 201 say that it is the same
  // as before.
  Holder run;
  Holder next_run;
  run.system->answer({.enforces_caps = false});
  next_run.system->answer({.enforces_caps = false});
  for (std::uint32_t pid : {101u, 102u, 103u}) ASSERT_TRUE(place_in_job(*run.shared, pid, "/opt/qel/python"));
  ASSERT_TRUE(place_in_job(*next_run.shared, 201, "/opt/qel/python"));
  std::vector<std::pair<std::string, std::string>> placed;
  for (const auto& line : capture->with_target("qel::mcp")) {
    // The two creation lines have the same target and are left out. A placement without an effect
    // would be listed as (none) and fail the comparison.
    if (line.message != "background MCP placed in the shared job at the lowest priorities") continue;
    placed.emplace_back(*line.field_text("pid"), line.field_text("effect").value_or("(none)"));
  }
  EXPECT_EQ(placed, (std::vector<std::pair<std::string, std::string>>{{"101", "lowest priorities"},
                                                                      {"102", "as at the first placement"},
                                                                      {"103", "as at the first placement"},
                                                                      {"201", "lowest priorities"}}));
}

}  // namespace
}  // namespace qel_exec_core::mcp_host::job
