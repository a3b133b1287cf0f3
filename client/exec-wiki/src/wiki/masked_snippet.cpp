#include "qel_exec_wiki/wiki/masked_snippet.hpp"

#include <algorithm>

#include "qel_exec_core/anonymizer/contour_reverse.hpp"

namespace qel_exec_wiki::wiki {

namespace anonymizer = qel_exec_core::anonymizer;

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

boost::asio::awaitable<std::expected<SnippetMasker, WikiMcpError>> SnippetMasker::load(
    qel_exec_core::db::SharedDbHandle& db) {
  auto mask = co_await anonymizer::mapping_mask::current(db);
  if (!mask) co_return std::unexpected(WikiMcpError::serialization(anonymizer::to_string(mask.error())));
  co_return SnippetMasker(std::move(*mask));
}

#pragma GCC diagnostic pop

// The pseudonym-shaped words of the text, each looked up: the mapping may be
// far larger than the text.
std::vector<std::string> SnippetMasker::values_named(std::string_view text) const {
  std::vector<std::string> values;
  auto matches = anonymizer::contour_reverse::PSEUDONYM_RE.get().find_all(text);
  if (!matches) return values;
  for (const qel_base::regex::Match& match : *matches) {
    const std::string* real = mask_->real_value_of(text.substr(match.start, match.end - match.start));
    if (real != nullptr && std::ranges::find(values, *real) == values.end()) values.push_back(*real);
  }
  return values;
}

std::string SnippetMasker::masked(std::string_view text) const {
  const anonymizer::Remasker* remasker = mask_->remasker();
  if (remasker == nullptr) return std::string(text);
  return anonymizer::remasker::replace(*remasker, text);
}

std::string SnippetMasker::snippet(std::string_view body) const { return wiki::snippet(masked(body)); }

}  // namespace qel_exec_wiki::wiki
