// The event XML read as a tree by pugixml; no document type is accepted and
// only the XML escapes and character references are resolved.
#include <pugixml.hpp>

#include <charconv>

#include "qel_base/rfc3339.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"

namespace qel_exec_history::oslog::windows_source {

namespace {

std::string_view local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

template <class T>
std::optional<T> unsigned_number(std::string_view text) {
  std::string_view s = qel_base::unicode::trim(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  T out{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::string text_of(const pugi::xml_node& element) {
  std::string out;
  for (const auto& child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
  }
  return out;
}

pugi::xml_attribute attribute(const pugi::xml_node& element, std::string_view name) {
  for (const auto& a : element.attributes()) {
    if (local(a.name()) == name) return a;
  }
  return {};
}

struct Collected {
  std::optional<std::string> provider, source_name, time, channel, record_id;
  std::optional<std::uint32_t> event_id;
  std::optional<std::uint8_t> level;
  std::vector<DataItem> data;
};

void take(const pugi::xml_node& e, Collected& c) {
  const std::string_view name = local(e.name());
  if (name == "Provider") {
    if (auto a = attribute(e, "Name")) c.provider = a.value();
    if (auto a = attribute(e, "EventSourceName")) c.source_name = a.value();
  } else if (name == "TimeCreated") {
    if (auto a = attribute(e, "SystemTime")) c.time = a.value();
  } else if (name == "Data") {
    // An empty element carries no value and gives no line.
    if (!e.first_child()) return;
    auto a = attribute(e, "Name");
    c.data.push_back({a ? std::optional<std::string>(a.value()) : std::nullopt, text_of(e)});
  } else if (name == "Level") {
    c.level = unsigned_number<std::uint8_t>(text_of(e));
  } else if (name == "Channel") {
    c.channel = std::string(qel_base::unicode::trim(text_of(e)));
  } else if (name == "EventID") {
    c.event_id = unsigned_number<std::uint32_t>(text_of(e));
  } else if (name == "EventRecordID") {
    c.record_id = std::string(qel_base::unicode::trim(text_of(e)));
  }
}

constexpr std::string_view kMicrosoftPrefix = "Microsoft-Windows-";

}  // namespace

std::string data_text(const std::vector<DataItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += items[i].name ? *items[i].name + "=" + items[i].value : items[i].value;
  }
  return out;
}

std::expected<OsEvent, std::string> parse_event(std::string_view xml, std::optional<std::string> message) {
  if (xml.find("<!DOCTYPE") != std::string_view::npos) return std::unexpected("bad xml: a document type is not accepted");
  pugi::xml_document doc;
  const auto result = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
  if (!result) return std::unexpected(std::string("bad xml: ") + result.description());
  Collected c;
  for (const auto& node : doc.select_nodes("//*")) take(node.node(), c);

  OsEvent event;
  if (!c.level) return std::unexpected("missing field: Level");
  if (*c.level < 1 || *c.level > 3) return std::unexpected("level " + std::to_string(*c.level) + " is not critical/error/warning");
  event.level = *c.level == 1 ? OsEventLevel::Critical : *c.level == 2 ? OsEventLevel::Error : OsEventLevel::Warning;
  if (c.source_name && !c.source_name->empty()) {
    event.source = *c.source_name;
  } else if (c.provider) {
    std::string_view p = *c.provider;
    if (p.starts_with(kMicrosoftPrefix)) p.remove_prefix(kMicrosoftPrefix.size());
    event.source = std::string(p);
  } else {
    return std::unexpected("missing field: Provider");
  }
  if (!c.time) return std::unexpected("missing field: TimeCreated");
  const auto instant = qel_base::rfc3339::parse(*c.time);
  if (!instant) return std::unexpected("bad xml: TimeCreated " + *c.time + ": " + instant.error());
  event.ts = instant->unix_seconds;
  if (!c.channel) return std::unexpected("missing field: Channel");
  if (!c.event_id) return std::unexpected("missing field: EventID");
  if (!c.record_id) return std::unexpected("missing field: EventRecordID");
  event.channel = std::move(*c.channel);
  event.code = c.event_id;
  event.record_id = std::move(*c.record_id);
  event.data = data_text(c.data);
  event.message = std::move(message);
  return event;
}

}  // namespace qel_exec_history::oslog::windows_source
