// Previews of page text cut from that text masked with the whole pseudonym
// mapping: a real value cut in the middle is no longer the value, so no later
// remask of the answer would find what is left of it.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_wiki/wiki/records.hpp"

struct sqlite3;

namespace qel_exec_wiki::wiki {

class SnippetMasker {
 public:
  // The mapping as it stands; an error when it cannot be read or is above
  // the snapshot's limits (the preview is then never cut from real text).
  static std::expected<SnippetMasker, WikiRepoError> load(sqlite3* connection);

  // `snippet` of the body with every stored real value as its pseudonym.
  std::string snippet(std::string_view body) const;

 private:
  explicit SnippetMasker(std::optional<qel_exec_core::anonymizer::Remasker> remasker)
      : remasker_(std::move(remasker)) {}

  std::optional<qel_exec_core::anonymizer::Remasker> remasker_;  // none for an empty mapping
};

}  // namespace qel_exec_wiki::wiki
