/*
 * Splits one XML text into tokens, one per call of next(), which looks at the characters at at_
 * and hands over to tag(), end_tag() or text(). Each of these moves at_ past what it consumed, so
 * the next call resumes there. tag() pushes opened names on open_, end_tag() pops them, and next()
 * reports Done only once the stack is empty. Names are views into the input, which must outlive
 * the reader and its tokens. An error does not rewind at_, so reading ends there.
 */
#include "oslog/event_xml.hpp"

#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "xml_references.hpp"

namespace qel_exec_history::oslog::event_xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Quotes and '<' end a name too, so malformed markup yields a short or empty name that the callers
// reject.
bool ends_name(char c) { return is_space(c) || c == '/' || c == '>' || c == '=' || c == '<' || c == '"' || c == '\''; }

// Appends `raw` with its references resolved: the predefined entities and
// character references; any other entity stays as written.
std::expected<void, std::string> append_resolved(std::string& out, std::string_view raw) {
  std::size_t i = 0;
  while (i < raw.size()) {
    const auto amp = raw.find('&', i);
    // Without an '&', amp is npos and the count is huge; substr clamps it to the end, so the whole
    // remainder is copied.
    out.append(raw.substr(i, amp - i));
    if (amp == std::string_view::npos) break;
    const auto semicolon = raw.find(';', amp);
    if (semicolon == std::string_view::npos) {
      out.append(raw.substr(amp));
      break;
    }
    const std::string_view body = raw.substr(amp + 1, semicolon - amp - 1);
    // For "&#65;" the body is "#65" and "65" is passed on. A bad number fails the whole text,
    // unlike an unknown entity, which is kept.
    if (body.starts_with('#')) {
      const auto c = xml_references::character_reference(body.substr(1));
      if (!c) return std::unexpected(std::string("bad character reference"));
      qel_base::unicode::append_utf8(out, *c);
    } else if (const auto c = xml_references::predefined_entity(body)) {
      out += *c;
    } else {
      out.append(raw.substr(amp, semicolon - amp + 1));
    }
    i = semicolon + 1;
  }
  return {};
}

}  // namespace

void Reader::skip_space() {
  while (at_ < xml_.size() && is_space(xml_[at_])) ++at_;
}

std::string_view Reader::name() {
  const std::size_t from = at_;
  while (at_ < xml_.size() && !ends_name(xml_[at_])) ++at_;
  return xml_.substr(from, at_ - from);
}

std::expected<void, std::string> Reader::skip_past(std::string_view close, std::string_view what) {
  const auto end = xml_.find(close, at_);
  if (end == std::string_view::npos) return std::unexpected(fmt::format("unterminated {}", what));
  at_ = end + close.size();
  return {};
}

std::expected<Token, std::string> Reader::next() {
  // Loops because comments, processing instructions and empty CDATA sections yield no token.
  for (;;) {
    if (at_ >= xml_.size()) {
      if (!open_.empty()) return std::unexpected(fmt::format("element {} is not closed", open_.back()));
      return Token{};
    }
    const std::string_view rest = xml_.substr(at_);
    // The specific "<!" forms below must be tested before the bare "<!", which rejects whatever is
    // left.
    if (!rest.starts_with('<')) return text();
    if (rest.starts_with("<?")) {
      if (auto skipped = skip_past("?>", "processing instruction"); !skipped) return std::unexpected(skipped.error());
    } else if (rest.starts_with("<!--")) {
      // Steps over the opener first; otherwise the "-->" inside "<!-->" would count as the close.
      at_ += 4;
      if (auto skipped = skip_past("-->", "comment"); !skipped) return std::unexpected(skipped.error());
    } else if (rest.starts_with("<![CDATA[")) {
      at_ += 9;
      const auto end = xml_.find("]]>", at_);
      if (end == std::string_view::npos) return std::unexpected(std::string("unterminated CDATA section"));
      // Copied without resolving references, so "&amp;" stays five characters here. A section is a
      // token of its own: "a<![CDATA[b]]>c" gives three Text tokens, which a caller wanting the
      // full data must join.
      Token token{.kind = Token::Kind::Text, .text = std::string(xml_.substr(at_, end - at_))};
      at_ = end + 3;
      // An empty section holds no character data, and a text token is never empty.
      if (token.text.empty()) continue;
      return token;
    } else if (rest.starts_with("<!DOCTYPE")) {
      return std::unexpected(std::string("a document type is not accepted"));
    } else if (rest.starts_with("<!")) {
      return std::unexpected(fmt::format("unexpected markup at offset {}", at_));
    } else if (rest.starts_with("</")) {
      return end_tag();
    } else {
      return tag();
    }
  }
}

