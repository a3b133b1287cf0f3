// The checks of a technological-log directory of the 1C server, by the
// server's operating system, and the choice of a disk for a proposed one.
// Pure functions of text and JSON: nothing here touches a file or a store.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_base/json.hpp"

namespace qel_executor::commands::techlog_dir {

using qel_base::json::Value;

// A refused directory: the code (`invalid_path` for the first two levels)
// and the Russian text shown to the user.
struct DirRejection {
  std::string code;
  std::string message;
  friend bool operator==(const DirRejection&, const DirRejection&) = default;
};

template <class T>
using DirChecked = std::expected<T, DirRejection>;

enum class ServerOsKind { Unset, Windows, Linux, Other };

// From `extra.server_os`: trimmed and compared ignoring ASCII case.
ServerOsKind server_os_kind(const Value& extra);

struct UncParts {
  std::string server;
  std::string share;
  std::string remainder;
  friend bool operator==(const UncParts&, const UncParts&) = default;
};

// Two backslashes or two slashes (the same character twice), then server,
// share and the rest; none without that prefix.
std::optional<UncParts> parse_unc(std::string_view text);
// A drive followed only by separators, or a UNC share followed only by them.
bool is_root_dir(std::string_view text);

// Trimmed, without control characters or the characters that cannot stand
// in an XML attribute unescaped, at most 1024 characters.
DirChecked<std::string> normalize_dir_text(std::string_view text);
// The last component must not be `conf`; the text comes back whole.
DirChecked<std::string> reject_conf_dir(std::string_view absolute);
// Absolute, not a root, not `conf`, by the server's system.
DirChecked<std::string> check_absolute_for_server(std::string_view normalized, const Value& extra);

// The full check of a directory that goes into logcfg.xml: the two levels
// above, then only a local disk and names Windows can create on a Windows
// server, no `..` step on a Linux one. The refusal is the message alone.
std::expected<std::string, std::string> check_techlog_dir(std::string_view text, const Value& extra);

// The disks of a `system_metrics` answer: the first one fit for a log
// directory, and the best of the others against it. Both give the entry
// as it came, or none.
std::optional<Value> first_usable_disk(std::string_view system_drive, const Value& disks);
std::optional<Value> best_disk(std::string_view system_drive, const Value& first, const Value& disks);

}  // namespace qel_executor::commands::techlog_dir
