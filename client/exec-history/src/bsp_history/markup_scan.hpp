// Lexical checks of the XML text beside the streaming reader: whether a
// document type brings an internal subset (never accepted, so no entity of
// a DTD is ever declared), and, once the reader has failed, whether the
// input ended inside a markup construct (the exporter is still writing).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qel_exec_history::bsp_history::reader {

// Looks only at the prolog, before the first element.
bool has_internal_subset(std::string_view text);

// How the text ends, read from its markup alone.
struct MarkupEnd {
  std::optional<std::string> ended_inside;  // the construct the input ended in
  bool element_seen = false;
  std::size_t open_elements = 0;  // start tags not yet closed at the end
};

MarkupEnd scan_end(std::string_view text);

}  // namespace qel_exec_history::bsp_history::reader
