// A pull reader of one event's XML that reports start tags, empty-element
// tags, end tags and character data apart, and keeps the data as written:
// line ends are not normalised, and an entity XML does not define stays as
// its text. No document type is accepted.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_history::oslog::event_xml {

struct Attribute {
  std::string_view name;  // qualified, as written
  std::string value;      // references resolved
};

struct Token {
  enum class Kind { Start, Empty, End, Text, Done };
  Kind kind = Kind::Done;
  std::string_view name;  // Start, Empty, End: qualified, as written
  std::vector<Attribute> attributes;
  std::string text;  // Text: character data or a CDATA section, decoded; never empty
};

class Reader {
 public:
  // The text must be valid UTF-8.
  explicit Reader(std::string_view xml) : xml_(xml) {}

  // The next token; Done at the end of a well-formed document. The error
  // text describes the fault.
  std::expected<Token, std::string> next();

 private:
  std::expected<Token, std::string> tag();
  std::expected<Token, std::string> end_tag();
  std::expected<Token, std::string> text();
  std::expected<void, std::string> skip_past(std::string_view close, std::string_view what);
  std::string_view name();
  void skip_space();

  std::string_view xml_;
  std::size_t at_ = 0;
  std::vector<std::string_view> open_;
};

}  // namespace qel_exec_history::oslog::event_xml
