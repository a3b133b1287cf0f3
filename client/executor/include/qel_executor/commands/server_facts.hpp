// The daily snapshot of the watched server as the metrics store's meta key
// `server_facts` holds it, and the SQL Server settings it carries, derived
// from the answer of the `server_settings` tool of 1c-db-mssql.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_executor::commands::server_facts {

struct DbmsSettings {
  std::optional<std::int64_t> max_server_memory_mb;
  std::optional<std::int64_t> maxdop;
  std::optional<std::int64_t> cost_threshold;
  std::optional<std::int64_t> optimize_for_ad_hoc;  // 0 off, 1 on
  std::optional<std::int64_t> tempdb_data_files;
  std::optional<std::string> version;
  std::optional<std::string> edition;
  friend bool operator==(const DbmsSettings&, const DbmsSettings&) = default;
};

struct ServerFacts {
  std::optional<std::string> cpu;
  std::uint64_t cores = 0;
  std::uint64_t memory_bytes = 0;
  std::map<std::string, std::uint64_t> volumes;  // bytes per volume name
  std::optional<std::string> platform;
  std::optional<DbmsSettings> dbms;
  friend bool operator==(const ServerFacts&, const ServerFacts&) = default;
};

// One row of the SQL Server configuration.
struct Setting {
  std::string name;
  std::optional<std::int64_t> value_in_use;
};

// The answer of the `server_settings` tool.
struct ServerSettings {
  std::vector<Setting> settings;
  std::int64_t tempdb_data_file_count = 0;
  std::int64_t cpu_count = 0;
  std::int64_t physical_memory_kb = 0;
  std::optional<std::string> edition;
  std::optional<std::string> product_version;
};

// Compact, the keys in the records' order, missing values as null.
std::string to_text(const ServerFacts& facts);
std::expected<ServerFacts, qel_base::records::Error> from_text(std::string_view text);

std::expected<ServerSettings, qel_base::records::Error> read_server_settings(const qel_base::json::Value& answer);
// The four options by their exact names, the tempdb file count, version and edition.
DbmsSettings derive_dbms_settings(const ServerSettings& answer);

}  // namespace qel_executor::commands::server_facts
