// The settings an infobase-bound server is started with, derived from the
// profile for one infobase: a detector of change, so that a cached process
// started with older settings is replaced before the next call.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "qel_base/json.hpp"
#include "qel_exec_launcher/local_mcp_launcher/launcher.hpp"

namespace qel_desktop::bridge::launch_settings {

using Json = qel_base::json::Value;
using qel_exec_launcher::local_mcp_launcher::launcher::LocalMcpLauncher;

// The 19-member document for the infobase (chosen without regard to ASCII
// letter case); absent sources are null.
Json mcp_launch_config(std::string_view tenant_id, const Json& extra, std::string_view infobase_id);

// Same type, numbers of the same kind and value, byte-equal strings, arrays
// in order, objects with the same keys: 1433 and 1433.0 differ.
bool json_equal(const Json& a, const Json& b);

// Byte-exact ASCII letter-case-insensitive comparison.
bool ascii_iequal(std::string_view a, std::string_view b);

// The last document seen per (server id, infobase id).
class RememberedSettings {
 public:
  // Stores the document; when an older one differs, evicts the server's
  // process in the scoped launcher first. True when it evicted.
  bool remember(const LocalMcpLauncher& scoped, const std::string& mcp_id, const std::string& infobase_id,
                Json document);
  // Forgets every entry of the infobase.
  void forget_infobase(const std::string& infobase_id);
  std::size_t size() const;

 private:
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::string>, Json> documents_;
};

}  // namespace qel_desktop::bridge::launch_settings
