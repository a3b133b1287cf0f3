// What the crash-report client sends: reports and the breadcrumbs that travel
// with them.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_base/json.hpp"

namespace qel_observability::sentry_client {

// The report context that holds the fields of the log event a report came from.
inline constexpr std::string_view kLogFieldsContext = "log_fields";

struct Breadcrumb {
  std::string type = "default";  // "log" for breadcrumbs made from log events
  std::string category;
  std::string message;
  std::string level = "info";
  std::chrono::system_clock::time_point timestamp;
  qel_base::json::Value data = qel_base::json::Value::object();
};

// One frame of a stack trace, as the platform's backtrace printed it.
struct StackFrame {
  std::string function;          // empty: unknown
  std::string package;           // the program or library file; empty: unknown
  std::string instruction_addr;  // "0x..."; empty: unknown
};

// What ended the process, with its stack innermost frame first.
struct CrashException {
  std::string type;   // "SIGSEGV", "std::terminate"
  std::string value;
  std::vector<StackFrame> frames;
};

struct Report {
  std::string message;  // empty: none
  std::string logger;   // empty: none
  std::string level = "error";
  std::chrono::system_clock::time_point timestamp;
  std::map<std::string, std::string> tags;
  qel_base::json::Value extra = qel_base::json::Value::object();
  qel_base::json::Value contexts = qel_base::json::Value::object();
  std::vector<std::string> fingerprint;  // empty: the service groups by itself
  std::optional<std::string> server_name;
  std::vector<Breadcrumb> breadcrumbs;
  std::optional<CrashException> exception;
  // The reporting thread's stack, innermost frame first; empty: none.
  std::vector<StackFrame> stacktrace;
};

}  // namespace qel_observability::sentry_client
