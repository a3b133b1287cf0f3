#include "qel_exec_wiki/wiki/masked_search.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "qel_base/unicode.hpp"

namespace qel_exec_wiki::wiki::masked_search {
namespace {

namespace unicode = qel_base::unicode;

// The constants and the floor of FTS5's own bm25().
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;
constexpr double kLeastIdf = 1e-6;

struct Seen {
  std::size_t at = 0;  // index of the candidate
  std::size_t length = 0;
  std::vector<std::size_t> counts;  // per query word
  std::string title;                // shown, kept for the answer
  std::string body;
};

// The lower-case form of the character at `offset` when it is a letter or a
// digit, appended to `token`; its length in bytes. ASCII and the basic
// Cyrillic letters, nearly all of a page, are read without ICU.
std::size_t append_lowered(std::string_view text, std::size_t offset, std::string& token, bool& letter) {
  const auto byte = static_cast<unsigned char>(text[offset]);
  if (byte < 0x80) {
    letter = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z');
    if (letter) token += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
    return 1;
  }
  const auto decoded = unicode::decode_at(text, offset);
  const char32_t c = decoded.code_point;
  if (c >= U'\u0400' && c <= U'\u044F') {
    letter = true;
    unicode::append_utf8(token, c < U'\u0410' ? c + 0x50 : c < U'\u0430' ? c + 0x20 : c);
    return decoded.length;
  }
  letter = decoded.valid && (unicode::is_alphabetic(c) || unicode::is_numeric(c));
  if (letter) token += unicode::to_lower(text.substr(offset, decoded.length));
  return decoded.length;
}

// Calls `take` with each lower-cased run of letters and digits of the text,
// as the full-text index splits it.
template <class Take>
void each_token(std::string_view text, const Take& take) {
  std::string token;
  for (std::size_t offset = 0; offset < text.size();) {
    bool letter = false;
    offset += append_lowered(text, offset, token, letter);
    if (!letter && !token.empty()) {
      take(std::string_view(token));
      token.clear();
    }
  }
  if (!token.empty()) take(std::string_view(token));
}

std::optional<Seen> seen_in(const Candidate& candidate, const std::vector<std::string>& words,
                            const SnippetMasker& masker) {
  Seen seen{.counts = std::vector<std::size_t>(words.size(), 0),
            .title = candidate.as_shown ? candidate.title
                                        : masker.shown(candidate.title, candidate.restored_spans.text("title")),
            .body = candidate.as_shown ? candidate.body
                                       : masker.shown(candidate.body, candidate.restored_spans.text("body_compiled"))};
  bool any = false;
  for (const std::string_view text : {std::string_view(seen.title), std::string_view(seen.body)}) {
    each_token(text, [&](std::string_view token) {
      ++seen.length;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (token != words[i]) continue;
        ++seen.counts[i];
        any = true;
      }
    });
  }
  if (!any) return std::nullopt;
  return seen;
}

}  // namespace

std::vector<WikiSearchHit> rank(const std::vector<Candidate>& candidates, const std::vector<std::string>& words,
                                std::int64_t pages, std::size_t limit, const SnippetMasker& masker) {
  std::vector<Seen> hits;
  std::vector<std::size_t> holding(words.size(), 0);
  double lengths = 0;
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    auto seen = seen_in(candidates[at], words, masker);
    if (!seen) continue;
    seen->at = at;
    for (std::size_t i = 0; i < words.size(); ++i) holding[i] += seen->counts[i] > 0 ? 1 : 0;
    lengths += static_cast<double>(seen->length);
    hits.push_back(std::move(*seen));
  }
  if (hits.empty()) return {};
  const double average = std::max(1.0, lengths / static_cast<double>(hits.size()));
  const double total = static_cast<double>(std::max<std::int64_t>(pages, static_cast<std::int64_t>(hits.size())));
  std::vector<double> idf(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    const double holders = static_cast<double>(holding[i]);
    idf[i] = std::max(kLeastIdf, std::log((total - holders + 0.5) / (holders + 0.5)));
  }
  std::vector<std::pair<double, std::size_t>> order;
  for (std::size_t h = 0; h < hits.size(); ++h) {
    double score = 0;
    const double norm = kK1 * (1 - kB + kB * static_cast<double>(hits[h].length) / average);
    for (std::size_t i = 0; i < words.size(); ++i) {
      const double count = static_cast<double>(hits[h].counts[i]);
      score -= idf[i] * count * (kK1 + 1) / (count + norm);
    }
    order.emplace_back(score, h);
  }
  // A tie is broken by the page id: the candidates' order comes from the
  // indexes, and stored text of unknown origin holds the real values.
  const auto id_of = [&](std::size_t h) -> const std::string& { return candidates[hits[h].at].id; };
  std::ranges::sort(order, [&](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : id_of(a.second) < id_of(b.second);
  });
  std::vector<WikiSearchHit> out;
  for (const auto& [score, h] : order) {
    if (out.size() == limit) break;
    Seen& hit = hits[h];
    out.push_back(WikiSearchHit{
        .id = candidates[hit.at].id, .title = std::move(hit.title), .snippet = snippet(hit.body), .score = score});
  }
  return out;
}

}  // namespace qel_exec_wiki::wiki::masked_search
