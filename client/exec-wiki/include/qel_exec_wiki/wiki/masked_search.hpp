// A search judged on the text the service sees: the text as the service
// reads it (see SnippetMasker::shown) decides which candidates are hits,
// how well they match and, on a tie, the page id their order, so that
// neither a hit, its score nor its place tells the service anything of a
// real value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_wiki/wiki/masked_snippet.hpp"
#include "qel_exec_wiki/wiki/records.hpp"

namespace qel_exec_wiki::wiki::masked_search {

struct Candidate {
  std::string id;
  std::string title;
  std::string body;
  PageSpans restored_spans;
  bool as_shown = false;  // the texts are already as the service sees them
};

// The candidates whose shown title or body holds one of `words` (lower
// case), scored by BM25 over their shown texts among `pages` pages, lowest
// first and ties by id, at most `limit`; snippets cut from the shown body.
std::vector<WikiSearchHit> rank(const std::vector<Candidate>& candidates, const std::vector<std::string>& words,
                                std::int64_t pages, std::size_t limit, const SnippetMasker& masker);

}  // namespace qel_exec_wiki::wiki::masked_search
