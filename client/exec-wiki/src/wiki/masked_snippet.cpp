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
  auto remasker = anonymizer::remasker::build(**pairs, {}, kShortest);
  return SnippetMasker(std::move(remasker), std::move(**pairs));
}

std::vector<std::string> SnippetMasker::values_named(std::string_view text) const {
  std::vector<std::string> values;
  for (const auto& pair : pairs_) {
    if (!pair.pseudonym.empty() && text.find(pair.pseudonym) != std::string_view::npos) values.push_back(pair.real_value);
  }
  return values;
}

std::string SnippetMasker::masked(std::string_view text) const {
  if (!remasker_) return std::string(text);
  return anonymizer::remasker::replace(*remasker_, text);
}

std::string SnippetMasker::snippet(std::string_view body) const { return wiki::snippet(masked(body)); }

}  // namespace qel_exec_wiki::wiki
