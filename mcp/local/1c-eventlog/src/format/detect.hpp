// Which storage format an event-log directory holds. Run afresh on every use:
// the 1C server may switch formats or add event files at any time.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jsonrpc.hpp"

namespace qel_eventlog_server::format {

struct EventlogFormat {
  struct Text {
    std::string dictionary;                // <dir>/1Cv8.lgf
    std::vector<std::string> event_files;  // *.lgp in byte order of the names
  };
  struct Sqlite {
    std::string database;  // <dir>/1Cv8.lgd
  };
  std::variant<Text, Sqlite> value;
};

struct EventlogDirError {
  enum class Kind { NotFound, NotADirectory, NoLogFiles, ReadDir };
  Kind kind = Kind::NotFound;
  std::string path;      // as given by the caller
  std::string os_error;  // ReadDir only

  // English text, shown by the health check.
  std::string text() const;
};

std::expected<EventlogFormat, EventlogDirError> detect_format(std::string_view directory);

// The error of a tool call on an unusable directory (Russian text).
jsonrpc::RpcError dir_error_to_rpc(const EventlogDirError& error);

}  // namespace qel_eventlog_server::format
