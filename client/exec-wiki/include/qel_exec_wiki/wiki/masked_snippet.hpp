// Stored text as the service reads it: where the spans the bridge restored
// are known, those spans masked and the rest as the service wrote it; else
// the text masked with the whole pseudonym mapping. Previews are cut from
// that text: a real value cut in the middle is no longer the value, so no
// mask of what is left would find it.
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
  // `known` are the values the adapter log mask knows (the profile's, and
  // those restored into recent calls); none for none.
  explicit SnippetMasker(std::shared_ptr<const qel_exec_core::anonymizer::mapping_mask::MappingMask> mask,
                         std::shared_ptr<const qel_exec_core::anonymizer::Remasker> known = nullptr)
      : mask_(std::move(mask)), known_(std::move(known)) {}

  // The mapping as it stands, built once per change of the mapping; an error
  // when it cannot be read or built (the preview is then never cut from
  // real text). Takes the database lock itself: call it without holding it.
  static boost::asio::awaitable<std::expected<SnippetMasker, WikiMcpError>> load(
      qel_exec_core::db::SharedDbHandle& db);

  // The text with every stored real value, and every value the log mask
  // knows, as its pseudonym.
  std::string masked(std::string_view text) const;
  // The text as the service reads it: `spans` masked when they are known
  // and fit it, else `masked`.
  std::string shown(std::string_view text, const Spans* spans) const;
  // `snippet` of the shown body.
  std::string snippet(std::string_view body, const Spans* spans) const;
  // The real values whose pseudonyms the text holds.
  std::vector<std::string> values_named(std::string_view text) const;
  // True when the mapping and the log mask are empty: every text of unknown
  // origin is already as the service sees it.
  bool masks_nothing() const { return mask_->remasker() == nullptr && !known_; }

 private:
  std::shared_ptr<const qel_exec_core::anonymizer::mapping_mask::MappingMask> mask_;
  std::shared_ptr<const qel_exec_core::anonymizer::Remasker> known_;
};

}  // namespace qel_exec_wiki::wiki
