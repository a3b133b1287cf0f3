// What a successful initialize stores.
#pragma once

#include <string>

#include "main_workload.hpp"

namespace qel_techlog_server::server {

struct ServerConfig {
  std::string techlog_dir;    // exactly as received
  std::string index_db_path;  // exactly as received
  main::Workload workload = main::Workload::Conversation;
};

}  // namespace qel_techlog_server::server
