#include "qel_exec_core/anonymizer/adapter_log_mask_answer.hpp"

#include <algorithm>
#include <set>

#include "qel_base/unicode.hpp"
#include "qel_exec_core/anonymizer/login_words.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

namespace {

// A label ends where a host's, an address's or a path's part does. Past
// this many bytes a label is keyed by its head, so that a line's long word
// costs a bounded lookup at each of its bytes.
constexpr std::string_view kLabelEnds = " \t\r\n.@/\\:;,=\"'()[]{}<>|";
constexpr std::size_t kKeyBytes = 32;

std::size_t label_end(std::string_view text, std::size_t from) {
  std::size_t end = from;
  while (end < text.size() && end - from < kKeyBytes && kLabelEnds.find(text[end]) == std::string_view::npos) ++end;
  return end;
}

// FNV-1a: the keys are compared, never stored beside their text.
std::uint64_t key_of(std::string_view label) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const char c : label) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ull;
  }
  return hash;
}

// A value that opens with a label's end (a path, a quoted name) is keyed by
// its first bytes, whatever they are.
std::string_view first_label(std::string_view lowered) {
  const std::size_t end = label_end(lowered, 0);
  return end > 0 ? lowered.substr(0, end) : lowered.substr(0, std::min(lowered.size(), std::size_t{4}));
}

bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

}  // namespace

AnswerPairs::AnswerPairs(const std::vector<MaskFinding>& findings) {
  std::size_t bytes = 0;
  for (const MaskFinding& finding : findings) bytes += finding.real_value.size() + finding.replacement.size();
  bytes_.reserve(bytes);
  entries_.reserve(findings.size());
  for (const MaskFinding& finding : findings) {
    if (finding.real_value.empty()) continue;
    const RemaskPair pair{finding.replacement, finding.real_value};
    const std::string lowered = qel_base::unicode::to_lower(pair.real_value);
    entries_.push_back({.key = key_of(first_label(lowered)),
                        .at = static_cast<std::uint32_t>(bytes_.size()),
                        .value_size = static_cast<std::uint32_t>(pair.real_value.size()),
                        .pseudonym_size = static_cast<std::uint32_t>(pair.pseudonym.size()),
                        .host_name = remasker::is_host_name_pair(pair),
                        .login_places_only = hides_in_login_places_only(finding.real_value, finding.category,
                                                                         finding.source)});
    bytes_ += pair.real_value;
    bytes_ += pair.pseudonym;
  }
  std::ranges::sort(entries_, {}, &Entry::key);
}

RemaskPair AnswerPairs::pair_of(const Entry& entry) const {
  return {.pseudonym = bytes_.substr(entry.at + entry.value_size, entry.pseudonym_size),
          .real_value = bytes_.substr(entry.at, entry.value_size),
          .login_places_only = entry.login_places_only};
}

std::vector<RemaskPair> AnswerPairs::candidates(std::string_view text) const {
  std::vector<RemaskPair> found;
  if (entries_.empty() || text.empty()) return found;
  const std::string lowered = qel_base::unicode::to_lower(text);
  std::set<std::uint32_t> taken;
  // A label may stand glued to what opens it ("-Upetrov", "/Npetrov"):
  // each character of the line may start one.
  for (std::size_t from = 0; from < lowered.size(); ++from) {
    if (!starts_character(lowered[from])) continue;
    const std::size_t end = label_end(lowered, from);
    const std::string_view label =
        end > from ? std::string_view(lowered).substr(from, end - from) : std::string_view(lowered).substr(from, 4);
    const auto [first, last] = std::ranges::equal_range(entries_, key_of(label), {}, &Entry::key);
    for (auto it = first; it != last; ++it) {
      if (taken.contains(it->at)) continue;
      RemaskPair pair = pair_of(*it);
      if (!it->host_name && lowered.find(qel_base::unicode::to_lower(pair.real_value)) == std::string::npos) continue;
      taken.insert(it->at);
      found.push_back(std::move(pair));
    }
  }
  return found;
}

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
