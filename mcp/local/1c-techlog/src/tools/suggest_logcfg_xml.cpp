/*
 * Builds the configuration text line by line from the request and the chosen event blocks. The
 * request supplies what is shared, namely the location, the history and the custom filters, while
 * each event supplies its name and its own conditions. Event names, filters and the location are
 * escaped as they are written.
 */
#include "tools/suggest_logcfg_xml.hpp"

#include <iterator>

#include <fmt/format.h>

#include "qel_base/xml_text.hpp"

namespace qel_techlog_server::tools::suggest_logcfg {
namespace {

constexpr std::string_view kNamespace = "http://v8.1c.ru/v8/tech-log";
// The angle brackets are part of the text, so it goes through the same escaping as a real path and
// appears in the file as `&lt;` and `&gt;`.
constexpr std::string_view kLocationPlaceholder = "<ЗАМЕНИТЕ_НА_ВАШ_ПУТЬ>";

}  // namespace

std::string xml_escape(std::string_view text) { return qel_base::xml_text::escape(text); }

std::string comment_safe(std::string_view text) {
  std::string out;
  for (std::size_t start = 0;;) {
    const auto found = text.find("--", start);
    out += text.substr(start, found == std::string_view::npos ? std::string_view::npos : found - start);
    if (found == std::string_view::npos) return out;
    out += "- -";
    start = found + 2;
  }
}

std::string write_logcfg(const LogcfgRequest& request, const std::vector<LogcfgEvent>& events) {
  std::string text;
  // This is only a size estimate to save reallocations, 896 bytes for three events; the string
  // still grows when filters or long names need more.
  text.reserve(512 + 128 * events.size());
  auto out = std::back_inserter(text);
  fmt::format_to(out, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
  fmt::format_to(out, "<!-- Сгенерировано MCP `1c-techlog` `suggest_logcfg`: scenario={}, platform_version={} -->\n",
                 comment_safe(request.scenario), comment_safe(request.platform_version));
  fmt::format_to(out, "<config xmlns=\"{}\">\n", kNamespace);
  fmt::format_to(out, "    <log location=\"{}\" history=\"{}\">\n",
                 xml_escape(request.log_location ? std::string_view(*request.log_location) : kLocationPlaceholder),
                 request.history_hours);
  for (const auto& event : events) {
    fmt::format_to(out, "        <event>\n");
    fmt::format_to(out, "            <eq property=\"name\" value=\"{}\"/>\n", xml_escape(event.name));
    // The condition is greater or equal, so an event lasting exactly the threshold is logged too.
    // Without a threshold no duration line is written.
    if (event.min_duration_us) {
      fmt::format_to(out, "            <ge property=\"duration\" value=\"{}\"/>\n", *event.min_duration_us);
    }
    if (event.process) fmt::format_to(out, "            <eq property=\"process\" value=\"{}\"/>\n", *event.process);
    // The filters are repeated inside every event block, so they narrow each event kind alike. The
    // map is sorted by name, which keeps the output the same for the same filters.
    for (const auto& [name, value] : request.custom_filters) {
      fmt::format_to(out, "            <eq property=\"{}\" value=\"{}\"/>\n", xml_escape(name), xml_escape(value));
    }
    fmt::format_to(out, "        </event>\n");
  }
  fmt::format_to(out, "        <property name=\"all\"/>\n");
  fmt::format_to(out, "    </log>\n");
  fmt::format_to(out, "</config>\n");
  return text;
}

}  // namespace qel_techlog_server::tools::suggest_logcfg
