// One event of the operating system's log as its XML text: the pull reader
// and the event built from what it reports. Never a crash; a document the
// reader reads to its end, written out again from its tokens, reads to the
// same tokens; and the event built from either text is the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "oslog/event_xml.hpp"
#include "qel_base/unicode.hpp"
#include "qel_exec_history/oslog/windows_source.hpp"
#include "support/xml_text.hpp"

namespace event_xml = qel_exec_history::oslog::event_xml;
namespace windows_source = qel_exec_history::oslog::windows_source;
using event_xml::Token;

namespace {

// The tokens as comparable texts, neighbouring character data joined: the
// writer below cannot tell a CDATA section from the text beside it.
std::optional<std::vector<std::string>> tokens_of(std::string_view xml, std::vector<Token>* kept) {
  event_xml::Reader reader(xml);
  std::vector<std::string> out;
  for (;;) {
    auto token = reader.next();
    if (!token) return std::nullopt;
    if (token->kind == Token::Kind::Done) return out;
    if (token->kind == Token::Kind::Text) {
      if (!out.empty() && out.back().starts_with("T")) {
        out.back() += token->text;
      } else {
        out.push_back("T" + token->text);
      }
    } else {
      std::string text = std::to_string(static_cast<int>(token->kind)) + std::string(token->name);
      for (const auto& attribute : token->attributes) {
        text += " " + std::string(attribute.name) + "=" + std::to_string(attribute.value.size()) + ":" + attribute.value;
      }
      out.push_back(std::move(text));
    }
    if (kept != nullptr) kept->push_back(std::move(*token));
  }
}

std::string written(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& token : tokens) {
    switch (token.kind) {
      case Token::Kind::Start:
      case Token::Kind::Empty:
        out += "<" + std::string(token.name);
        for (const auto& attribute : token.attributes) {
          out += " " + std::string(attribute.name) + "=\"" + qel_fuzz::xml_escaped(attribute.value) + "\"";
        }
        out += token.kind == Token::Kind::Empty ? "/>" : ">";
        break;
      case Token::Kind::End: out += "</" + std::string(token.name) + ">"; break;
      case Token::Kind::Text: out += qel_fuzz::xml_escaped(token.text); break;
      case Token::Kind::Done: break;
    }
  }
  return out;
}

std::string described(const std::expected<qel_exec_history::oslog::OsEvent, std::string>& event) {
  if (!event) return "refused";
  return event->channel + "|" + event->source + "|" + event->data + "|" + event->record_id + "|" +
         event->unit.value_or("-") + "|" + std::to_string(event->code.value_or(0)) + "|" + std::to_string(event->ts) +
         "|" + std::to_string(static_cast<int>(event->level));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view xml(reinterpret_cast<const char*>(data), size);
  const auto event = windows_source::parse_event(xml, std::nullopt);
  if (!qel_base::unicode::is_valid_utf8(xml)) {
    if (event) __builtin_trap();
    return 0;
  }
  std::vector<Token> tokens;
  const auto read = tokens_of(xml, &tokens);
  if (!read) return 0;
  const std::string again = written(tokens);
  if (tokens_of(again, nullptr) != read) __builtin_trap();
  if (described(windows_source::parse_event(again, std::nullopt)) != described(event)) __builtin_trap();
  return 0;
}
