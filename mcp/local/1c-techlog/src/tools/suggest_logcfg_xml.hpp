// The text of a logcfg.xml file: its `log` section with one `event` block per
// event kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/suggest_logcfg_args.hpp"

namespace qel_techlog_server::tools::suggest_logcfg {

struct LogcfgEvent {
  std::string name;
  std::optional<std::uint64_t> min_duration_us;
  std::optional<std::string_view> process;
};

// The five XML special characters as entities; every other byte unchanged.
std::string xml_escape(std::string_view text);

// "--" may not occur inside an XML comment.
std::string comment_safe(std::string_view text);

std::string write_logcfg(const LogcfgRequest& request, const std::vector<LogcfgEvent>& events);

}  // namespace qel_techlog_server::tools::suggest_logcfg
