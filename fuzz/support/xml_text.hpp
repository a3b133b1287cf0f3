// Text written into XML by the targets that write a document back for the
// reader they fuzz.
#pragma once

#include <string>
#include <string_view>

#include "qel_base/xml_text.hpp"

namespace qel_fuzz {

// The text as the product escapes it; with `line_ends`, tab, line feed and
// carriage return as character references too, which an attribute value
// needs to keep them as they were.
inline std::string xml_escaped(std::string_view text, bool line_ends = false) {
  const std::string escaped = qel_base::xml_text::escape(text);
  if (!line_ends) return escaped;
  std::string out;
  for (const char c : escaped) {
    switch (c) {
      case '\t': out += "&#9;"; break;
      case '\n': out += "&#10;"; break;
      case '\r': out += "&#13;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace qel_fuzz
