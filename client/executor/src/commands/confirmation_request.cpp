// The JSON form of a confirmation request and the log form of an outcome.
#include <fmt/format.h>

#include "qel_executor/commands/confirmation.hpp"

namespace qel_executor::commands::confirmation {
namespace {

// A text in double quotes with its quotes and back slashes escaped.
std::string in_quotes(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

qel_base::json::OrderedValue to_json(const ConfirmationRequest& request) {
  qel_base::json::OrderedValue out = qel_base::json::OrderedValue::object();
  out["request_id"] = request.request_id.to_string();
  out["mcp_id"] = request.mcp_id;
  out["tool_name"] = request.tool_name;
  if (request.title) out["title"] = *request.title;
  out["human_summary"] = request.human_summary;
  if (request.techlog_dir) out["techlog_dir"] = *request.techlog_dir;
  if (request.techlog_dir_error) out["techlog_dir_error"] = *request.techlog_dir_error;
  out["side_effects"] = request.side_effects;
  if (request.arguments) out["arguments"] = qel_base::json::OrderedValue::parse(qel_base::json::write_compact(*request.arguments));
  return out;
}

std::string debug_text(const ConfirmationOutcome& outcome) {
  struct Visitor {
    std::string operator()(const TechlogDirectory& d) const { return fmt::format("TechlogDirectory({})", in_quotes(d.path)); }
    std::string operator()(const Confirmed& c) const { return fmt::format("Confirmed({})", in_quotes(c.timestamp)); }
    std::string operator()(const Declined&) const { return "Declined"; }
    std::string operator()(const TimedOut&) const { return "TimedOut"; }
  };
  return std::visit(Visitor{}, outcome);
}

}  // namespace qel_executor::commands::confirmation
