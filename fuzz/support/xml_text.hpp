// Text written into XML by the targets that write a document back for the
// reader they fuzz.
#pragma once

#include <string>
#include <string_view>

namespace qel_fuzz {

// The five characters XML reserves as their named references; with
// `line_ends`, tab, line feed and carriage return as character references
// too, which an attribute value needs to keep them as they were.
inline std::string xml_escaped(std::string_view text, bool line_ends = false) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '\t': out += line_ends ? "&#9;" : "\t"; break;
      case '\n': out += line_ends ? "&#10;" : "\n"; break;
      case '\r': out += line_ends ? "&#13;" : "\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace qel_fuzz
