/*
 * Answers job status and cancel requests from the job manager alone. Both take the same path:
 * parse the id, purge finished jobs, take a snapshot of the record, and then either render it or
 * cancel by id.
 */
#include <fmt/format.h>

#include "long_op/job_json.hpp"
#include "server.hpp"

namespace qel_techlog_server::server {
namespace {

// The id is kept beside the record because cancelling goes back to the manager by id and leaves
// the snapshot unused.
struct FoundJob {
  qel_base::Uuid id;
  long_op::manager::JobRecord record;
};

// Purges first, so a job past its retention is reported as unknown.
std::expected<FoundJob, RpcError> find_job(ServerState& state, std::string_view method, const Value& params) {
  auto id = parse_job_id(method, params);
  if (!id) return std::unexpected(std::move(id.error()));
  state.jobs->purge_finished(state.jobs->now());
  auto record = state.jobs->snapshot(*id);
  if (!record) {
    return std::unexpected(jsonrpc::job_not_found(
        fmt::format("{}: job_id `{}` не зарегистрирован или истёк.", method, id->to_string())));
  }
  return FoundJob{*id, std::move(*record)};
}

}  // namespace

std::expected<qel_base::Uuid, RpcError> parse_job_id(std::string_view method, const Value& params) {
  // A missing id and one that is not a string share this reply; a string that is no UUID gets its
  // own below, with the text quoted.
  if (!params.is_object() || !params.contains("job_id") || !params["job_id"].is_string()) {
    return std::unexpected(jsonrpc::invalid_args(fmt::format("{}: параметр `job_id` обязателен (string UUID).", method)));
  }
  const auto& text = params["job_id"].get_ref<const std::string&>();
  auto id = qel_base::Uuid::parse(text);
  if (!id) {
    return std::unexpected(jsonrpc::invalid_args(fmt::format("{}: `job_id` не парсится как UUID (`{}`).", method, text)));
  }
  return *id;
}

std::expected<Value, RpcError> job_status(ServerState& state, const Value& params) {
  auto job = find_job(state, "qel/job_status", params);
  if (!job) return std::unexpected(std::move(job.error()));
  return long_op::job_object(job->record);
}

std::expected<Value, RpcError> job_cancel(ServerState& state, const Value& params) {
  auto job = find_job(state, "qel/job_cancel", params);
  if (!job) return std::unexpected(std::move(job.error()));
  // The value is the manager's own answer to the cancel, so a known job that was not cancelled
  // yields a normal reply and not an error.
  return Value{{"cancelled", state.jobs->cancel(job->id)}};
}

}  // namespace qel_techlog_server::server
