// The export document read as a tree by pugixml, walked in document order.
// The document type declaration is refused outright and attribute values
// are resolved here, so no entity of a DTD is ever expanded.
#include <pugixml.hpp>

#include <fmt/format.h>

#include <vector>

#include "bsp_history/markup_scan.hpp"
#include "bsp_history/utf8_check.hpp"
#include "bsp_history/xml_values.hpp"
#include "qel_exec_history/bsp_history/reader.hpp"

namespace qel_exec_history::bsp_history::reader {

namespace {

using Error = ExportParseError;

constexpr std::string_view kBom = "\xEF\xBB\xBF";
// Milliseconds from 0001-01-01 to 1970-01-01, proleptic Gregorian.
constexpr std::int64_t kEpochOffsetMs = 62'135'596'800'000;

std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

std::string_view prefix_of(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? std::string_view{} : qualified.substr(0, colon);
}

// Namespace declarations in scope, innermost last.
class Scopes {
 public:
  struct Resolved {
    bool known = true;
    std::string uri;  // empty: no namespace
  };

  void enter(const pugi::xml_node& element, std::size_t depth) {
    for (const auto& a : element.attributes()) {
      const std::string_view name = a.name();
      if (name == "xmlns" || name.starts_with("xmlns:")) {
        auto uri = unescape(a.value());
        decls_.push_back({std::string(name == "xmlns" ? "" : name.substr(6)), uri ? *uri : a.value(), depth});
      }
    }
  }
  void leave(std::size_t depth) {
    while (!decls_.empty() && decls_.back().depth >= depth) decls_.pop_back();
  }
  Resolved resolve(std::string_view prefix) const {
    for (auto it = decls_.rbegin(); it != decls_.rend(); ++it) {
      if (it->prefix == prefix) return {true, it->uri};
    }
    if (prefix == "xml") return {true, "http://www.w3.org/XML/1998/namespace"};
    return {prefix.empty(), {}};
  }

 private:
  struct Decl {
    std::string prefix;
    std::string uri;
    std::size_t depth;
  };
  std::vector<Decl> decls_;
};

struct OpenOperation {
  std::string name;
  std::optional<double> target_s;
  bool long_op = false;
};

// The attribute with this local name, resolved; none when absent.
std::expected<std::optional<std::string>, Error> attribute(const pugi::xml_node& element, std::string_view wanted) {
  std::vector<std::string_view> seen;
  for (const auto& a : element.attributes()) {
    const std::string_view name = a.name();
    for (auto earlier : seen) {
      if (earlier == name) return std::unexpected(Error::broken(fmt::format("duplicate attribute {}", name)));
    }
    seen.push_back(name);
    if (local_name(name) != wanted) continue;
    auto value = unescape(a.value());
    if (!value) return std::unexpected(Error::broken(value.error()));
    return std::optional<std::string>(std::move(*value));
  }
  return std::optional<std::string>{};
}

Error missing(std::string_view element, std::string_view name) {
  return {Error::Kind::MissingAttribute, std::string(element), std::string(name), {}};
}
Error not_a_number(std::string_view element, std::string_view name, std::string value) {
  return {Error::Kind::NotANumber, std::string(element), std::string(name), std::move(value)};
}

std::expected<void, Error> open_operation(const pugi::xml_node& element, OpenOperation& open) {
  auto name = attribute(element, "nameFull");
  if (!name) return std::unexpected(name.error());
  if (!*name) return std::unexpected(missing("KeyOperation", "nameFull"));
  open.name = std::move(**name);
  auto target = attribute(element, "targetValue");
  if (!target) return std::unexpected(target.error());
  open.target_s.reset();
  if (*target) {
    open.target_s = parse_number(**target);
    if (!open.target_s) return std::unexpected(not_a_number("KeyOperation", "targetValue", **target));
  }
  auto flag = attribute(element, "long");
  if (!flag) return std::unexpected(flag.error());
  open.long_op = false;
  if (*flag) {
    const auto value = parse_boolean(**flag);
    if (!value) return std::unexpected(Error{Error::Kind::NotABoolean, "KeyOperation", "long", **flag});
    open.long_op = *value;
  }
  return {};
}

std::expected<ExportMeasurement, Error> parse_measurement(const pugi::xml_node& element, const OpenOperation& open) {
  ExportMeasurement m{.operation = open.name, .target_s = open.target_s, .long_op = open.long_op};
  auto value = attribute(element, "value");
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::unexpected(missing("measurement", "value"));
  const auto seconds = parse_number(**value);
  if (!seconds) return std::unexpected(not_a_number("measurement", "value", **value));
  m.value_s = *seconds;
  auto t = attribute(element, "tUtc");
  if (!t) return std::unexpected(t.error());
  if (!*t) return std::unexpected(missing("measurement", "tUtc"));
  const auto ticks = parse_integer(**t);
  if (!ticks) return std::unexpected(not_a_number("measurement", "tUtc", **t));
  // Plain 64-bit arithmetic, wrapping as the exporter's own would.
  m.time_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(*ticks) - static_cast<std::uint64_t>(kEpochOffsetMs));
  auto weight = attribute(element, "weight");
  if (!weight) return std::unexpected(weight.error());
  if (*weight) {
    const auto w = parse_number(**weight);
    if (!w) return std::unexpected(not_a_number("measurement", "weight", **weight));
    m.weight = *w;
  }
  auto user = attribute(element, "userName");
  if (!user) return std::unexpected(Error::broken("значение userName не разбирается"));
  if (*user) m.user_name = std::move(**user);
  return m;
}

std::expected<void, Error> check_root(const pugi::xml_node& root, const Scopes& scopes) {
  const std::string_view name = root.name();
  const auto ns = scopes.resolve(prefix_of(name));
  std::string ns_text;
  if (!ns.known) {
    ns_text = "неизвестный префикс " + std::string(prefix_of(name));
  } else if (ns.uri.empty()) {
    ns_text = "нет пространства имён";
  } else {
    ns_text = ns.uri;
  }
  if (local_name(name) == "Performance" && ns.known && ns.uri == kApdexNamespace) return {};
  return std::unexpected(Error{Error::Kind::UnsupportedVersion, std::string(local_name(name)), ns_text, {}});
}

class Walker {
 public:
  std::expected<std::vector<ExportMeasurement>, Error> walk(const pugi::xml_document& doc) {
    // Iterative pre-order so that deep nesting cannot exhaust the stack.
    pugi::xml_node node = doc.first_child();
    std::size_t depth = 0;
    while (node) {
      if (node.type() == pugi::node_element) {
        ++depth;
        scopes_.enter(node, depth);
        if (auto step = element_step(node); !step) return std::unexpected(step.error());
        if (node.first_child()) {
          node = node.first_child();
          continue;
        }
      }
      // Leave this node and every ancestor that has no next sibling.
      while (node) {
        if (node.type() == pugi::node_element) {
          end_step(node);
          scopes_.leave(depth);
          --depth;
        }
        if (node.next_sibling()) {
          node = node.next_sibling();
          break;
        }
        node = node.parent();
        if (node == doc) node = pugi::xml_node{};
      }
    }
    if (!root_seen_) return std::unexpected(Error::truncated("нет корневого элемента"));
    return std::move(records_);
  }

