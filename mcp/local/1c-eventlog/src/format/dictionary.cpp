#include "format/dictionary.hpp"

namespace qel_eventlog_server::format {

qel_base::json::Value dictionary_sizes(const EventlogDictionary& d) {
  return {{"users", d.users.size()},     {"computers", d.computers.size()},
          {"applications", d.applications.size()}, {"events", d.events.size()},
          {"metadata", d.metadata.size()}, {"worker_servers", d.worker_servers.size()},
          {"ports", d.ports.size()},     {"sync_ports", d.sync_ports.size()}};
}

}  // namespace qel_eventlog_server::format
