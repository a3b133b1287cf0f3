// A search judged on the text the service sees: the stored text chooses the
// candidates, the text as the service reads it (see SnippetMasker::shown)
// decides which are hits and how well they match, so neither a hit nor its
// score tells the service anything of a real value.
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
};

// The candidates whose shown title or body holds one of `words` (lower
// case), scored by BM25 over their shown texts among `pages` pages, lowest
// first, at most `limit`; snippets cut from the shown body.
std::vector<WikiSearchHit> rank(const std::vector<Candidate>& candidates, const std::vector<std::string>& words,
                                std::int64_t pages, std::size_t limit, const SnippetMasker& masker);

}  // namespace qel_exec_wiki::wiki::masked_search
