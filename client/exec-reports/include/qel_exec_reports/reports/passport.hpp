// The server passport of the report header: the machine's facts, the
// server's name and the passport text.
#pragma once

#include <optional>
#include <string>

#include "qel_base/json.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/document.hpp"

namespace qel_exec_reports::reports::blocks::passport {

build::LocalFacts local_facts();
// The profile's os_hostname, the local host, then winrm_host, ssh_host and
// the host of cluster_address; none when nothing names a host.
std::optional<std::string> hosts(const std::optional<qel_base::json::Value>& profile, const build::LocalFacts& facts);
Passport text(const std::optional<qel_base::json::Value>& profile, const build::LocalFacts& facts,
              const std::optional<std::string>& server, const std::optional<qel_base::json::Value>& settings);

}  // namespace qel_exec_reports::reports::blocks::passport
