// The event XML read as a stream of tags and character data, by the rules
// of the events the system renders: the last of each field wins, wherever
// it stands, and a data item keeps its text exactly as written.
#include <charconv>

#include "bsp_history/utf8_check.hpp"
#include "oslog/event_xml.hpp"
#include "qel_base/rfc3339.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"

namespace qel_exec_history::oslog::windows_source {

namespace {

using event_xml::Token;

// Drops a namespace prefix, so "e:Level" and "Level" are the same name to the code below.
std::string_view local(std::string_view name) {
  const auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The whole trimmed text must be one number that fits T: "300" as a std::uint8_t, "-5" and "4x"
// all give none. One leading '+' is removed first because std::from_chars does not accept it.
template <class T>
std::optional<T> unsigned_number(std::string_view text) {
  std::string_view s = qel_base::unicode::trim(text);
  if (s.starts_with('+')) s.remove_prefix(1);
  T out{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return out;
}

// Returns the first match, or null when there is none. The pointer leads into the tag, so it must
// not outlive the token.
const std::string* attribute(const Token& tag, std::string_view name) {
  for (const auto& a : tag.attributes) {
    if (local(a.name) == name) return &a.value;
  }
  return nullptr;
}

// The optionals tell a field that never came from one that came empty; parse_as reports the former
// as missing.
struct Collected {
  std::optional<std::string> provider, source_name, time, channel, record_id;
  std::optional<std::uint32_t> event_id;
  std::optional<std::uint8_t> level;
  std::vector<DataItem> data;
};

// What every start or empty-element tag gives, from its attributes.
void take_attributes(const Token& tag, Collected& c) {
  const std::string_view name = local(tag.name);
  if (name == "Provider") {
    // An absent attribute leaves the value an earlier tag gave, so the last one wins per
    // attribute, not per element.
    if (const auto* a = attribute(tag, "Name")) c.provider = *a;
    if (const auto* a = attribute(tag, "EventSourceName")) c.source_name = *a;
  } else if (name == "TimeCreated") {
    if (const auto* a = attribute(tag, "SystemTime")) c.time = *a;
  }
}

// Holds the character data since the latest start or end tag, and files it when an end tag names a
// known field. Nesting is not tracked: in <Data Name="n">a<b>c</b>d</Data> the start of b drops
// both "a" and the pending name, its end drops "c", and the item becomes a nameless "d".
class Collector {
 public:
  void start(const Token& tag) {
    take_attributes(tag, c_);
    pending_name_.reset();
    if (local(tag.name) == "Data") {
      if (const auto* a = attribute(tag, "Name")) pending_name_ = *a;
    }
    text_.clear();
  }

  void end(const Token& tag) {
    const std::string_view name = local(tag.name);
    if (name == "Data") {
      c_.data.push_back({std::move(pending_name_), text_});
      // A moved-from optional still holds a value; without the reset, an enclosing Data that ends
      // next would get an empty name instead of none.
      pending_name_.reset();
    } else if (name == "Level") {
      // Text that is no number in range clears the field, and parse_as then reports it as missing.
      c_.level = unsigned_number<std::uint8_t>(text_);
    } else if (name == "Channel") {
      c_.channel = std::string(qel_base::unicode::trim(text_));
    } else if (name == "EventID") {
      c_.event_id = unsigned_number<std::uint32_t>(text_);
    } else if (name == "EventRecordID") {
      c_.record_id = std::string(qel_base::unicode::trim(text_));
    }
    text_.clear();
  }

  // An empty element gives its attributes and nothing else: <Data Name="n"/> adds no item, and
  // <Level/> does not clear a level already read. The text buffer stays, so characters on both
  // sides of the tag join up.
  void empty(const Token& tag) { take_attributes(tag, c_); }
  void text(const Token& token) { text_ += token.text; }
  Collected& collected() { return c_; }

 private:
  Collected c_;
  std::optional<std::string> pending_name_;
  std::string text_;
};

std::expected<Collected, std::string> collect(std::string_view xml) {
  // The whole input is checked before the reader starts, so an encoding fault is reported ahead of
  // any fault in the markup.
  if (const auto fault = bsp_history::reader::check_utf8(xml)) {
    return std::unexpected("bad xml: cannot decode input using UTF-8: " + fault->text());
  }
  event_xml::Reader reader(xml);
  Collector collector;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::unexpected("bad xml: " + token.error());
    switch (token->kind) {
      case Token::Kind::Start: collector.start(*token); break;
      case Token::Kind::Empty: collector.empty(*token); break;
      case Token::Kind::End: collector.end(*token); break;
      case Token::Kind::Text: collector.text(*token); break;
      // collected() returns a reference, so without the move the whole collection would be copied.
      case Token::Kind::Done: return std::move(collector.collected());
    }
  }
}

constexpr std::string_view kMicrosoftPrefix = "Microsoft-Windows-";

}  // namespace

// Puts one item after another, split by newlines: an item named "a" with value "1" and then a
// nameless "2" become "a=1\n2".
std::string data_text(const std::vector<DataItem>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += '\n';
    out += items[i].name ? *items[i].name + "=" + items[i].value : items[i].value;
  }
  return out;
}

namespace {

// Both forms: the checks run in the order of their faults; a journal entry
// has no event code, and its unit, boot and process come as the data items
// named UNIT, _BOOT_ID and _PID.
std::expected<OsEvent, std::string> parse_as(std::string_view xml, std::optional<std::string> message, bool journal) {
  auto collected = collect(xml);
  if (!collected) return std::unexpected(std::move(collected.error()));
  Collected& c = *collected;
  OsEvent event;
  if (!c.level) return std::unexpected("missing field: Level");
  // Information lines are asked for only where the dictionary may explain
  // them (the journal's publishers, PostgreSQL on Windows).
  if (*c.level < 1 || *c.level > 4) return std::unexpected("level " + std::to_string(*c.level) + " is not critical/error/warning");
  constexpr OsEventLevel kLevels[] = {OsEventLevel::Critical, OsEventLevel::Error, OsEventLevel::Warning, OsEventLevel::Info};
  // The range check above keeps this index within 0 to 3; level 2, for example, picks Error.
  event.level = kLevels[*c.level - 1];
  // A non-empty EventSourceName wins over the provider's name and is taken as written; the prefix
  // is cut from the provider's name alone.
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
  // Microseconds since the epoch, with the finer part cut off: 1 s and 500,000,900 ns give
  // 1,500,000.
  event.usec = instant->unix_seconds * 1'000'000 + instant->nanosecond / 1000;
  if (!c.channel) return std::unexpected("missing field: Channel");
  if (!journal && !c.event_id) return std::unexpected("missing field: EventID");
  if (!c.record_id) return std::unexpected("missing field: EventRecordID");
  event.record_id = std::move(*c.record_id);
  event.message = std::move(message);
  event.channel = std::move(*c.channel);
  event.journal = journal;
  if (journal) {
    // These items move into their own fields and leave the list, so the data text built below does
    // not repeat them. A nameless item matches none of the names and stays.
    std::erase_if(c.data, [&](DataItem& item) {
      std::optional<std::string>* field = item.name == "UNIT" ? &event.unit
                                          : item.name == "_BOOT_ID" ? &event.boot
                                          : item.name == "_PID"     ? &event.process
                                                                    : nullptr;
      if (field != nullptr) *field = std::move(item.value);
      return field != nullptr;
    });
  } else {
    event.code = c.event_id;
  }
  event.data = data_text(c.data);
  return event;
}

}  // namespace

// An EventID is required here, and items named UNIT, _BOOT_ID or _PID stay ordinary data.
std::expected<OsEvent, std::string> parse_event(std::string_view xml, std::optional<std::string> message) {
  return parse_as(xml, std::move(message), false);
}

// An EventID may be absent, and one that is present is not carried into the event.
std::expected<OsEvent, std::string> parse_journal_event(std::string_view xml, std::optional<std::string> message) {
  return parse_as(xml, std::move(message), true);
}

}  // namespace qel_exec_history::oslog::windows_source
