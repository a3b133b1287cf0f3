// A metrics store of its own in a temporary folder on a fake clock, and the
// qel-metrics server over it, called as the launcher calls it.
#pragma once

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "metrics_mcp/documents.hpp"
#include "qel_exec_core/json_schema.hpp"
#include "qel_exec_proto/testing/run_to_end.hpp"
#include "qel_executor/metrics_mcp/mod.hpp"
#include "qel_metrics_store/moments.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_metrics_store/write.hpp"
#include "qel_platform/testing/fake_clock.hpp"
#include "qel_platform/testing/temp_dir.hpp"

namespace qel_executor::metrics_mcp::testing {

namespace ms = qel_metrics_store;
using Json = nlohmann::json;

// 2026-01-05T12:00:00Z, a Monday.
inline constexpr std::int64_t kNow = 1767614400;

// Unwraps a result or throws its error text as std::runtime_error, so a setup step that fails ends
// the test there instead of leaving it to run on a half-filled store.
template <class R>
auto must(R result) {
  if (!result) throw std::runtime_error(ms::to_string(result.error()));
  // With a void value_type this return is discarded and the function's type is deduced as void, so
  // the same helper serves writes that yield nothing.
  if constexpr (!std::is_void_v<typename R::value_type>) return std::move(*result);
}

class MetricsRig {
 public:
  // The default is an offset of zero seconds, while std::nullopt hands the store a config with no
  // offset set.
  explicit MetricsRig(std::optional<std::int32_t> offset = std::int32_t{0}) {
    // Set before the store opens, so anything that reads the clock during opening already sees
    // kNow.
    clock->set_unix_seconds(kNow);
    ms::StoreConfig config;
    config.utc_offset_s = offset;
    holder = must(collector::update::StoreHolder::open(dir.path() / "metrics.sqlite", config, clock));
    // store() goes on using the store taken here, even if the holder is later made to hold
    // another.
    shared = holder->look().store;
    // The server gets the same holder and clock as the rig, so a test that moves the clock moves
    // it for the server too.
    server = make_server({holder, clock, {}});
  }

  ms::MetricsStore& store() { return shared->store; }

  std::int64_t series(const std::string& name, const std::string& unit, const std::string& source) {
    return must(ms::ensure_series(store(), name, unit, source));
  }
  void buckets(ms::Layer layer, const std::vector<ms::SeriesBucket>& rows) { must(ms::write_buckets(store(), layer, rows)); }
  void moments(const std::vector<ms::Moment>& rows) { must(ms::moments::write_moments(store(), rows)); }

  // Runs the tool's coroutine to its end on io and returns a failure as a value, for tests that
  // expect an error; answer() throws on one instead.
  std::expected<Json, qel_exec_core::mcp_host::McpError> call(const std::string& tool, Json arguments) {
    return qel_exec_proto::testing::run_to_end(io, server->call_tool(tool, std::move(arguments)));
  }
  Json answer(const std::string& tool, Json arguments) {
    auto result = call(tool, std::move(arguments));
    if (!result) throw std::runtime_error("the call failed: " + result.error().text());
    return *result;
  }
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    return qel_exec_proto::testing::run_to_end(io, std::move(task));
  }

  // Declared first and so destroyed last: the folder outlives the members that hold the open
  // store.
  qel_platform::testing::TempDir dir;
  std::shared_ptr<qel_platform::testing::FakeClock> clock = std::make_shared<qel_platform::testing::FakeClock>();
  std::shared_ptr<collector::update::StoreHolder> holder;
  std::shared_ptr<collector::update::SharedStore> shared;
  std::shared_ptr<qel_exec_core::tool_invoke::McpAdapter> server;
  boost::asio::io_context io;
};

// The errors of the instance against the schema, as JSON pointers and keywords.
inline std::vector<std::string> schema_errors(const Json& schema, const Json& instance) {
  auto validator = qel_exec_core::json_schema::Validator::compile(schema);
  // Reported as an entry of its own, so a broken schema can't pass for an instance without errors.
  if (!validator) return {"the schema does not compile: " + validator.error().message};
  std::vector<std::string> out;
  // A "type" error at /rows/0 becomes "/rows/0 type"; at the root the pointer is empty, which
  // leaves " type".
  for (const auto& error : validator->validate(instance)) out.push_back(error.instance_pointer() + " " + error.keyword);
  return out;
}

}  // namespace qel_executor::metrics_mcp::testing
