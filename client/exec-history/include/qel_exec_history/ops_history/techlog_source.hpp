// The operations source over the technological-log server: the committed
// profile's environment, the index job in a server process of its own, the
// hour's `aggregate_by_operation` call under a time limit, and the release
// of the server process with the processor time it used.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "qel_exec_core/helpers.hpp"
#include "qel_exec_history/collector/cluster_busy.hpp"
#include "qel_exec_history/ops_history/answer.hpp"
#include "qel_exec_history/ops_history/link.hpp"
#include "qel_exec_history/ops_history/runner.hpp"

namespace qel_exec_core::db {
class SharedDbHandle;
}

namespace qel_exec_history::ops_history {

struct SourceEnvironment {
  std::string tenant_id;
  Json extra;
};

using EnvironmentReader = std::function<boost::asio::awaitable<std::expected<SourceEnvironment, SourceError>>()>;

namespace source {

// The committed profile through the client database.
EnvironmentReader profile_environment(std::shared_ptr<qel_exec_core::db::SharedDbHandle> db);
std::expected<Answer, SourceError> parse_answer(const Json& answer);

}  // namespace source

class TechlogOpsSource final : public OpsSource {
 public:
  struct Parts {
    std::shared_ptr<ServerLink> link;  // the set-up's copy: own cache, 600 s limit, background mark
    EnvironmentReader environment;
    cluster_busy::ClusterBusy gate;
    std::shared_ptr<qel_exec_proto::Timer> timer;
    nanoseconds call_timeout = std::chrono::seconds(600);
    JobSettings job;
    std::optional<std::filesystem::path> default_index_path;
    qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone();
  };

  explicit TechlogOpsSource(Parts parts) : parts_(std::move(parts)) {}

  boost::asio::awaitable<std::expected<std::vector<InfobaseEntry>, SourceError>> environment() override;
  boost::asio::awaitable<JobResult> run_job(JobRequest request) override;
  boost::asio::awaitable<std::expected<Json, SourceError>> aggregate(std::int64_t from, std::int64_t to,
                                                                   std::vector<std::string> infobases) override;
  boost::asio::awaitable<std::optional<nanoseconds>> release() override;

  // Drops the aggregate calls' server process; its processor time.
  boost::asio::awaitable<std::optional<nanoseconds>> release_tool();

 private:
  std::shared_ptr<ServerLink> private_link();

  Parts parts_;
  // Held only while the handle is made, copied or taken out.
  std::mutex mutex_;
  std::shared_ptr<ServerLink> private_;
  nanoseconds dropped_tool_cpu_{0};
};

}  // namespace qel_exec_history::ops_history
