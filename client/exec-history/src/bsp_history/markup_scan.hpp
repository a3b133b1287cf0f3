// A lexical pass over the XML text that the tree parser cannot give: whether
// the input ends inside a markup construct (the exporter is still writing)
// and whether a document type declaration is present (never accepted).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history::bsp_history::reader {

struct MarkupScan {
  std::optional<std::string> ended_inside;  // the construct the input ended in
  bool has_doctype = false;
};

MarkupScan scan_markup(std::string_view text);

}  // namespace qel_exec_history::bsp_history::reader
