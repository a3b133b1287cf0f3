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

MarkupScan scan_markup(std::string_view text) {
  MarkupScan scan;
  std::size_t i = 0;
  while ((i = text.find('<', i)) != std::string_view::npos) {
    const std::string_view rest = text.substr(i);
    const Construct* delimited = nullptr;
    for (const auto& c : kDelimited) {
      if (rest.starts_with(c.open) || (c.open.starts_with(rest) && rest.size() > 2)) {
        delimited = &c;
        break;
      }
    }
    if (delimited != nullptr) {
      if (rest.size() < delimited->open.size()) {
        scan.ended_inside = ended_in(delimited->name);
        return scan;
      }
      const auto end = text.find(delimited->close, i + delimited->open.size());
      if (end == std::string_view::npos) {
        scan.ended_inside = ended_in(delimited->name);
        return scan;
      }
      i = end + delimited->close.size();
      continue;
    }
    const bool doctype = rest.starts_with(kDoctype) || (rest.size() > 2 && kDoctype.starts_with(rest));
    if (doctype) scan.has_doctype = true;
    const auto end = close_of_tag(text, i + 1);
    if (!end) {
      scan.ended_inside = ended_in(doctype ? "a document type declaration"
                                           : (rest.starts_with("<!") ? "a markup declaration" : "a tag"));
      return scan;
    }
    i = *end;
  }
  return scan;
}

}  // namespace qel_exec_history::bsp_history::reader
