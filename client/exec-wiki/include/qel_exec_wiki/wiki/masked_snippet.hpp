// Previews of page text cut from that text masked with the whole pseudonym
// mapping: a real value cut in the middle is no longer the value, so no later
// remask of the answer would find what is left of it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "qel_exec_core/anonymizer/mapping_mask.hpp"
#include "qel_exec_wiki/wiki/error.hpp"
#include "qel_exec_wiki/wiki/records.hpp"

namespace qel_exec_wiki::wiki {

class SnippetMasker {
 public:
  explicit SnippetMasker(std::shared_ptr<const qel_exec_core::anonymizer::mapping_mask::MappingMask> mask)
      : mask_(std::move(mask)) {}

  // The mapping as it stands, built once per change of the mapping; an error
  // when it cannot be read or built (the preview is then never cut from
  // real text). Takes the database lock itself: call it without holding it.
  static boost::asio::awaitable<std::expected<SnippetMasker, WikiMcpError>> load(
      qel_exec_core::db::SharedDbHandle& db);

  // The text with every stored real value as its pseudonym.
  std::string masked(std::string_view text) const;
  // `snippet` of the masked body.
  std::string snippet(std::string_view body) const;
  // The real values whose pseudonyms the text holds.
  std::vector<std::string> values_named(std::string_view text) const;
  // True when the mapping is empty: every text is already as the service sees it.
  bool masks_nothing() const { return mask_->remasker() == nullptr; }

 private:
  std::shared_ptr<const qel_exec_core::anonymizer::mapping_mask::MappingMask> mask_;
};

}  // namespace qel_exec_wiki::wiki
