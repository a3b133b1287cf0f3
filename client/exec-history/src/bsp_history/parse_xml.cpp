// The export read as a stream of events by libxml2's pull reader, in one
// pass with no document tree, so only the records stay in memory. Nothing
// is loaded from outside, no entity is substituted, and a document type
// with an internal subset is refused before the reader starts, so no entity
// of a DTD is ever declared.
#include <libxml/xmlerror.h>
#include <libxml/xmlreader.h>

#include <fmt/format.h>

#include <memory>
#include <mutex>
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
// No entity loading, no network; deep nesting is walked without recursion.
constexpr int kReaderOptions = XML_PARSE_NONET | XML_PARSE_HUGE;

std::string_view text_of(const xmlChar* text) {
  return text == nullptr ? std::string_view{} : std::string_view(reinterpret_cast<const char*>(text));
}

std::string_view local_name(std::string_view qualified) {
  const auto colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

bool is_namespace_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// The first fatal fault the reader reports; warnings and namespace errors
// (an undeclared prefix) do not stop the reading.
struct Fault {
  int code = 0;
  std::string text;
};

void on_reader_error(void* slot, xmlErrorPtr error) {
  auto& fault = *static_cast<std::optional<Fault>*>(slot);
  if (fault || error == nullptr || error->level != XML_ERR_FATAL) return;
  std::string message = error->message == nullptr ? std::string("malformed XML") : std::string(error->message);
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  const std::string_view name = error->str1 == nullptr ? std::string_view{} : std::string_view(error->str1);
  switch (error->code) {
    case XML_ERR_ATTRIBUTE_REDEFINED: message = fmt::format("duplicate attribute {}", name); break;
    case XML_ERR_UNDECLARED_ENTITY: message = fmt::format("undefined entity &{};", name); break;
    case XML_ERR_INVALID_CHAR:
      if (message.starts_with("xmlParseCharRef")) message = fmt::format("bad character reference &#{};", error->int1);
      break;
    default: message = fmt::format("{} at line {}, column {}", message, error->line, error->int2);
  }
  fault = Fault{error->code, std::move(message)};
}

struct ReaderDeleter {
  void operator()(xmlTextReaderPtr reader) const { xmlFreeTextReader(reader); }
};
using Reader = std::unique_ptr<xmlTextReader, ReaderDeleter>;

struct OpenOperation {
  std::string name;
  std::optional<double> target_s;
  bool long_op = false;
};

// The element the reader stands on, as the steps below read it.
class Element {
 public:
  explicit Element(xmlTextReaderPtr reader) : reader_(reader) {}

  std::string_view qualified_name() const { return text_of(xmlTextReaderConstName(reader_)); }
  std::string_view namespace_uri() const { return text_of(xmlTextReaderConstNamespaceUri(reader_)); }
  bool has_namespace() const { return xmlTextReaderConstNamespaceUri(reader_) != nullptr; }
  bool in_apdex() const { return has_namespace() && namespace_uri() == kApdexNamespace; }

  // Its attributes in document order, by local name, references resolved;
  // read in one pass over the element.
  std::vector<std::pair<std::string, std::string>> attributes() const {
    std::vector<std::pair<std::string, std::string>> out;
    for (int more = xmlTextReaderMoveToFirstAttribute(reader_); more == 1; more = xmlTextReaderMoveToNextAttribute(reader_)) {
      const std::string_view name = text_of(xmlTextReaderConstName(reader_));
      if (is_namespace_declaration(name)) continue;
      out.emplace_back(local_name(name), text_of(xmlTextReaderConstValue(reader_)));
    }
    xmlTextReaderMoveToElement(reader_);
    return out;
  }

 private:
  xmlTextReaderPtr reader_;
};

// The attributes of one element; the first with a local name wins.
class Attributes {
 public:
  explicit Attributes(const Element& element) : items_(element.attributes()) {}
  std::optional<std::string> take(std::string_view wanted) {
    for (auto& [name, value] : items_) {
      if (name == wanted) return std::move(value);
    }
    return std::nullopt;
  }

 private:
  std::vector<std::pair<std::string, std::string>> items_;
};

Error missing(std::string_view element, std::string_view name) {
  return {Error::Kind::MissingAttribute, std::string(element), std::string(name), {}};
}
Error not_a_number(std::string_view element, std::string_view name, std::string value) {
  return {Error::Kind::NotANumber, std::string(element), std::string(name), std::move(value)};
}

std::expected<void, Error> open_operation(const Element& element, OpenOperation& open) {
  Attributes attributes(element);
  auto name = attributes.take("nameFull");
  if (!name) return std::unexpected(missing("KeyOperation", "nameFull"));
  open.name = std::move(*name);
  const auto target = attributes.take("targetValue");
  open.target_s.reset();
  if (target) {
    open.target_s = parse_number(*target);
    if (!open.target_s) return std::unexpected(not_a_number("KeyOperation", "targetValue", *target));
  }
  const auto flag = attributes.take("long");
  open.long_op = false;
  if (flag) {
    const auto value = parse_boolean(*flag);
    if (!value) return std::unexpected(Error{Error::Kind::NotABoolean, "KeyOperation", "long", *flag});
    open.long_op = *value;
  }
  return {};
}

std::expected<ExportMeasurement, Error> parse_measurement(const Element& element, const OpenOperation& open) {
  ExportMeasurement m{.operation = open.name, .target_s = open.target_s, .long_op = open.long_op};
  Attributes attributes(element);
  const auto value = attributes.take("value");
  if (!value) return std::unexpected(missing("measurement", "value"));
  const auto seconds = parse_number(*value);
  if (!seconds) return std::unexpected(not_a_number("measurement", "value", *value));
  m.value_s = *seconds;
  const auto t = attributes.take("tUtc");
  if (!t) return std::unexpected(missing("measurement", "tUtc"));
  const auto ticks = parse_integer(*t);
  if (!ticks) return std::unexpected(not_a_number("measurement", "tUtc", *t));
  // Plain 64-bit arithmetic, wrapping as the exporter's own would.
  m.time_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(*ticks) - static_cast<std::uint64_t>(kEpochOffsetMs));
  if (const auto weight = attributes.take("weight")) {
    const auto w = parse_number(*weight);
    if (!w) return std::unexpected(not_a_number("measurement", "weight", *weight));
    m.weight = *w;
  }
  if (auto user = attributes.take("userName")) m.user_name = std::move(*user);
  return m;
}

