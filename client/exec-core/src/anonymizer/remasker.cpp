#include "qel_exec_core/anonymizer/remasker.hpp"

#include <algorithm>
#include <qel_base/unicode.hpp>
#include <qel_observability/log.hpp>
#include <tuple>

namespace qel_exec_core::anonymizer {

namespace {

namespace unicode = qel_base::unicode;

constexpr std::size_t kLinePieceMinimum = 6;

// A short value is replaced only where no letter or digit touches it.
bool is_word_char(char32_t c) { return unicode::is_alphabetic(c) || unicode::is_numeric(c); }

// The character that ends just before `pos`, if any.
std::optional<char32_t> char_before(std::string_view text, std::size_t pos) {
  if (pos == 0) return std::nullopt;
  std::size_t start = pos - 1;
  while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  const unicode::Decoded d = unicode::decode_at(text, start);
  if (start + d.length != pos) return std::nullopt;
  return d.code_point;
}

std::optional<char32_t> char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return std::nullopt;
  return unicode::decode_at(text, pos).code_point;
}

bool word_char_before(std::string_view text, std::size_t pos) {
  const auto c = char_before(text, pos);
  return c && is_word_char(*c);
}

bool word_char_at(std::string_view text, std::size_t pos) {
  const auto c = char_at(text, pos);
  return c && is_word_char(*c);
}

bool starts_and_ends_with_word_char(std::string_view text) {
  return word_char_at(text, 0) && word_char_before(text, text.size());
}

}  // namespace

namespace {

// A match in the input's byte offsets.
struct Candidate {
  std::size_t start, end;
  std::uint32_t pattern;
};

// The automaton's matches in one reading of the text (`reading` null: the
// text as it stands), mapped back to the text.
void collect_matches(const AhoCorasick& automaton, const std::vector<Remasker::Pattern>& patterns,
                     std::string_view text, const remasker::Reading* reading, std::vector<Candidate>& out) {
  const std::string_view read = reading != nullptr ? std::string_view(reading->text) : text;
  const remasker::LoweredText lowered = remasker::lowercase_with_offsets(read);
  for (const AhoCorasick::Match& m : automaton.find_all(lowered.text)) {
    const std::size_t from = lowered.input_offset(m.start);
    const std::size_t to = lowered.input_offset(m.end);
    if (from == remasker::kNoPosition || to == remasker::kNoPosition) continue;
    if (patterns[m.pattern].needs_word_boundary && (word_char_before(read, from) || word_char_at(read, to))) continue;
    const std::size_t start = reading != nullptr ? reading->starts[from] : from;
    const std::size_t end = reading != nullptr ? reading->ends[to] : to;
    if (start == remasker::kNoPosition || end == remasker::kNoPosition) continue;
    out.push_back({start, end, m.pattern});
  }
}

}  // namespace

std::vector<Remasker::Replacement> Remasker::select(std::string_view text) const {
  std::vector<Replacement> kept;
  if (!automaton_) return kept;
  std::vector<Candidate> candidates;
  collect_matches(*automaton_, patterns_, text, nullptr, candidates);
  // A value escaped in any manner, or in another normal form, is found too,
  // and its whole escaped span replaced.
  for (const remasker::Reading& reading : remasker::decoded_readings(text)) {
    collect_matches(*automaton_, patterns_, text, &reading, candidates);
  }
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::tuple(a.start, b.end, a.pattern) < std::tuple(b.start, a.end, b.pattern);
  });

  std::size_t cursor = 0;
  for (const Candidate& c : candidates) {
    if (c.start < cursor) continue;
    const std::optional<std::string>& replacement = patterns_[c.pattern].replacement;
    kept.push_back({c.start, c.end, replacement ? &*replacement : nullptr});
    cursor = c.end;
  }
  return kept;
}

namespace remasker {

namespace {

using VariantsOf = std::vector<RemaskEntry> (*)(std::string_view);

// The value as written and in NFC.
std::vector<RemaskEntry> written_forms(std::string_view real_value) {
  std::vector<RemaskEntry> forms{{std::string(real_value), kWholeValue}};
  if (std::string normal = nfc(real_value); normal != real_value) forms.push_back({std::move(normal), kWholeValue});
  return forms;
}

std::optional<Remasker> build_with(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                                   std::size_t min_length, std::size_t max_states, VariantsOf forms_of) {
  std::vector<Remasker::Pattern> patterns;
  std::vector<std::string> texts;
  for (const RemaskPair& pair : pairs) {
    for (const RemaskEntry& variant : forms_of(pair.real_value)) {
      const std::size_t chars = unicode::count_scalars(variant.text);
      const std::size_t threshold = variant.kind == kLinePiece ? kLinePieceMinimum : min_length;
      bool needs_word_boundary = false;
      if (chars < threshold) {
        if (starts_and_ends_with_word_char(variant.text))
          needs_word_boundary = true;
        else if (chars < min_length)
          continue;
      }
      patterns.push_back({pair.pseudonym, needs_word_boundary});
      texts.push_back(lowercase_with_offsets(variant.text).text);
    }
  }
  if (patterns.empty()) return std::nullopt;

  auto add_protected = [&](const std::string& text) {
    if (text.empty()) return;
    patterns.push_back({std::nullopt, false});
    texts.push_back(lowercase_with_offsets(text).text);
  };
  for (const RemaskPair& pair : pairs) add_protected(pair.pseudonym);
  for (const std::string& text : protected_texts) add_protected(text);

  auto automaton = AhoCorasick::build(texts, max_states);
  if (!automaton) {
    qel_observability::warn("qel::anonymizer", "remask automaton failed; hiding text", {{"error", automaton.error()}});
    return Remasker(std::move(patterns), std::nullopt);
  }
  return Remasker(std::move(patterns), std::move(*automaton));
}

}  // namespace

std::optional<Remasker> build(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                              std::size_t min_length, std::size_t max_states) {
  return build_with(pairs, protected_texts, min_length, max_states, variants);
}

std::optional<Remasker> build_written(const std::vector<RemaskPair>& pairs, std::size_t min_length) {
  return build_with(pairs, {}, min_length, AhoCorasick::kMaxStates, written_forms);
}

std::string replace(const Remasker& remasker, std::string_view text) {
  if (remasker.is_failed()) return std::string(kHideText);
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (const Remasker::Replacement& r : remasker.select(text)) {
    out.append(text, copied, r.start - copied);
    if (r.replacement != nullptr)
      out += *r.replacement;
    else
      out.append(text, r.start, r.end - r.start);
    copied = r.end;
  }
  out.append(text, copied);
  return out;
}

std::string remask_text(std::string_view text, const std::vector<RemaskPair>& pairs) {
  const std::optional<Remasker> remasker = build(pairs, {}, kWholeWordBelow);
  if (!remasker) return std::string(text);
  return replace(*remasker, text);
}

}  // namespace remasker
}  // namespace qel_exec_core::anonymizer
