/*
 * Collects the ids a page body links to, from [[id]] marks and from ontology entities found in the
 * text. Both sources go into one list, which is sorted by position and then reduced to the first
 * mention of each id.
 */
#include "qel_exec_wiki/wiki/auto_link.hpp"

#include <algorithm>
#include <unordered_set>

#include "qel_exec_core/anonymizer/regex_pack_builtin.hpp"
#include "qel_exec_core/ontology.hpp"

namespace qel_exec_wiki::wiki::auto_link {
namespace {

// An id starts and ends with a letter, digit or underscore, and hyphens may stand only inside:
// [[a-b]] and [[a]] match, [[a-]] and [[-a]] do not.
const qel_exec_core::anonymizer::regex_pack::BuiltinRegex WIKILINK(
    R"(\[\[([A-Za-z0-9_](?:[A-Za-z0-9_\-]*[A-Za-z0-9_])?)\]\])", "WIKILINK regex must compile");

void append_wikilinks(std::string_view body, std::vector<ExtractedLink>& out) {
  // A body that is not UTF-8 has no usable wikilinks; the search refuses it.
  auto matches = WIKILINK.get().captures_all(body);
  if (!matches) return;
  for (const auto& match : *matches) {
    const auto id = match.get(1);
    if (id) out.push_back({std::string(id->in(body)), match.whole().start});
  }
}

}  // namespace

std::vector<ExtractedLink> extract_links(std::string_view body) {
  std::vector<ExtractedLink> found;
  append_wikilinks(body, found);
  for (auto& entity : qel_exec_core::ontology::extract_entities(qel_exec_core::ontology::BUILTIN_ONTOLOGY, body)) {
    found.push_back({std::move(entity.canonical_name), entity.offset});
  }
  // The sort is stable, so at equal offsets a wikilink stays ahead of an entity, having been added
  // first.
  std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.offset < b.offset; });
  std::vector<ExtractedLink> kept;
  std::unordered_set<std::string> seen;
  for (auto& link : found) {
    // insert reports whether the id is new. With "x" at offsets 3 and 9, only the one at 3 is
    // kept.
    if (seen.insert(link.to_id).second) kept.push_back(std::move(link));
  }
  return kept;
}

}  // namespace qel_exec_wiki::wiki::auto_link
