// The server passport of the report header: the facts of the SQL Server
// that the DBMS tool server gives, the machine's facts, the server's name,
// the passport text and the DBMS settings advice.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_base/json.hpp"
#include "qel_exec_core/helpers.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/passport_facts.hpp"

namespace qel_exec_reports::reports::blocks::passport {

// The launcher of the passport's DBMS calls, kept by the report handler so
// that its running server outlives one report.
struct TimedLauncher {
  qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher launcher;
  std::chrono::nanoseconds timeout = std::chrono::seconds(15);
  // This machine's zone, in which the error log is first asked for.
  qel_exec_core::ZoneOffsetAt zone = qel_exec_core::machine_zone();
};

// The settings and the error log of [from, to) from "1c-db-mssql"; never
// fails: a missing part is logged and left out.
boost::asio::awaitable<PassportDbmsFacts> collect(const TimedLauncher& timed, const qel_base::json::Value& profile,
                                                  std::int64_t from, std::int64_t to);

// The report handler's passport source over its own launcher.
build::PassportSource make_handler(TimedLauncher timed);

// The error_log arguments: limit 1000, and from/to when both times can be
// written in the zone (this machine's without minutes).
qel_base::json::Value error_log_args(std::int64_t from, std::int64_t to, std::optional<std::int32_t> offset_minutes,
                                     const qel_exec_core::ZoneOffsetAt& machine_zone);
// The arguments of a second call in the zone the answer names, when it
// writes the period differently.
std::optional<qel_base::json::Value> dbms_zone_args(std::int64_t from, std::int64_t to, const qel_base::json::Value& first_args,
                                                    const qel_base::json::Value& answer,
                                                    const qel_exec_core::ZoneOffsetAt& machine_zone);
// "%Y-%m-%dT%H:%M:%S" at a fixed offset within ±1439 minutes.
std::optional<std::string> format_at_offset(std::int64_t unix_seconds, std::int32_t offset_minutes);

build::LocalFacts local_facts();
// The profile's os_hostname, the local host, then winrm_host, ssh_host and
// the host of cluster_address; none when nothing names a host.
std::optional<std::string> hosts(const std::optional<qel_base::json::Value>& profile, const build::LocalFacts& facts);
std::optional<std::string> platform(const std::optional<qel_base::json::Value>& profile);
std::string cpu_name(std::string_view model);
std::string sql_server_name(std::string_view version);
std::string join_present(const std::optional<std::string>& first, const std::optional<std::string>& second);
Passport text(const std::optional<qel_base::json::Value>& profile, const build::LocalFacts& facts, const PassportDbmsFacts& dbms);
std::vector<PassportWarning> dbms_advice(const std::optional<ServerSettings>& settings, const std::optional<ErrorLog>& error_log);

}  // namespace qel_exec_reports::reports::blocks::passport
