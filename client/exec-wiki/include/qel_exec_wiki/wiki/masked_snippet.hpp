// Previews of page text cut from that text masked with the whole pseudonym
// mapping: a real value cut in the middle is no longer the value, so no later
// remask of the answer would find what is left of it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_wiki/wiki/records.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki {

class SnippetMasker {
 public:
  // The mapping as it stands; an error when it cannot be read or is above
  // the snapshot's limits (the preview is then never cut from real text).
  static std::expected<SnippetMasker, WikiRepoError> load(sqlite3* connection);

  // The text with every stored real value as its pseudonym.
  std::string masked(std::string_view text) const;
  // `snippet` of the masked body.
  std::string snippet(std::string_view body) const;
  // The real values whose pseudonyms the text holds.
  std::vector<std::string> values_named(std::string_view text) const;
  // True when the mapping is empty: every text is already as the service sees it.
  bool masks_nothing() const { return !remasker_.has_value(); }

 private:
  SnippetMasker(std::optional<qel_exec_core::anonymizer::Remasker> remasker,
                std::vector<qel_exec_core::anonymizer::RemaskPair> pairs)
      : remasker_(std::move(remasker)), pairs_(std::move(pairs)) {}

  std::optional<qel_exec_core::anonymizer::Remasker> remasker_;  // none for an empty mapping
  std::vector<qel_exec_core::anonymizer::RemaskPair> pairs_;
};

}  // namespace qel_exec_wiki::wiki