std::expected<void, Error> check_root(const Element& root) {
  const std::string_view name = root.qualified_name();
  std::string ns_text;
  if (root.has_namespace()) {
    ns_text = root.namespace_uri();
  } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    // The reader keeps an element with an undeclared prefix in no namespace.
    ns_text = "неизвестный префикс " + std::string(name.substr(0, colon));
  } else {
    ns_text = "нет пространства имён";
  }
  if (local_name(name) == "Performance" && root.in_apdex()) return {};
  return std::unexpected(Error{Error::Kind::UnsupportedVersion, std::string(local_name(name)), ns_text, {}});
}

class Walker {
 public:
  std::expected<void, Error> start(const Element& element) {
    if (!root_seen_) {
      root_seen_ = true;
      return check_root(element);
    }
    if (!element.in_apdex()) return {};
    const std::string_view local = local_name(element.qualified_name());
    if (local == "KeyOperation") return open_operation(element, open_);
    if (local != "measurement") return {};
    if (open_.name.empty()) return std::unexpected(Error::broken("замер вне ключевой операции"));
    auto m = parse_measurement(element, open_);
    if (!m) return std::unexpected(m.error());
    records_.push_back(std::move(*m));
    return {};
  }

  void end(const Element& element) {
    if (element.in_apdex() && local_name(element.qualified_name()) == "KeyOperation") open_ = {};
  }

  bool root_seen() const { return root_seen_; }
  std::vector<ExportMeasurement> take_records() { return std::move(records_); }

 private:
  bool root_seen_ = false;
  OpenOperation open_;
  std::vector<ExportMeasurement> records_;
};

// A fault of the reader: the input ended too early (inside markup, before
// the root, or with elements open), or the document is malformed. The
// reader reads ahead, so the text itself tells how far the document got.
Error classify(std::string_view text, const std::optional<Fault>& fault) {
  auto end = scan_end(text);
  if (end.ended_inside) return Error::truncated(std::move(*end.ended_inside));
  const bool at_end = !fault || fault->code == XML_ERR_DOCUMENT_END || fault->code == XML_ERR_DOCUMENT_EMPTY ||
                      fault->code == XML_ERR_TAG_NOT_FINISHED;
  if (at_end && !end.element_seen) return Error::truncated("нет корневого элемента");
  if (at_end && end.open_elements > 0) return Error::truncated("не закрыты элементы");
  return Error::broken(fault ? fault->text : std::string("malformed XML"));
}

void init_parser_once() {
  static std::once_flag once;
  std::call_once(once, [] { xmlInitParser(); });
}

}  // namespace

std::expected<std::vector<ExportMeasurement>, ExportParseError> parse_xml(std::string_view bytes) {
  if (const auto fault = check_utf8(bytes)) {
    return std::unexpected(fault->incomplete_at_end ? Error::truncated(fault->text()) : Error::broken(fault->text()));
  }
  std::string_view text = bytes;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  if (has_internal_subset(text)) return std::unexpected(Error::broken("a document type declaration is not accepted"));
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) {
    return std::unexpected(Error::truncated("нет корневого элемента"));
  }

  init_parser_once();
  // The reader takes the size as an int; a larger text is cut to that and
  // then reads as cut, which the size limit of the history never lets happen.
  const int size = static_cast<int>(std::min<std::size_t>(text.size(), INT32_MAX));
  Reader reader(xmlReaderForMemory(text.data(), size, nullptr, "UTF-8", kReaderOptions));
  if (!reader) return std::unexpected(Error::broken("the XML reader could not be made"));
  std::optional<Fault> fault;
  xmlTextReaderSetStructuredErrorHandler(reader.get(), on_reader_error, &fault);

  Walker walker;
  std::uint32_t depth = 0;
  int status = 0;
  while ((status = xmlTextReaderRead(reader.get())) == 1) {
    const Element element(reader.get());
    const int type = xmlTextReaderNodeType(reader.get());
    if (type == XML_READER_TYPE_ELEMENT) {
      if (auto step = walker.start(element); !step) return std::unexpected(step.error());
      if (xmlTextReaderIsEmptyElement(reader.get()) == 0) ++depth;
    } else if (type == XML_READER_TYPE_END_ELEMENT) {
      if (depth > 0) --depth;
      walker.end(element);
    }
  }
  if (status < 0 || fault) return std::unexpected(classify(text, fault));
  if (!walker.root_seen()) return std::unexpected(Error::truncated("нет корневого элемента"));
  if (depth != 0) return std::unexpected(Error::truncated("не закрыты элементы"));
  return walker.take_records();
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