std::expected<Token, std::string> Reader::tag() {
  const std::size_t from = at_++;
  Token token{.kind = Token::Kind::Start, .name = name()};
  if (token.name.empty()) return std::unexpected(fmt::format("bad start tag at offset {}", from));
  for (;;) {
    const std::size_t before = at_;
    skip_space();
    if (at_ >= xml_.size()) return std::unexpected(fmt::format("unterminated tag {}", token.name));
    if (xml_.substr(at_).starts_with("/>")) {
      at_ += 2;
      // An empty element is not pushed on open_, as no end tag will come to pop it.
      token.kind = Token::Kind::Empty;
      return token;
    }
    if (xml_[at_] == '>') {
      ++at_;
      open_.push_back(token.name);
      return token;
    }
    // at_ has moved only if there was space before the attribute, so a="1"b="2" is refused at b.
    const std::string_view attribute = at_ > before ? name() : std::string_view{};
    if (attribute.empty()) return std::unexpected(fmt::format("bad attribute in tag {}", token.name));
    skip_space();
    if (at_ >= xml_.size() || xml_[at_] != '=') return std::unexpected(fmt::format("attribute {} has no value", attribute));
    ++at_;
    skip_space();
    // At the end of the input the '\0' stands in for a quote and fails the check below.
    const char quote = at_ < xml_.size() ? xml_[at_] : '\0';
    if (quote != '"' && quote != '\'') return std::unexpected(fmt::format("attribute {} is not quoted", attribute));
    const auto close = xml_.find(quote, at_ + 1);
    if (close == std::string_view::npos) return std::unexpected(fmt::format("unterminated value of {}", attribute));
    const std::string_view raw = xml_.substr(at_ + 1, close - at_ - 1);
    // Checked before references are resolved, so "&lt;" in a value is still allowed.
    if (raw.find('<') != std::string_view::npos) return std::unexpected(fmt::format("'<' in the value of {}", attribute));
    for (const auto& earlier : token.attributes) {
      if (earlier.name == attribute) return std::unexpected(fmt::format("duplicate attribute {}", attribute));
    }
    Attribute a{.name = attribute};
    if (auto resolved = append_resolved(a.value, raw); !resolved) return std::unexpected(resolved.error());
    token.attributes.push_back(std::move(a));
    at_ = close + 1;
  }
}

std::expected<Token, std::string> Reader::end_tag() {
  at_ += 2;
  Token token{.kind = Token::Kind::End, .name = name()};
  skip_space();
  if (at_ >= xml_.size() || xml_[at_] != '>') return std::unexpected(fmt::format("unterminated end tag {}", token.name));
  ++at_;
  // An empty name, as in "</>", fails here too, because tag() never pushes one.
  if (open_.empty() || open_.back() != token.name) {
    return std::unexpected(fmt::format("end tag {} does not match {}", token.name, open_.empty() ? "any open element" : open_.back()));
  }
  open_.pop_back();
  return token;
}

std::expected<Token, std::string> Reader::text() {
  const auto end = xml_.find('<', at_);
  // next() calls this only at a character other than '<', so raw holds at least one character;
  // with no further '<' it runs to the end of the input.
  const std::string_view raw = xml_.substr(at_, end == std::string_view::npos ? std::string_view::npos : end - at_);
  at_ += raw.size();
  Token token{.kind = Token::Kind::Text};
  if (auto resolved = append_resolved(token.text, raw); !resolved) return std::unexpected(resolved.error());
  return token;
}

}  // namespace qel_exec_history::oslog::event_xml