 private:
  bool in_apdex(const pugi::xml_node& element) const {
    const auto ns = scopes_.resolve(prefix_of(element.name()));
    return ns.known && ns.uri == kApdexNamespace;
  }

  std::expected<void, Error> element_step(const pugi::xml_node& element) {
    if (!root_seen_) {
      root_seen_ = true;
      return check_root(element, scopes_);
    }
    if (!in_apdex(element)) return {};
    const std::string_view local = local_name(element.name());
    if (local == "KeyOperation") return open_operation(element, open_);
    if (local != "measurement") return {};
    if (open_.name.empty()) return std::unexpected(Error::broken("замер вне ключевой операции"));
    auto m = parse_measurement(element, open_);
    if (!m) return std::unexpected(m.error());
    records_.push_back(std::move(*m));
    return {};
  }

  void end_step(const pugi::xml_node& element) {
    if (in_apdex(element) && local_name(element.name()) == "KeyOperation") open_ = {};
  }

  Scopes scopes_;
  bool root_seen_ = false;
  OpenOperation open_;
  std::vector<ExportMeasurement> records_;
};

// Whether nothing but white space follows the last markup: a document cut
// off between two elements rather than inside one.
bool ends_after_markup(std::string_view text) {
  const auto last = text.find_last_not_of(" \t\r\n");
  return last == std::string_view::npos || text[last] == '>';
}

}  // namespace

std::expected<std::vector<ExportMeasurement>, ExportParseError> parse_xml(std::string_view bytes) {
  if (const auto fault = check_utf8(bytes)) {
    return std::unexpected(fault->incomplete_at_end ? Error::truncated(fault->text()) : Error::broken(fault->text()));
  }
  std::string_view text = bytes;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  const MarkupScan scan = scan_markup(text);
  if (scan.ended_inside) return std::unexpected(Error::truncated(*scan.ended_inside));
  if (scan.has_doctype) return std::unexpected(Error::broken("a document type declaration is not accepted"));

  pugi::xml_document doc;
  const auto result = doc.load_buffer(text.data(), text.size(), pugi::parse_minimal, pugi::encoding_utf8);
  if (result.status == pugi::status_no_document_element) {
    return std::unexpected(Error::truncated("нет корневого элемента"));
  }
  if (!result) {
    const bool at_end = static_cast<std::size_t>(result.offset) + 1 >= text.size();
    if (result.status == pugi::status_end_element_mismatch && at_end && ends_after_markup(text)) {
      return std::unexpected(Error::truncated("не закрыты элементы"));
    }
    return std::unexpected(Error::broken(fmt::format("{} at offset {}", result.description(), result.offset)));
  }
  return Walker{}.walk(doc);
}

std::string to_string(const ExportParseError& error) {
  switch (error.kind) {
    case Error::Kind::UnsupportedVersion:
      return "версия формата не поддерживается: корень " + error.element + " в пространстве имён " + error.attribute;
    case Error::Kind::BrokenXml:
      return "сломанный XML: " + error.text;
    case Error::Kind::Truncated:
      return "файл выгрузки оборван — возможно, БСП ещё пишет его: " + error.text;
    case Error::Kind::MissingAttribute:
      return "у элемента " + error.element + " нет атрибута " + error.attribute;
    case Error::Kind::NotANumber:
      return "атрибут " + error.attribute + " элемента " + error.element + " не число: " + error.text;
    case Error::Kind::NotABoolean:
      return "атрибут " + error.attribute + " элемента " + error.element + " не true и не false: " + error.text;
  }
  return {};
}

}  // namespace qel_exec_history::bsp_history::reader
