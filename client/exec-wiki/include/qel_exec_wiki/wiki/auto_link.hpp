// The page ids a body points to: its [[id]] wikilinks and the 1C entities
// that the built-in ontology recognises in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qel_exec_wiki::wiki::auto_link {

struct ExtractedLink {
  std::string to_id;
  std::uint64_t offset = 0;  // byte offset of the mention's first byte
  friend bool operator==(const ExtractedLink&, const ExtractedLink&) = default;
};

// Ordered by offset, each target once (its first mention). Never fails.
std::vector<ExtractedLink> extract_links(std::string_view body);

}  // namespace qel_exec_wiki::wiki::auto_link
