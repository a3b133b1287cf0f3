#include "qel_exec_wiki/wiki/masked_snippet.hpp"

#include "qel_exec_core/db/wiki_sync.hpp"

namespace qel_exec_wiki::wiki {

namespace anonymizer = qel_exec_core::anonymizer;

std::expected<SnippetMasker, WikiRepoError> SnippetMasker::load(sqlite3* connection) {
  auto pairs = qel_exec_core::db::wiki_sync::mapping_snapshot(connection);
  if (!pairs) return std::unexpected(std::move(pairs.error()));
  if (!*pairs) return std::unexpected(WikiRepoError::validation("pseudonym mapping too large to mask a preview"));
  // The remask of a tool's answer finds values of three characters and more.
  constexpr std::size_t kShortest = 3;
  return SnippetMasker(anonymizer::remasker::build(**pairs, {}, kShortest));
}

std::string SnippetMasker::snippet(std::string_view body) const {
  if (!remasker_) return wiki::snippet(body);
  return wiki::snippet(anonymizer::remasker::replace(*remasker_, body));
}

}  // namespace qel_exec_wiki::wiki
