// What the SQL Server tool server tells the passport: its settings and its
// error log of the report period, each decoded strictly or left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_base/records.hpp"

namespace qel_exec_reports::reports::blocks::passport {

struct Setting {
  std::string name;
  // Empty when the answer gives no value, so an unknown value stays distinct from a real 0.
  std::optional<std::int64_t> value_in_use;
  friend bool operator==(const Setting&, const Setting&) = default;
};

// The three numbers are required when decoding, so their 0 defaults remain only in a record built
// directly in code.
struct ServerSettings {
  std::vector<Setting> settings;
  std::int64_t tempdb_data_file_count = 0;
  std::int64_t cpu_count = 0;
  std::int64_t physical_memory_kb = 0;
  std::optional<std::string> product_version;
  std::optional<std::string> edition;
  friend bool operator==(const ServerSettings&, const ServerSettings&) = default;
};

// Entries stay raw JSON, so one of an unexpected shape does not fail the whole log; whoever reads
// them must check each one.
struct ErrorLog {
  std::vector<qel_base::json::Value> entries;  // as received
  bool truncated = false;
  std::optional<std::string> warning;
  friend bool operator==(const ErrorLog&, const ErrorLog&) = default;
};

// The two parts are independent: either can be empty while the other still serves the passport and
// its advice.
struct PassportDbmsFacts {
  std::optional<ServerSettings> server_settings;
  std::optional<ErrorLog> error_log;
  friend bool operator==(const PassportDbmsFacts&, const PassportDbmsFacts&) = default;
};

// Found through the tag's type argument, so it must stay in the namespace of Setting.
constexpr auto qel_record(qel_base::records::Tag<Setting>) {
  using namespace qel_base::records;
  return struct_record<Setting>("Setting", required("name", &Setting::name), optional("value_in_use", &Setting::value_in_use));
}

constexpr auto qel_record(qel_base::records::Tag<ServerSettings>) {
  using namespace qel_base::records;
  // An answer without cpu_count fails to decode as a whole, while one without edition only leaves
  // that field empty.
  return struct_record<ServerSettings>(
      "ServerSettings", required("settings", &ServerSettings::settings),
      required("tempdb_data_file_count", &ServerSettings::tempdb_data_file_count),
      required("cpu_count", &ServerSettings::cpu_count), required("physical_memory_kb", &ServerSettings::physical_memory_kb),
      optional("product_version", &ServerSettings::product_version), optional("edition", &ServerSettings::edition));
}

constexpr auto qel_record(qel_base::records::Tag<ErrorLog>) {
  using namespace qel_base::records;
  // Requiring truncated keeps an answer that omits it from passing as a complete log.
  return struct_record<ErrorLog>("ErrorLog", required("entries", &ErrorLog::entries), required("truncated", &ErrorLog::truncated),
                                 optional("warning", &ErrorLog::warning));
}

}  // namespace qel_exec_reports::reports::blocks::passport
