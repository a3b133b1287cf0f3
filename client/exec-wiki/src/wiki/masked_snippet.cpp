#include "qel_exec_wiki/wiki/masked_snippet.hpp"

#include <algorithm>

#include "qel_exec_core/anonymizer/adapter_log_mask.hpp"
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
  // The bridge no longer masks the knowledge base's answers with the log
  // mask's values, so text of unknown origin takes them here.
  std::shared_ptr<const anonymizer::Remasker> known = anonymizer::adapter_log_mask::current();
  if (known && known->is_failed()) co_return std::unexpected(WikiMcpError::serialization("log mask did not build"));
  co_return SnippetMasker(std::move(*mask), std::move(known));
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
  std::string out = remasker == nullptr ? std::string(text) : anonymizer::remasker::replace(*remasker, text);
  if (known_) out = anonymizer::remasker::replace(*known_, out);
  return out;
}

std::string SnippetMasker::shown(std::string_view text, const Spans* spans) const {
  if (spans != nullptr) {
    if (auto by_spans = masked_by_spans(text, *spans)) return std::move(*by_spans);
  }
  return masked(text);
}

std::string SnippetMasker::snippet(std::string_view body, const Spans* spans) const {
  return wiki::snippet(shown(body, spans));
}

}  // namespace qel_exec_wiki::wiki
