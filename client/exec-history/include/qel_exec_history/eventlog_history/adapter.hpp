// The event-log history's way to the event-log server: the adapter
// interface, its failure, and the adapter over the local MCP launcher that
// gives every infobase a server process of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_history/eventlog_history/bases.hpp"
#include "qel_exec_proto/timer.hpp"

namespace qel_exec_core::db {
class SharedDbHandle;
}

namespace qel_exec_history::eventlog_history {

using Json = qel_base::json::Value;
using std::chrono::nanoseconds;

struct TimelineError {
  enum class Kind : std::uint8_t { NoInfobasesList, NoneUsable, Unavailable, TimedOut, BadAnswer };
  Kind kind = Kind::Unavailable;
  SkipReasons reasons;  // NoneUsable
  std::string detail;   // Unavailable, TimedOut, BadAnswer

  static TimelineError unavailable(std::string detail) { return {Kind::Unavailable, {}, std::move(detail)}; }
  static TimelineError timed_out(std::string detail) { return {Kind::TimedOut, {}, std::move(detail)}; }
  static TimelineError bad_answer(std::string detail) { return {Kind::BadAnswer, {}, std::move(detail)}; }
};

// The Russian display text, for the `error` field of log events only.
std::string error_text(const TimelineError& error);

template <class T>
using TimelineResult = std::expected<T, TimelineError>;

class TimelineAdapter {
 public:
  virtual ~TimelineAdapter() = default;
  virtual boost::asio::awaitable<TimelineResult<std::vector<EventlogInfobase>>> list_bases() = 0;
  // The tool's answer for [from, to) in Unix seconds.
  virtual boost::asio::awaitable<TimelineResult<Json>> call(const EventlogInfobase& infobase, std::int64_t from,
                                                           std::int64_t to) = 0;
  // Nothing when the infobase's server calls itself healthy.
  virtual boost::asio::awaitable<TimelineResult<void>> probe(const EventlogInfobase& infobase) = 0;
};

// What the adapter needs of the local MCP launcher, for the server
// "1c-eventlog". The launcher-backed form is in local_launcher.hpp.
struct LaunchFailure {
  std::string text;  // the launcher's display text
  std::string code;  // its short code
  bool call_timeout = false;
};
struct WaitRanOut {};
using LaunchOutcome = std::variant<Json, WaitRanOut, LaunchFailure>;

class ServerLauncher {
 public:
  virtual ~ServerLauncher() = default;
  // A copy with an empty process cache of its own, the call timeout and the
  // background mark.
  virtual std::shared_ptr<ServerLauncher> for_infobase(nanoseconds call_timeout) const = 0;
  // The tool's structured content; its error flag is not looked at.
  virtual boost::asio::awaitable<LaunchOutcome> call_tool(std::string tool, Json arguments, Json profile,
                                                          nanoseconds wait) const = 0;
  virtual boost::asio::awaitable<LaunchOutcome> request(std::string method, Json params, Json profile,
                                                        nanoseconds wait) const = 0;
  virtual void evict() const = 0;
};

// The profile's `extra`, none without a profile row, or the read error's text.
using ProfileReader = std::function<boost::asio::awaitable<std::expected<std::optional<Json>, std::string>>()>;
ProfileReader profile_reader(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db);

// `extra` with its `eventlog_path` set to the infobase's directory.
TimelineResult<Json> with_eventlog_path(const Json& extra, const std::string& directory);
// The arguments of one timeline call for [from, to).
TimelineResult<Json> timeline_args(std::int64_t from, std::int64_t to, const qel_exec_core::ZoneOffsetAt& zone);
TimelineError launch_failure(const LaunchFailure& failure);

class McpTimelineAdapter final : public TimelineAdapter {
 public:
  McpTimelineAdapter(std::shared_ptr<ServerLauncher> base, nanoseconds call_limit, ProfileReader profile,
                     std::shared_ptr<qel_exec_proto::Timer> timer,
                     qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone());

  boost::asio::awaitable<TimelineResult<std::vector<EventlogInfobase>>> list_bases() override;
  boost::asio::awaitable<TimelineResult<Json>> call(const EventlogInfobase& infobase, std::int64_t from,
                                                   std::int64_t to) override;
  boost::asio::awaitable<TimelineResult<void>> probe(const EventlogInfobase& infobase) override;

  std::shared_ptr<ServerLauncher> launcher_for(const EventlogInfobase& infobase);
  void retain_launchers(const std::vector<EventlogInfobase>& infobases);
  // The labels the launcher cache holds.
  std::vector<std::string> cached_labels() const;

 private:
  boost::asio::awaitable<TimelineResult<Json>> profile_copy(const EventlogInfobase& infobase);
  void drop_on_timeout(const ServerLauncher& launcher, const EventlogInfobase& infobase);

  std::shared_ptr<ServerLauncher> base_;
  nanoseconds call_limit_;
  ProfileReader profile_;
  std::shared_ptr<qel_exec_proto::Timer> timer_;
  qel_exec_core::ZoneOffsetAt zone_;
  mutable std::mutex cache_mutex_;
  std::map<std::string, std::pair<std::string, std::shared_ptr<ServerLauncher>>> cache_;
  std::atomic<bool> warned_no_list_{false};
};

}  // namespace qel_exec_history::eventlog_history
