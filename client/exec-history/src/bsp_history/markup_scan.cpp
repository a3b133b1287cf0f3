/*
 * Scans XML text as bare markup to learn whether its document type has an internal subset and in
 * what state the text ends. Both scans go from one '<' to the next and jump over comments, CDATA
 * sections and processing instructions whole, so markup characters inside those are not taken for
 * tags. They are no validity check: end tags are counted, but their names are not compared with
 * the start tags.
 */
#include "bsp_history/markup_scan.hpp"

#include <array>
#include <cstddef>

namespace qel_exec_history::bsp_history::reader {

namespace {

struct Construct {
  std::string_view open;
  std::string_view close;
  std::string_view name;
};

// Longest openers first so that "<!--" is not taken for "<!".
constexpr std::array kDelimited = {
    Construct{"<![CDATA[", "]]>", "a CDATA section"},
    Construct{"<!--", "-->", "a comment"},
    Construct{"<?", "?>", "a processing instruction"},
};

constexpr std::string_view kDoctype = "<!DOCTYPE";

// Index past the '>' that closes a tag or declaration opened at `from`,
// skipping quoted values and, for a document type, its internal subset.
std::optional<std::size_t> close_of_tag(std::string_view text, std::size_t from) {
  // Holds the very character that opened the value, so an apostrophe inside double quotes does not
  // end it, and a '>' inside quotes does not end the tag.
  char quote = 0;
  int brackets = 0;
  for (std::size_t i = from; i < text.size(); ++i) {
    const char c = text[i];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']' && brackets > 0) {
      --brackets;
    } else if (c == '>' && brackets == 0) {
      return i + 1;
    }
  }
  return std::nullopt;
}

std::string ended_in(std::string_view name) { return "input ended inside " + std::string(name); }

}  // namespace

bool has_internal_subset(std::string_view text) {
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const Construct* delimited = nullptr;
    for (const auto& c : kDelimited) {
      if (rest.starts_with(c.open)) delimited = &c;
    }
    if (delimited != nullptr) {
      // The search starts behind the opener, so the opener's own characters cannot serve as the
      // close, as they would in "<!-->".
      const auto end = text.find(delimited->close, i + delimited->open.size());
      if (end == std::string_view::npos) return false;
      i = end + delimited->close.size();
      continue;
    }
    if (!rest.starts_with(kDoctype)) return false;  // the first element: the prolog is over
    // Up to its closing '>' or the '[' of an internal subset, quotes skipped.
    char quote = 0;
    for (const char c : rest.substr(kDoctype.size())) {
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        return true;
      } else if (c == '>') {
        return false;
      }
    }
    // The text ended inside the declaration before any '[' was seen, so there is no subset to
    // report.
    return false;
  }
  return false;
}

MarkupEnd scan_end(std::string_view text) {
  MarkupEnd out;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const Construct* delimited = nullptr;
    for (const auto& c : kDelimited) {
      // The input may stop within the opener itself: a rest of "<!-" is taken as a comment that
      // was cut. More than two characters are asked for because "<!" alone could begin a comment,
      // a CDATA section or a document type.
      if (rest.starts_with(c.open) || (c.open.starts_with(rest) && rest.size() > 2)) {
        delimited = &c;
        break;
      }
    }
    if (delimited != nullptr) {
      // An opener that was cut short has no close to look for.
      const auto end = rest.size() < delimited->open.size()
                           ? std::string_view::npos
                           : text.find(delimited->close, i + delimited->open.size());
      if (end == std::string_view::npos) {
        out.ended_inside = ended_in(delimited->name);
        return out;
      }
      i = end + delimited->close.size();
      continue;
    }
    const bool doctype = rest.starts_with(kDoctype) || (rest.size() > 2 && kDoctype.starts_with(rest));
    // No result means the text ran out before the closing '>', perhaps inside a quoted value or an
    // open bracket.
    const auto end = close_of_tag(text, i + 1);
    if (!end) {
      out.ended_inside = ended_in(doctype ? "a document type declaration"
                                          : (rest.starts_with("<!") ? "a markup declaration" : "a tag"));
      return out;
    }
    if (rest.starts_with("</")) {
      // A surplus end tag is ignored, as the unsigned count would otherwise wrap below zero.
      if (out.open_elements > 0) --out.open_elements;
    } else if (!rest.starts_with("<!")) {
      out.element_seen = true;
      // end points past the '>', so two back is the character before it. A '/' there marks an
      // empty element, which leaves nothing open.
      if (text[*end - 2] != '/') ++out.open_elements;
    }
    i = *end;
  }
  return out;
}

}  // namespace qel_exec_history::bsp_history::reader
