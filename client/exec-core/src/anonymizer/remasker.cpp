#include "qel_exec_core/anonymizer/remasker.hpp"

#include <algorithm>
#include <array>
#include <future>
#include <iterator>
#include <numeric>
#include <qel_base/hex.hpp>
#include <qel_base/unicode.hpp>
#include <qel_observability/log.hpp>
#include <tuple>
#include <span>
#include <unordered_set>

#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/category.hpp"
#include "regex_pack_inn.hpp"
#include "regex_pack_rules.hpp"
#include "host_programs.hpp"
#include "remasker_dump_pieces.hpp"
#include "remasker_host_label.hpp"
#include "remasker_occurrence.hpp"

namespace qel_exec_core::anonymizer {

namespace {

namespace unicode = qel_base::unicode;

constexpr std::size_t kLinePieceMinimum = 6;
// A secret's bytes at the floor are as long in hex as the shortest hex form.
constexpr std::size_t kShortestHex = 2 * remasker::kSecretFloor;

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

constexpr std::string_view kEllipsis = "…";
// Three dots, as a text without "…" writes the mark.
constexpr std::string_view kDots = "...";

bool mark_before(std::string_view text, std::size_t pos) {
  const std::string_view before = text.substr(0, pos);
  return before.ends_with(kEllipsis) || before.ends_with(kDots);
}

bool mark_at(std::string_view text, std::size_t pos) {
  const std::string_view rest = text.substr(pos);
  return rest.starts_with(kEllipsis) || rest.starts_with(kDots);
}

bool is_joiner(char c) { return c == '-' || c == '.'; }

// The switches a command line glues a login to: psql's and sqlcmd's "-U",
// mysql's "-u", ssh's "-l", 1C's "/N" (its switches in any case) and "/U".
constexpr std::array<std::string_view, 7> kGluedLoginSwitches = {"-U", "-u", "-l", "/N", "/n", "/U", "/u"};

// What may stand before a switch that opens an argument.
bool opens_argument(char c) { return std::string_view(" \t\r\n\"'([=,;").find(c) != std::string_view::npos; }

// Whether a value that starts at `from` with a letter is glued to a login
// switch that opens an argument ("-Upetrov", "\"/Nbuh\""): the letter before
// it is the switch's, so the value stands whole there.
bool after_login_switch(std::string_view text, std::size_t from) {
  if (from < 2 || (from > 2 && !opens_argument(text[from - 3]))) return false;
  const std::string_view glued = text.substr(from - 2, 2);
  if (std::ranges::find(kGluedLoginSwitches, glued) == kGluedLoginSwitches.end()) return false;
  const auto first = char_at(text, from);
  return first && unicode::is_alphabetic(*first);
}

// Whether what stands before `from` would continue the value that starts there.
bool continued_before(std::string_view text, std::size_t from) {
  if (!word_char_at(text, from)) return false;
  if (word_char_before(text, from)) {
    return !after_login_switch(text, from) && !remasker::glued_to_host_option(text, from);
  }
  return from > 0 && is_joiner(text[from - 1]) && word_char_before(text, from - 1);
}

// Whether what stands at `to` would continue the value that ends there.
bool continued_at(std::string_view text, std::size_t to) {
  if (!word_char_before(text, to)) return false;
  if (word_char_at(text, to)) return true;
  return to < text.size() && is_joiner(text[to]) && word_char_at(text, to + 1);
}

// Whether a domain label follows at `to`: "." and then a letter or digit.
bool domain_at(std::string_view text, std::size_t to) {
  return to < text.size() && text[to] == '.' && word_char_at(text, to + 1);
}

// The borders that judge whether a known value stands whole.
bool judged_whole(Remasker::Border border) {
  return border == Remasker::Border::Whole || border == Remasker::Border::HostName ||
         border == Remasker::Border::TaxpayerNumber || border == Remasker::Border::HostPlace ||
         border == Remasker::Border::LoginPlace;
}

bool borders_hold(Remasker::Border border, std::string_view text, std::size_t from, std::size_t to,
                  Remasker::Place place = Remasker::Place::Text) {
  using Border = Remasker::Border;
  if (border == Border::None) return true;
  // A login place is judged by `select` over the whole text.
  if (border == Border::Whole || border == Border::LoginPlace) return remasker::stands_whole(text, from, to);
  if (border == Border::HostName) return remasker::stands_as_host_name(text, from, to);
  if (border == Border::TaxpayerNumber) {
    return remasker::stands_whole(text, from, to) && regex_pack::known_inn_stands(text, from, to);
  }
  if (border == Border::HostPlace) return remasker::stands_in_host_place(text, from, to, place);
  if (word_char_before(text, from) || word_char_at(text, to)) return false;
  switch (border) {
    case Border::MarkBefore: return mark_before(text, from);
    case Border::MarkAfter: return mark_at(text, to);
    case Border::MarkEither: return mark_before(text, from) || mark_at(text, to);
    default: return true;
  }
}

// Whether every character is a letter, or every one a digit.
bool of_one_class(std::string_view text) {
  bool letters = true;
  bool digits = true;
  for (std::size_t pos = 0; pos < text.size() && (letters || digits);) {
    const unicode::Decoded d = unicode::decode_at(text, pos);
    letters = letters && d.valid && unicode::is_alphabetic(d.code_point);
    digits = digits && d.valid && unicode::is_numeric(d.code_point);
    pos += d.length;
  }
  return letters || digits;
}

bool is_line_break(char c) { return c == '\n' || c == '\r'; }

// Where a cut's end may fall: the text's end, "…", "..." or a line break.
bool cut_ends_at(std::string_view text, std::size_t pos) {
  if (pos == remasker::kNoPosition) return false;
  return pos == text.size() || is_line_break(text[pos]) || mark_at(text, pos);
}

bool cut_starts_at(std::string_view text, std::size_t pos) {
  if (pos == remasker::kNoPosition) return false;
  return pos == 0 || is_line_break(text[pos - 1]) || mark_before(text, pos);
}

// Whether a half grown to `piece` of `whole` (both lowered) is a run of
// all the secret's characters but one or two, and so judged as the runs
// are: where no letter or digit stands on its other side and, for one of
// letters only or digits only ("1234567" of "12345678"), only at a cut mark,
// never at a text's end or a line break alone.
bool run_holds(std::string_view whole, std::string_view piece, std::string_view read, std::size_t other_side,
               bool prefix, std::size_t cut_side) {
  if (unicode::count_scalars(piece) + 2 < unicode::count_scalars(whole)) return true;
  if (other_side == remasker::kNoPosition) return false;
  if (prefix ? word_char_before(read, other_side) : word_char_at(read, other_side)) return false;
  if (!of_one_class(piece)) return true;
  return prefix ? mark_at(read, cut_side) : mark_before(read, cut_side);
}

// A half of a secret found at [start, end) of the lowered text: the longest
// cut of the secret through it that meets its mark, in the lowered text's
// offsets; none when no cut does. A cut as long as the secret is the whole
// value's match.
std::optional<std::pair<std::size_t, std::size_t>> grown_cut(const Remasker::Pattern& pattern,
                                                             const remasker::LoweredText& lowered,
                                                             std::string_view read, std::size_t start,
                                                             std::size_t end) {
  const std::string& whole = pattern.cut_of;
  const std::string& low = lowered.text;
  std::optional<std::pair<std::size_t, std::size_t>> best;
  if (pattern.cut == Remasker::Cut::Prefix) {
    const std::size_t from = lowered.input_offset(start);
    for (std::size_t k = end - start; k < whole.size(); ++k) {
      const std::size_t at = lowered.input_offset(start + k);
      if (cut_ends_at(read, at) && run_holds(whole, std::string_view(whole).substr(0, k), read, from, true, at)) {
        best = {start, start + k};
      }
      if (start + k == low.size() || low[start + k] != whole[k]) break;
    }
  } else {
    const std::size_t to = lowered.input_offset(end);
    for (std::size_t k = end - start; k < whole.size(); ++k) {
      const std::size_t at = lowered.input_offset(end - k);
      if (cut_starts_at(read, at) && run_holds(whole, std::string_view(whole).substr(whole.size() - k), read, to, false, at)) {
        best = {end - k, end};
      }
      if (end - k == 0 || low[end - k - 1] != whole[whole.size() - k - 1]) break;
    }
  }
  return best;
}

}  // namespace

namespace {

// A match in the input's byte offsets.
struct Candidate {
  std::size_t start, end;
  std::uint32_t pattern;
};

// The matches of `Border::LoginPlace` but those that are the whole value
// of a login place of the text (a surname that is an ordinary word inside
// a full name is none); the places are read only when such a match stands.
void keep_in_login_places(const std::vector<Remasker::Pattern>& patterns, std::string_view text,
                          std::vector<Candidate>& candidates) {
  const auto in_place = [&](const Candidate& c) { return patterns[c.pattern].border == Remasker::Border::LoginPlace; };
  if (std::ranges::none_of(candidates, in_place)) return;
  const std::vector<apply_masks::Span> places = apply_masks::login_place_spans(text);
  std::erase_if(candidates, [&](const Candidate& c) {
    return in_place(c) && std::ranges::none_of(places, [&](const apply_masks::Span& place) {
             return place.start == c.start && c.end == place.end;
           });
  });
}

// Where the matches of one search are looked for: the text as it stands
// (both null), a reading of it, or a reading without white space (`bare`)
// of either, each edge mapped to the text's offsets.
struct Search {
  const remasker::Reading* reading = nullptr;
  const remasker::Reading* bare = nullptr;
  bool hex = false;  // a hex run's plain reading, where only hex forms count
};

// The text's spans where a reading shows a known value continued into
// another ("srv-1c%2D12" reads "srv-1c-12"): the text as it stands, which
// does not show it, must not replace the value there either. Each with the
// border it was judged by: one value known as a login and as a host is
// continued as the login by a domain that makes it the host's full name.
using Continued = std::vector<std::tuple<std::size_t, std::size_t, Remasker::Border>>;

std::size_t mapped(const std::vector<std::size_t>& map, std::size_t at) {
  return at == remasker::kNoPosition ? at : map[at];
}

// The automaton's matches in one search, mapped back to the text.
void collect_matches(const AhoCorasick& automaton, const std::vector<Remasker::Pattern>& patterns,
                     std::string_view text, Search search, std::vector<Candidate>& out, Continued* continued = nullptr) {
  // Borders are judged where the match stands: in the reading the blanks
  // were removed from, so that a removed blank still borders it.
  const std::string_view read = search.reading != nullptr ? std::string_view(search.reading->text) : text;
  const std::string_view searched = search.bare != nullptr ? std::string_view(search.bare->text) : read;
  const remasker::LoweredText lowered = remasker::lowercase_with_offsets(searched);
  for (const AhoCorasick::Match& m : automaton.find_all(lowered.text)) {
    const Remasker::Pattern& pattern = patterns[m.pattern];
    if (search.bare != nullptr && pattern.spread.empty()) continue;
    if (search.hex && !pattern.hex) continue;
    std::size_t low_start = m.start;
    std::size_t low_end = m.end;
    if (pattern.cut != Remasker::Cut::None) {
      const auto cut = grown_cut(pattern, lowered, searched, m.start, m.end);
      if (!cut) continue;
      std::tie(low_start, low_end) = *cut;
    }
    std::size_t from = lowered.input_offset(low_start);
    std::size_t to = lowered.input_offset(low_end);
    if (search.bare != nullptr) {
      from = mapped(search.bare->starts, from);
      to = mapped(search.bare->ends, to);
    }
    if (from == remasker::kNoPosition || to == remasker::kNoPosition) continue;
    const bool holds = borders_hold(pattern.border, read, from, to);
    if (!holds && (continued == nullptr || !judged_whole(pattern.border))) continue;
    const std::size_t start = search.reading != nullptr ? search.reading->starts[from] : from;
    const std::size_t end = search.reading != nullptr ? search.reading->ends[to] : to;
    if (start == remasker::kNoPosition || end == remasker::kNoPosition) continue;
    if (holds) {
      out.push_back({start, end, m.pattern});
    } else {
      continued->emplace_back(start, end, pattern.border);
    }
  }
}

// The secrets' search in the windows of `reading` (null: the text) without
// their white space, each mapped back to where it stands.
void collect_bare_matches(const AhoCorasick& automaton, const std::vector<Remasker::Pattern>& patterns,
                          std::string_view text, const remasker::Reading* reading,
                          const std::vector<std::pair<std::size_t, std::size_t>>& windows, std::vector<Candidate>& out) {
  const std::string_view read = reading != nullptr ? std::string_view(reading->text) : text;
  for (const auto& [from, to] : windows) {
    auto bare = remasker::without_white_space(read.substr(from, to - from));
    if (!bare) continue;
    for (std::vector<std::size_t>* map : {&bare->starts, &bare->ends}) {
      for (std::size_t& at : *map) {
        if (at != remasker::kNoPosition) at += from;
      }
    }
    collect_matches(automaton, patterns, text, {reading, &*bare}, out);
  }
}

// Where a run of a dump's bytes is printed, line by line: the digits and
// the characters of each line, each mapped to the text through `reading`
// (null: the text itself).
void add_dump_spans(const remasker::HexDump& dump, std::size_t first, std::size_t last, std::uint32_t pattern,
                    const remasker::Reading* reading, std::vector<Candidate>& out) {
  const auto add = [&](std::size_t from, std::size_t to) {
    const std::size_t start = reading != nullptr ? reading->starts[from] : from;
    const std::size_t end = reading != nullptr ? reading->ends[to] : to;
    if (start != remasker::kNoPosition && end != remasker::kNoPosition) out.push_back({start, end, pattern});
  };
  for (std::size_t b = first; b < last;) {
    const std::size_t line = dump.bytes[b].line;
    std::size_t hex_from = dump.bytes[b].hex_start;
    std::size_t hex_to = dump.bytes[b].hex_end;
    std::size_t char_from = remasker::kNoPosition;
    std::size_t char_to = 0;
    for (; b < last && dump.bytes[b].line == line; ++b) {
      const remasker::DumpByte& place = dump.bytes[b];
      hex_from = std::min(hex_from, place.hex_start);
      hex_to = std::max(hex_to, place.hex_end);
      if (place.char_at == remasker::kNoPosition) continue;
      char_from = std::min(char_from, place.char_at);
      char_to = std::max(char_to, place.char_at + 1);
    }
    add(hex_from, hex_to);
    if (char_from != remasker::kNoPosition) add(char_from, char_to);
  }
}

using DumpRun = remasker::DumpPieces::Run;

// The runs of a dump's places to hide, joined where they meet or overlap:
// one span a line and column, so that no two of them compete for a place.
void add_dump_runs(const remasker::HexDump& dump, std::vector<DumpRun>& runs, const remasker::Reading* reading,
                   std::vector<Candidate>& out) {
  std::ranges::sort(runs, {}, &DumpRun::first);
  for (std::size_t k = 0; k < runs.size();) {
    DumpRun joined = runs[k];
    for (++k; k < runs.size() && runs[k].first <= joined.last; ++k) joined.last = std::max(joined.last, runs[k].last);
    add_dump_spans(dump, joined.first, joined.last, joined.pattern, reading, out);
  }
}

// Where each line of the bytes `line_of` tells ends, the last at `count`.
template <class LineOf>
std::vector<std::size_t> line_ends(std::size_t count, LineOf line_of) {
  std::vector<std::size_t> ends;
  for (std::size_t k = 1; k <= count; ++k) {
    if (k == count || line_of(k) != line_of(k - 1)) ends.push_back(k);
  }
  return ends;
}

std::string hex_dump_bytes(const remasker::HexDump& dump) {
  std::string bytes(dump.hex.size() / 2, '\0');
  for (std::size_t k = 0; k < bytes.size(); ++k) {
    bytes[k] = static_cast<char>(qel_base::hex::digit_value(dump.hex[2 * k]) * 16 + qel_base::hex::digit_value(dump.hex[2 * k + 1]));
  }
  return bytes;
}

// A hex dump's bytes: a secret's whole forms wherever its lines cut them,
// and the pieces of it a line shows alone.
void collect_hex_dump(const AhoCorasick& automaton, const std::vector<Remasker::Pattern>& patterns,
                      const remasker::HexDump& dump, const remasker::DumpPieces* pieces,
                      const remasker::Reading* reading, std::vector<Candidate>& out) {
  std::vector<DumpRun> runs;
  for (const AhoCorasick::Match& m : automaton.find_all(dump.hex)) {
    if (patterns[m.pattern].hex && m.start % 2 == 0) runs.push_back({m.start / 2, m.end / 2, m.pattern});
  }
  if (pieces != nullptr) {
    const std::string bytes = hex_dump_bytes(dump);
    pieces->find(bytes, line_ends(bytes.size(), [&](std::size_t k) { return dump.bytes[k].line; }), runs);
  }
  add_dump_runs(dump, runs, reading, out);
}

// A base64 dump's characters: a secret's inner base64, and the pieces of
// it a line's bytes show alone, each byte hidden in both characters that
// hold its bits.
void collect_base64_dump(const AhoCorasick& automaton, const std::vector<Remasker::Pattern>& patterns,
                         const remasker::HexDump& dump, const remasker::DumpPieces* pieces, std::string_view read,
                         const remasker::Reading* reading, std::vector<Candidate>& out) {
  std::vector<DumpRun> runs;
  for (const AhoCorasick::Match& m : automaton.find_all(dump.hex)) {
    if (patterns[m.pattern].base64) runs.push_back({m.start, m.end, m.pattern});
  }
  if (pieces != nullptr) {
    const std::string bytes = remasker::base64_dump_bytes(dump, read);
    std::vector<DumpRun> found;
    pieces->find(bytes, line_ends(bytes.size(), [&](std::size_t k) { return dump.bytes[8 * k / 6].line; }), found);
    for (const DumpRun& run : found) runs.push_back({8 * run.first / 6, (8 * run.last - 1) / 6 + 1, run.pattern});
  }
  add_dump_runs(dump, runs, reading, out);
}

// A secret's bytes in a dump, however its lines cut them, in any of its
// byte forms: hidden in every column of every line they touch. A dump's
// bytes are the secret's only where they stand, so no border is asked.
// Hex dumps hold two digits a byte, base64 ones one character a place.
void collect_dump_matches(const AhoCorasick& automaton, const std::vector<Remasker::Pattern>& patterns,
                          const remasker::DumpPieces* pieces, std::string_view read, const remasker::Reading* reading,
                          bool hex, bool base64, std::vector<Candidate>& out) {
  if (hex) {
    for (const remasker::HexDump& dump : remasker::hex_dumps(read)) {
      collect_hex_dump(automaton, patterns, dump, pieces, reading, out);
    }
  }
  if (base64) {
    for (const remasker::HexDump& dump : remasker::base64_dumps(read)) {
      collect_base64_dump(automaton, patterns, dump, pieces, read, reading, out);
    }
  }
}

}  // namespace

namespace {

// ASCII lowered, as the spread patterns are.
constexpr std::array<unsigned char, 256> kSpreadBytes = [] {
  std::array<unsigned char, 256> table{};
  for (std::size_t i = 0; i < table.size(); ++i) {
    table[i] = static_cast<unsigned char>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
  }
  return table;
}();

enum BlankKind : unsigned char { kNotBlank, kAsciiBlank, kMaybeBlank };

// An ASCII blank, and the lead bytes of the longer blanks the reading
// without white space drops: U+0085 and U+00A0 (C2), U+1680 and U+180E
// (E1), the spaces and zero-width characters of U+2000–U+2060 (E2), U+3000
// (E3) and U+FEFF (EF).
constexpr std::array<unsigned char, 256> kBlankKinds = [] {
  std::array<unsigned char, 256> table{};
  for (const unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = kAsciiBlank;
  for (const unsigned lead : {0xC2u, 0xE1u, 0xE2u, 0xE3u, 0xEFu}) table[lead] = kMaybeBlank;
  return table;
}();

std::uint32_t triple_of(unsigned char first, unsigned char second, unsigned char third) {
  return std::uint32_t{first} << 16 | std::uint32_t{second} << 8 | third;
}

void set_pair(std::vector<std::uint64_t>& bits, unsigned before, unsigned byte) {
  const std::size_t at = before * 256 + byte;
  bits[at / 64] |= std::uint64_t{1} << (at % 64);
}

// Up to this many bytes that open a label are searched for one by one; more
// and a walk of every word is cheaper.
constexpr std::size_t kSearchedOpeners = 4;

// The bytes, in either letter case, that the lowered first bytes `first`
// stand for; none where they are too many to search for.
std::string label_openers(const std::array<bool, 256>& first) {
  std::string openers;
  for (unsigned c = 0; c < 256; ++c) {
    const unsigned lowered = c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c;
    if (first[lowered]) openers.push_back(static_cast<char>(c));
  }
  return openers.size() <= kSearchedOpeners ? openers : std::string();
}

}  // namespace

Remasker::Remasker(std::vector<Pattern> patterns, std::optional<AhoCorasick> automaton, HostLabels labels,
                   std::shared_ptr<const remasker::DumpPieces> dump_pieces)
    : patterns_(std::move(patterns)),
      automaton_(std::move(automaton)),
      labels_(std::move(labels)),
      dump_pieces_(std::move(dump_pieces)) {
  for (const auto& [label, pattern] : labels_) {
    label_shape_.shortest = label_shape_.shortest == 0 ? label.size() : std::min(label_shape_.shortest, label.size());
    label_shape_.longest = std::max(label_shape_.longest, label.size());
    label_shape_.first[static_cast<unsigned char>(label.front())] = true;
    label_shape_.last[static_cast<unsigned char>(label.back())] = true;
  }
  if (!labels_.empty()) label_shape_.openers = label_openers(label_shape_.first);
  for (const Pattern& pattern : patterns_) {
    has_hex_ = has_hex_ || pattern.hex;
    has_base64_ = has_base64_ || pattern.base64;
    const std::string_view text = pattern.spread;
    // One character cannot be spread.
    if (unicode::count_scalars(text) < 2) continue;
    if (spread_pairs_.empty()) spread_pairs_.resize(256 * 256 / 64);
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
      set_pair(spread_pairs_, static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]));
    }
    for (std::size_t i = 0; i + 2 < text.size(); ++i) {
      spread_triples_.push_back(triple_of(static_cast<unsigned char>(text[i]), static_cast<unsigned char>(text[i + 1]),
                                          static_cast<unsigned char>(text[i + 2])));
    }
    spread_above_ascii_ = spread_above_ascii_ || std::ranges::any_of(text, [](char c) { return (c & 0x80) != 0; });
    if (spread_minimum_ == 0 || text.size() < spread_minimum_) spread_minimum_ = text.size();
    spread_maximum_ = std::max(spread_maximum_, text.size());
  }
  std::ranges::sort(spread_triples_);
  spread_triples_.erase(std::unique(spread_triples_.begin(), spread_triples_.end()), spread_triples_.end());
}

namespace {

bool has_pair(const std::uint64_t* pairs, unsigned before, unsigned byte) {
  const std::size_t at = before * 256 + byte;
  return ((pairs[at / 64] >> (at % 64)) & 1) != 0;
}

// The length of the blank that starts at `at`; 0 when none does.
std::size_t blank_at(std::string_view text, std::size_t at) {
  switch (kBlankKinds[static_cast<unsigned char>(text[at])]) {
    case kAsciiBlank: return 1;
    case kMaybeBlank: {
      const unicode::Decoded d = unicode::decode_at(text, at);
      return d.valid && remasker::is_removed_blank(d.code_point) ? d.length : 0;
    }
    default: return 0;
  }
}

// The length of the blank that ends just before `end`; 0 when none does.
std::size_t blank_before(std::string_view text, std::size_t end) {
  for (std::size_t length = 1; length <= 3 && length <= end; ++length) {
    if (blank_at(text, end - length) == length) return length;
  }
  return 0;
}

constexpr std::size_t kNoByte = std::string_view::npos;

// The last byte before `at` that is no part of a blank.
std::size_t byte_before(std::string_view text, std::size_t at) {
  while (at > 0) {
    const std::size_t blank = blank_before(text, at);
    if (blank == 0) return at - 1;
    at -= blank;
  }
  return kNoByte;
}

// The first byte from `at` on that is no part of a blank.
std::size_t byte_from(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    const std::size_t blank = blank_at(text, at);
    if (blank == 0) return at;
    at += blank;
  }
  return kNoByte;
}

// One character of a text as the spread search sees it: where it stands,
// and the first and last byte and the length of its lower-case form;
// `any` for one whose form is not worked out here, which joins every
// neighbour and so lets the reading run.
struct SpreadChar {
  std::size_t start = 0;
  std::size_t end = 0;
  unsigned first = 0;
  unsigned last = 0;
  std::size_t length = 0;
  bool any = false;
};

// The lower-case forms of the two-byte characters (U+0080 to U+07FF), the
// Cyrillic letters among them: a pure function of the Unicode data, worked
// out once.
struct LoweredForm {
  unsigned char first, last, length;
};

const std::array<LoweredForm, 0x800 - 0x80>& two_byte_lowered() {
  static const std::array<LoweredForm, 0x800 - 0x80> table = [] {
    std::array<LoweredForm, 0x800 - 0x80> forms{};
    for (char32_t c = 0x80; c < 0x800; ++c) {
      std::string one;
      unicode::append_utf8(one, c);
      const std::string low = unicode::to_lower(one);
      forms[c - 0x80] = {static_cast<unsigned char>(low.front()), static_cast<unsigned char>(low.back()),
                         static_cast<unsigned char>(low.size())};
    }
    return forms;
  }();
  return table;
}

// The character [start, end) (one ill-formed byte when not `valid`). With
// no spread pattern above ASCII, a byte above it pairs with nothing, so its
// own bytes stand for it.
SpreadChar spread_char(std::string_view text, std::size_t start, std::size_t end, bool valid, bool above_ascii) {
  const auto lead = static_cast<unsigned char>(text[start]);
  if (lead < 0x80) return {start, end, kSpreadBytes[lead], kSpreadBytes[lead], 1, false};
  if (!above_ascii) return {start, end, lead, static_cast<unsigned char>(text[end - 1]), end - start, false};
  if (!valid || end - start != 2) return {start, end, 0, 0, 0, true};
  const char32_t c = (char32_t{lead} & 0x1F) << 6 | (static_cast<unsigned char>(text[start + 1]) & 0x3F);
  const LoweredForm form = two_byte_lowered()[c - 0x80];
  return {start, end, form.first, form.last, form.length, false};
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// A lead byte of a two-byte character, which any continuation byte
// completes.
bool is_two_byte_lead(unsigned char byte) { return byte >= 0xC2 && byte <= 0xDF; }

// The character whose last byte is `last`.
SpreadChar spread_char_ending(std::string_view text, std::size_t last, bool above_ascii) {
  const std::size_t end = last + 1;
  // Most characters of a text are ASCII or two bytes long (Cyrillic): told
  // without the decoder.
  const auto byte = static_cast<unsigned char>(text[last]);
  if (byte < 0x80) return spread_char(text, last, end, true, above_ascii);
  if (last > 0 && is_continuation(byte) && is_two_byte_lead(static_cast<unsigned char>(text[last - 1]))) {
    return spread_char(text, last - 1, end, true, above_ascii);
  }
  std::size_t start = last;
  while (start > 0 && end - start < 4 && is_continuation(static_cast<unsigned char>(text[start]))) --start;
  const unicode::Decoded d = unicode::decode_at(text, start);
  if (d.valid && start + d.length == end) return spread_char(text, start, end, true, above_ascii);
  return spread_char(text, last, end, false, above_ascii);
}

// The character that starts at `at`.
SpreadChar spread_char_at(std::string_view text, std::size_t at, bool above_ascii) {
  const auto byte = static_cast<unsigned char>(text[at]);
  if (byte < 0x80) return spread_char(text, at, at + 1, true, above_ascii);
  if (is_two_byte_lead(byte) && at + 1 < text.size() && is_continuation(static_cast<unsigned char>(text[at + 1]))) {
    return spread_char(text, at, at + 2, true, above_ascii);
  }
  const unicode::Decoded d = unicode::decode_at(text, at);
  return spread_char(text, at, at + (d.valid ? d.length : 1), d.valid, above_ascii);
}

bool joined(const std::uint64_t* pairs, const SpreadChar& before, const SpreadChar& after) {
  return before.any || after.any || has_pair(pairs, before.last, after.first);
}

// Whether the characters through the blanks between `left` and `right`
// follow each other, blanks left out, as in a spread pattern, for at least
// `minimum` bytes of their lower-case forms. Only the pairs where two
// characters meet are looked at: what is found may still be no pattern,
// what is missed never is one.
bool chain_reaches(const std::uint64_t* pairs, std::string_view text, SpreadChar left, SpreadChar right,
                   std::size_t minimum, bool above_ascii) {
  if (!joined(pairs, left, right)) return false;
  if (left.any || right.any) return true;
  std::size_t count = left.length + right.length;
  for (std::size_t k = byte_before(text, left.start); count < minimum && k != kNoByte; k = byte_before(text, left.start)) {
    const SpreadChar next = spread_char_ending(text, k, above_ascii);
    if (!joined(pairs, next, left)) break;
    if (next.any) return true;
    count += next.length;
    left = next;
  }
  for (std::size_t k = byte_from(text, right.end); count < minimum && k != kNoByte; k = byte_from(text, right.end)) {
    const SpreadChar next = spread_char_at(text, k, above_ascii);
    if (!joined(pairs, right, next)) break;
    if (next.any) return true;
    count += next.length;
    right = next;
  }
  return count >= minimum;
}

// Two ASCII bytes that no pattern holds side by side: the common case,
// told without decoding a character.
bool ascii_apart(const std::uint64_t* pairs, unsigned char before, unsigned char after) {
  return before < 0x80 && after < 0x80 && !has_pair(pairs, kSpreadBytes[before], kSpreadBytes[after]);
}

// Four ASCII bytes that are no blanks around the blanks [pos, end), of
// which neither three across them are a pattern's: a spread secret of three
// bytes or more through these blanks holds two bytes on one side of them
// and one on the other, all side by side once the blanks are removed.
bool triples_apart(const std::vector<std::uint32_t>& triples, std::size_t minimum, std::string_view text,
                   std::size_t pos, std::size_t end) {
  if (minimum < 3 || pos < 2 || end + 1 >= text.size()) return false;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const auto plain = [](unsigned char c) { return c < 0x80 && kBlankKinds[c] == kNotBlank; };
  if (!plain(bytes[pos - 2]) || !plain(bytes[pos - 1]) || !plain(bytes[end]) || !plain(bytes[end + 1])) return false;
  const auto held = [&](unsigned char a, unsigned char b, unsigned char c) {
    return std::ranges::binary_search(triples, triple_of(kSpreadBytes[a], kSpreadBytes[b], kSpreadBytes[c]));
  };
  return !held(bytes[pos - 2], bytes[pos - 1], bytes[end]) && !held(bytes[pos - 1], bytes[end], bytes[end + 1]);
}

}  // namespace

namespace {

// The window around the blanks [pos, end) that a spread secret through them
// may fill: characters on either side, blanks not counted, whose lower-case
// forms reach `reach` bytes (one whose form is not worked out here counts
// as one byte, the least any form is).
std::pair<std::size_t, std::size_t> spread_window(std::string_view text, std::size_t pos, std::size_t end,
                                                  std::size_t reach, bool above_ascii) {
  std::size_t from = pos;
  for (std::size_t count = 0; count < reach;) {
    const std::size_t last = byte_before(text, from);
    if (last == kNoByte) break;
    const SpreadChar c = spread_char_ending(text, last, above_ascii);
    count += std::max<std::size_t>(c.length, 1);
    from = c.start;
  }
  std::size_t to = end;
  for (std::size_t count = 0; count < reach;) {
    const std::size_t first = byte_from(text, to);
    if (first == kNoByte) break;
    const SpreadChar c = spread_char_at(text, first, above_ascii);
    count += std::max<std::size_t>(c.length, 1);
    to = c.end;
  }
  return {from, to};
}

}  // namespace

// A spread secret lies in the chain through one of its blanks; blanks with
// no pattern's pair across them, most of any text's, end the search at once.
std::vector<std::pair<std::size_t, std::size_t>> Remasker::spread_windows(std::string_view text) const {
  std::vector<std::pair<std::size_t, std::size_t>> windows;
  if (spread_minimum_ == 0) return windows;
  const std::uint64_t* pairs = spread_pairs_.data();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t pos = 0; pos < text.size();) {
    // Most bytes are no blank's: passed over by the table alone, this loop
    // being the whole cost of a text that holds no spread secret.
    while (pos < text.size() && kBlankKinds[bytes[pos]] == kNotBlank) ++pos;
    if (pos == text.size()) break;
    const std::size_t blank = kBlankKinds[bytes[pos]] == kAsciiBlank ? 1 : blank_at(text, pos);
    if (blank == 0) {
      ++pos;
      continue;
    }
    std::size_t end = pos + blank;
    while (end < text.size()) {
      const std::size_t more = blank_at(text, end);
      if (more == 0) break;
      end += more;
    }
    if (pos > 0 && end < text.size() && !ascii_apart(pairs, bytes[pos - 1], bytes[end]) &&
        !triples_apart(spread_triples_, spread_minimum_, text, pos, end) &&
        chain_reaches(pairs, text, spread_char_ending(text, pos - 1, spread_above_ascii_),
                      spread_char_at(text, end, spread_above_ascii_), spread_minimum_, spread_above_ascii_)) {
      const auto [from, to] = spread_window(text, pos, end, spread_maximum_, spread_above_ascii_);
      if (!windows.empty() && from <= windows.back().second) {
        windows.back().second = std::max(windows.back().second, to);
      } else {
        windows.emplace_back(from, to);
      }
    }
    pos = end;
  }
  return windows;
}

namespace {

// The bytes of a host label, by table: the scan passes over every byte of
// every text a mask with labels is given.
constexpr std::array<bool, 256> kLabelBytes = [] {
  std::array<bool, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  }
  return table;
}();

bool is_label_byte(char c) { return kLabelBytes[static_cast<unsigned char>(c)]; }

unsigned char lowered_byte(char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// Whether a label may open at `at`: no letter or digit before it, '-'s
// aside, as the words are cut.
bool opens_word(std::string_view text, std::size_t at) {
  while (at > 0 && text[at - 1] == '-') --at;
  return at == 0 || !is_label_byte(text[at - 1]);
}

// Whether a label may open at `at` glued to a one-letter option ("-hsql",
// "/Ssql"): whether that option is its program's host option is the
// border's to judge.
bool opens_glued(std::string_view text, std::size_t at) {
  return at >= 2 && (text[at - 2] == '-' || text[at - 2] == '/') && is_label_byte(text[at - 1]) &&
         text[at - 1] != '-' && (at == 2 || !is_label_byte(text[at - 3]));
}

// The word [from, end) of letters, digits and '-' with its trailing '-'s
// left out, where it is a known host's first label, judged by its pattern's
// border where it stands.
template <class Shape>
void judge_label(const Remasker::HostLabels& labels, const Shape& shape, const std::vector<Remasker::Pattern>& patterns,
                 std::string_view text, std::size_t from, std::size_t end, Remasker::Place place,
                 std::string& lowered, std::vector<Candidate>& out) {
  std::size_t to = end;
  while (to > from && text[to - 1] == '-') --to;
  if (to - from < shape.shortest || to - from > shape.longest) return;
  if (!shape.first[lowered_byte(text[from])] || !shape.last[lowered_byte(text[to - 1])]) return;
  lowered.assign(text, from, to - from);
  for (char& c : lowered) c = static_cast<char>(lowered_byte(c));
  const auto found = labels.find(lowered);
  if (found == labels.end() || !borders_hold(patterns[found->second].border, text, from, to, place)) return;
  out.push_back({from, to, found->second});
}

// Each run of letters, digits and '-' (those at its ends left out) that is
// a known host's first label. Where few bytes open the labels, their places
// are searched for (memchr passes over what opens no label far faster than
// a walk of every word); else every word is cut and judged. Candidates are
// sorted afterwards, so the order they are found in does not matter.
template <class Shape>
void collect_label_matches(const Remasker::HostLabels& labels, const Shape& shape,
                           const std::vector<Remasker::Pattern>& patterns, std::string_view text,
                           Remasker::Place place, std::vector<Candidate>& out) {
  std::string lowered;
  const auto word_end = [&](std::size_t at) {
    while (at < text.size() && is_label_byte(text[at])) ++at;
    return at;
  };
  if (!shape.openers.empty()) {
    for (const char opener : shape.openers) {
      for (std::size_t pos = text.find(opener); pos != std::string_view::npos; pos = text.find(opener, pos)) {
        if (!opens_word(text, pos) && !opens_glued(text, pos)) {
          ++pos;
          continue;
        }
        const std::size_t end = word_end(pos);
        judge_label(labels, shape, patterns, text, pos, end, place, lowered, out);
        // The opener may be the option a label is glued to ("-SSQL").
        if (pos + 1 < end && opens_glued(text, pos + 1)) {
          judge_label(labels, shape, patterns, text, pos + 1, end, place, lowered, out);
        }
        pos = end;
      }
    }
    return;
  }
  for (std::size_t pos = 0; pos < text.size();) {
    if (!is_label_byte(text[pos])) {
      ++pos;
      continue;
    }
    const std::size_t end = word_end(pos);
    std::size_t from = pos;
    pos = end;
    while (from < end && text[from] == '-') ++from;
    if (from < end) judge_label(labels, shape, patterns, text, from, end, place, lowered, out);
    if (from + 1 < end && opens_glued(text, from + 1)) {
      judge_label(labels, shape, patterns, text, from + 1, end, place, lowered, out);
    }
  }
}

// The labels a decoded reading shows ("srv-1c%20" reads "srv-1c "), each
// mapped back to the span of the text it stands for.
template <class Shape>
void collect_read_labels(const Remasker::HostLabels& labels, const Shape& shape,
                         const std::vector<Remasker::Pattern>& patterns, const remasker::Reading& reading,
                         Remasker::Place place, std::vector<Candidate>& out) {
  std::vector<Candidate> found;
  collect_label_matches(labels, shape, patterns, reading.text, place, found);
  for (const Candidate& c : found) {
    const std::size_t start = reading.starts[c.start];
    const std::size_t end = reading.ends[c.end];
    if (start != remasker::kNoPosition && end != remasker::kNoPosition) out.push_back({start, end, c.pattern});
  }
}

}  // namespace

std::vector<Remasker::Replacement> Remasker::select(std::string_view text, Place place) const {
  std::vector<Replacement> kept;
  if (!automaton_) return kept;
  std::vector<Candidate> candidates;
  collect_matches(*automaton_, patterns_, text, {}, candidates);
  if (!labels_.empty()) collect_label_matches(labels_, label_shape_, patterns_, text, place, candidates);
  collect_bare_matches(*automaton_, patterns_, text, nullptr, spread_windows(text), candidates);
  // A value escaped in any manner, or in another normal form, is found too,
  // and its whole escaped span replaced.
  Continued continued;
  for (const remasker::Reading& reading : remasker::decoded_readings(text)) {
    collect_matches(*automaton_, patterns_, text, {&reading, nullptr}, candidates, &continued);
    if (!labels_.empty()) collect_read_labels(labels_, label_shape_, patterns_, reading, place, candidates);
    collect_bare_matches(*automaton_, patterns_, text, &reading, spread_windows(reading.text), candidates);
    collect_dump_matches(*automaton_, patterns_, dump_pieces_.get(), reading.text, &reading, has_hex_, has_base64_,
                         candidates);
  }
  if (has_hex_) {
    for (const remasker::Reading& run : remasker::hex_runs(text, kShortestHex)) {
      collect_matches(*automaton_, patterns_, text, {&run, nullptr, true}, candidates);
    }
  }
  collect_dump_matches(*automaton_, patterns_, dump_pieces_.get(), text, nullptr, has_hex_, has_base64_, candidates);
  if (!continued.empty()) {
    std::ranges::sort(continued);
    std::erase_if(candidates, [&](const Candidate& c) {
      return judged_whole(patterns_[c.pattern].border) &&
             std::ranges::binary_search(continued, std::tuple(c.start, c.end, patterns_[c.pattern].border));
    });
  }
  if (place != Place::LoginField) keep_in_login_places(patterns_, text, candidates);
  std::ranges::sort(candidates, [](const Candidate& a, const Candidate& b) {
    return std::tuple(a.start, b.end, a.pattern) < std::tuple(b.start, a.end, b.pattern);
  });

  std::size_t cursor = 0;
  for (const Candidate& c : candidates) {
    if (c.start < cursor) continue;
    const std::optional<std::string>& replacement = patterns_[c.pattern].replacement;
    kept.push_back({c.start, c.end, replacement ? &*replacement : nullptr,
                    patterns_[c.pattern].border == Border::TaxpayerNumber});
    cursor = c.end;
  }
  return kept;
}

bool is_secret_pair(const RemaskPair& pair) { return pair.pseudonym == kSecretReplacement; }

namespace remasker {

bool stands_whole(std::string_view text, std::size_t from, std::size_t to) {
  return !continued_before(text, from) && !continued_at(text, to);
}

bool stands_as_host_name(std::string_view text, std::size_t from, std::size_t to) {
  return !continued_before(text, from) && (!continued_at(text, to) || domain_at(text, to));
}

bool is_host_name_pair(const RemaskPair& pair) {
  const std::string_view name = short_name(MaskCategory::Host);
  const std::string_view pseudonym = pair.pseudonym;
  if (!pseudonym.starts_with(name) || pseudonym.substr(name.size(), 1) != "_") return false;
  // An address ("10.0.0.1", "fe80::1") is no name: "10.0.0.1.5" is another address.
  const std::string_view value = pair.real_value;
  const bool dotted_digits = std::ranges::all_of(value, [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
  return !dotted_digits && value.find(':') == std::string_view::npos;
}

bool is_taxpayer_number_pair(const RemaskPair& pair) {
  const std::string_view name = short_name(MaskCategory::Inn);
  const std::string_view pseudonym = pair.pseudonym;
  if (pair.restored || !pseudonym.starts_with(name) || pseudonym.substr(name.size(), 1) != "_") return false;
  const std::string_view value = pair.real_value;
  return (value.size() == 10 || value.size() == 12) && regex_pack::all_ascii_digits(value);
}

namespace {

constexpr std::size_t kCutFrom = 8;
constexpr std::size_t kGluedFrom = 10;

bool of_letters_and_digits(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode_at(text, pos);
    if (!d.valid || !is_word_char(d.code_point)) return false;
    pos += d.length;
  }
  return true;
}

// The value as written and in NFC.
std::vector<RemaskEntry> written_forms(std::string_view real_value) {
  std::vector<RemaskEntry> forms;
  forms.push_back({std::string(real_value), kWholeValue});
  if (std::string normal = nfc(real_value); normal != real_value) forms.push_back({std::move(normal), kWholeValue});
  return forms;
}

struct PatternList {
  std::vector<Remasker::Pattern> patterns;
  PatternTexts texts;  // lowered, one per pattern
  // The secrets' byte forms with their patterns, in order: a list made in
  // parts is joined before they are indexed.
  std::vector<std::pair<std::string, std::uint32_t>> pieces;

  void add(Remasker::Pattern pattern, std::string_view text) {
    patterns.push_back(std::move(pattern));
    append_lowered(texts.open_pattern(), text);
    texts.end_pattern();
  }
};

// Where a half of a secret, or a line of one split over lines, counts: one
// of letters only or digits only (a password like "postgres" or "123456"),
// or one too short to tell from a piece of a word, only where no letter or
// digit touches it, so that "PostgreSQL" and "1234567" stay whole; any
// other wherever it stands.
Remasker::Border piece_border(std::string_view text) {
  if (unicode::count_scalars(text) < kWholeWordBelow || of_one_class(text)) return Remasker::Border::Word;
  return Remasker::Border::None;
}

// A run of all a secret's characters but some, cut at its start, its end or
// both: one of letters only or digits only is an everyday word or number
// ("server", "123456") unless a cut mark tells that it was cut from more.
Remasker::Border run_border(std::string_view run, bool cut_before, bool cut_after) {
  if (!of_one_class(run)) return Remasker::Border::Word;
  if (cut_before && cut_after) return Remasker::Border::MarkEither;
  return cut_before ? Remasker::Border::MarkBefore : Remasker::Border::MarkAfter;
}

// Where a whole secret counts. One as long as `kGluedFrom` characters, or
// one with a character that is neither letter nor digit, is no piece of an
// everyday word, so it is hidden whatever touches it ("passwordKx7mQ2pLw9end");
// a shorter one of letters and digits only where none touches it, so that
// "server12" leaves "server123" whole.
Remasker::Border whole_secret_border(std::string_view secret) {
  if (unicode::count_scalars(secret) >= kGluedFrom || !of_letters_and_digits(secret)) return Remasker::Border::None;
  return Remasker::Border::Word;
}

// What must border a form of a value that is no secret; none when the form
// is too short to look for at all. Another value that merely begins or ends
// with this one is a value of its own, not this one with a suffix.
std::optional<Remasker::Border> value_border(std::string_view text, std::uint8_t kind, Remasker::Border whole,
                                             std::size_t min_length) {
  const std::size_t chars = unicode::count_scalars(text);
  const std::size_t threshold = kind == kLinePiece ? kLinePieceMinimum : min_length;
  if (chars < threshold && !starts_and_ends_with_word_char(text) && chars < min_length) return std::nullopt;
  return whole;
}

// What must border a form of a value; none when the form is too short to
// look for at all.
std::optional<Remasker::Border> border_of(const RemaskEntry& form, std::string_view real_value, bool secret,
                                          Remasker::Border whole, std::size_t min_length) {
  if (secret) {
    // An encoding counts as a whole token only: a few bytes' hex or base64
    // turns up inside longer hex, base64 or digit runs by chance. The hex
    // of a secret of `kCutFrom` characters or more is 16 digits at least,
    // which no longer run (a bytea, a packet) holds by chance.
    if (form.kind == kHex && unicode::count_scalars(real_value) >= kCutFrom) return Remasker::Border::None;
    if (form.kind == kEncoded || form.kind == kHex) return Remasker::Border::Word;
    // No text holds such bytes but by the secret's being in it.
    if (form.kind == kInnerEncoded || form.kind == kUtf16Little || form.kind == kUtf16Big) return Remasker::Border::None;
    // A line of a secret split over lines stands in a text on its own.
    if (form.kind == kLinePiece) return piece_border(form.text);
    return whole_secret_border(real_value);
  }
  return value_border(form.text, form.kind, whole, min_length);
}

// How a value that is no secret stands whole: a host's full name
// ("srv-1c.corp.local") is that host, its domain kept; a taxpayer number
// where the INN rule takes it.
Remasker::Border whole_border(const RemaskPair& pair) {
  if (remasker::is_host_name_pair(pair)) return Remasker::Border::HostName;
  if (remasker::is_taxpayer_number_pair(pair)) return Remasker::Border::TaxpayerNumber;
  if (pair.login_places_only && !pair.restored) return Remasker::Border::LoginPlace;
  return Remasker::Border::Whole;
}

// The byte offset after the first `count` characters.
std::size_t offset_after(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < text.size(); ++i) at += unicode::decode_at(text, at).length;
  return at;
}

// What a relay that shortened a long secret leaves of it: the first and the
// last half, counted where the cut is marked, and every run of all its
// characters but one or two, counted where it stands as a word (`run_border`).
void add_cuts(PatternList& list, const RemaskPair& pair) {
  const std::string_view secret = pair.real_value;
  const std::size_t chars = unicode::count_scalars(secret);
  if (chars < kCutFrom) return;
  const std::size_t half = (chars + 1) / 2;
  const std::size_t head = offset_after(secret, half);
  const std::size_t tail = offset_after(secret, chars - half);
  const Remasker::Border border = piece_border(secret);
  std::string whole = lowercase_with_offsets(secret).text;
  list.add({pair.pseudonym, border, {}, Remasker::Cut::Prefix, whole}, secret.substr(0, head));
  list.add({pair.pseudonym, border, {}, Remasker::Cut::Suffix, std::move(whole)}, secret.substr(tail));
  using Dropped = std::pair<std::size_t, std::size_t>;  // characters left out at the start and at the end
  for (const auto& [dropped_first, dropped_last] : {Dropped{0, 1}, Dropped{1, 0}, Dropped{0, 2}, Dropped{2, 0}, Dropped{1, 1}}) {
    const std::size_t from = offset_after(secret, dropped_first);
    const std::string_view run = secret.substr(from, offset_after(secret, chars - dropped_last) - from);
    list.add({pair.pseudonym, run_border(run, dropped_first > 0, dropped_last > 0)}, run);
  }
}

// The pseudonym's UTF-16 bytes, without the NUL at their outer end where
// the secret's form (`utf16_unread`) lacks one: the text's own NUL stays.
std::string wide_replacement(const RemaskPair& pair, bool big_endian) {
  std::string bytes = utf16_bytes(pair.pseudonym, big_endian);
  if (utf16_unread(pair.real_value, big_endian).size() == utf16_bytes(pair.real_value, big_endian).size()) return bytes;
  return big_endian ? bytes.substr(1) : bytes.substr(0, bytes.size() - 1);
}

// A secret's byte forms, for the pieces of it a dump's line shows alone;
// hidden by its first pattern from `from` on that writes its pseudonym as
// it is (not in UTF-16).
void add_dump_pieces(PatternList& list, const RemaskPair& pair, std::size_t from) {
  for (std::size_t k = from; k < list.patterns.size(); ++k) {
    if (list.patterns[k].replacement != pair.pseudonym) continue;
    for (std::string& bytes : byte_forms(pair.real_value)) list.pieces.emplace_back(std::move(bytes), static_cast<std::uint32_t>(k));
    return;
  }
}

// Every form of one value; with `spelled`, its spellings and escaped forms
// and a secret's forms of its own, else the value only as written.
void add_value(PatternList& list, const RemaskPair& pair, std::size_t min_length, bool spelled) {
  const bool secret = is_secret_pair(pair);
  if (secret && unicode::count_scalars(pair.real_value) < remasker::kSecretFloor) return;
  // Most values are their one form: no list of forms is made for them, which
  // for a large mapping is an allocation or two a value on a shared heap.
  if (spelled && !secret && is_its_one_form(pair.real_value)) {
    const auto border = value_border(pair.real_value, kWholeValue, whole_border(pair), min_length);
    if (border) list.add({pair.pseudonym, *border}, pair.real_value);
    return;
  }
  const std::vector<RemaskEntry> forms = !spelled ? written_forms(pair.real_value)
                                         : secret ? secret_variants(pair.real_value, pair.login)
                                                  : variants(pair.real_value);
  // Only the secret as it reads is looked for spread over blanks; its
  // escaped forms are found so in the decoded readings.
  std::vector<std::string> reads_as;
  if (secret && spelled) {
    reads_as = {pair.real_value, nfc(pair.real_value)};
    if (auto bare = without_white_space(pair.real_value)) reads_as.push_back(std::move(bare->text));
  }
  const Remasker::Border whole = secret ? Remasker::Border::Whole : whole_border(pair);
  const std::size_t first = list.patterns.size();
  for (const RemaskEntry& form : forms) {
    const auto border = border_of(form, pair.real_value, secret, whole, min_length);
    if (!border) continue;
    const bool spread = std::ranges::find(reads_as, form.text) != reads_as.end();
    const bool wide = form.kind == kUtf16Little || form.kind == kUtf16Big;
    std::string replacement = wide ? wide_replacement(pair, form.kind == kUtf16Big) : pair.pseudonym;
    list.add({std::move(replacement), *border, spread ? lowercase_with_offsets(form.text).text : std::string(), Remasker::Cut::None,
              {}, form.kind == kHex, form.kind == kInnerEncoded},
             form.text);
  }
  if (secret && spelled) {
    add_dump_pieces(list, pair, first);
    add_cuts(list, pair);
  }
}

// The bytes of the values, pseudonyms and texts: about what a list of their
// patterns holds.
std::size_t written_bytes(std::span<const RemaskPair> pairs, const std::vector<std::string>& texts) {
  std::size_t bytes = 0;
  for (const RemaskPair& pair : pairs) bytes += pair.real_value.size() + pair.pseudonym.size();
  for (const std::string& text : texts) bytes += text.size();
  return bytes;
}

// What goes after the values' forms: each protected text once, lowered (a
// pseudonym that many findings share would otherwise be a pattern as many
// times over, and each of its occurrences as many matches), and each first
// label once, of two hosts of one label the first's.
PatternTexts protected_after(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                             bool chosen_protected) {
  std::vector<std::string_view> texts;
  texts.reserve((chosen_protected ? 0 : pairs.size()) + protected_texts.size());
  if (!chosen_protected) {
    for (const RemaskPair& pair : pairs) texts.push_back(pair.pseudonym);
  }
  texts.insert(texts.end(), protected_texts.begin(), protected_texts.end());
  // Each text's first place found by sorting, not by a set: a set's node
  // for each of a large mapping's pseudonyms is an allocation, and the
  // program's threads share one heap.
  std::vector<std::uint32_t> order(texts.size());
  std::iota(order.begin(), order.end(), 0u);
  std::ranges::stable_sort(order, {}, [&](std::uint32_t i) { return texts[i]; });
  std::vector<bool> first(texts.size(), false);
  for (std::size_t k = 0; k < order.size(); ++k) {
    first[order[k]] = !texts[order[k]].empty() && (k == 0 || texts[order[k]] != texts[order[k - 1]]);
  }
  PatternTexts lowered;
  lowered.reserve(texts.size(), written_bytes({}, protected_texts) + (chosen_protected ? 0 : written_bytes(pairs, {})));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (!first[i]) continue;
    append_lowered(lowered.open_pattern(), texts[i]);
    lowered.end_pattern();
  }
  return lowered;
}

// The labels' patterns, each label naming its own among them.
struct Labelled {
  Remasker::HostLabels by_label;
  std::vector<Remasker::Pattern> patterns;
};

Labelled labels_after(const std::vector<RemaskPair>& pairs) {
  Labelled out;
  out.by_label.reserve(pairs.size());
  out.patterns.reserve(pairs.size());
  for (const RemaskPair& pair : pairs) {
    const std::optional<std::string_view> label = first_label(pair);
    if (!label) continue;
    const auto index = static_cast<std::uint32_t>(out.patterns.size());
    if (!out.by_label.emplace(lowercase_with_offsets(*label).text, index).second) continue;
    out.patterns.push_back({pair.pseudonym, label_border(*label)});
  }
  return out;
}

// From this many pairs on (the mapping's whole mask at start), the forms
// are made in parts on threads of their own while the protected texts and
// the labels are gathered on two more: each part is a few milliseconds of a
// large list's build.
constexpr std::size_t kGatheredApartFrom = 10'000;
constexpr std::size_t kFormParts = 4;

// Appends `part`, whose pieces name its own patterns, to `list`.
void join(PatternList& list, PatternList part) {
  const auto offset = static_cast<std::uint32_t>(list.patterns.size());
  std::ranges::move(part.patterns, std::back_inserter(list.patterns));
  list.texts.append(part.texts);
  for (auto& [bytes, pattern] : part.pieces) list.pieces.emplace_back(std::move(bytes), pattern + offset);
}

void add_values(PatternList& list, std::span<const RemaskPair> pairs, std::size_t min_length, bool spelled) {
  for (const RemaskPair& pair : pairs) add_value(list, pair, min_length, spelled);
}

// Every value's forms in the pairs' order, made in parts where they are many.
void add_all_values(PatternList& list, const std::vector<RemaskPair>& pairs, std::size_t min_length, bool spelled) {
  if (pairs.size() < kGatheredApartFrom) {
    add_values(list, pairs, min_length, spelled);
    return;
  }
  const std::size_t share = (pairs.size() + kFormParts - 1) / kFormParts;
  const std::span<const RemaskPair> all(pairs);
  std::vector<std::future<PatternList>> parts;
  for (std::size_t from = share; from < pairs.size(); from += share) {
    parts.push_back(std::async(std::launch::async, [=, part = all.subspan(from, std::min(share, pairs.size() - from))] {
      // Most values make one pattern: grown by doubling instead, a part's
      // list would be moved over and again on the heap the threads share.
      PatternList made;
      made.patterns.reserve(part.size());
      made.texts.reserve(part.size(), written_bytes(part, {}));
      add_values(made, part, min_length, spelled);
      return made;
    }));
  }
  add_values(list, all.first(share), min_length, spelled);
  for (auto& part : parts) join(list, part.get());
}

// Each pair's pseudonym is protected too unless `chosen_protected`: then
// `protected_texts` holds every protected text there is to hold. A known
// host's first label follows every pattern the automaton holds, so that a
// value known by itself wins at the same span.
std::optional<Remasker> build_with(const std::vector<RemaskPair>& pairs,
                                   const std::vector<std::string>& protected_texts, std::size_t min_length,
                                   std::size_t max_states, bool spelled, bool chosen_protected = false,
                                   bool host_labels = true) {
  PatternList list;
  // Most values make one pattern, one protected pseudonym and a host's one
  // first label: grown by doubling instead, a list of many would for a
  // moment be held twice.
  list.patterns.reserve((host_labels ? 3 : 2) * pairs.size() + protected_texts.size());
  list.texts.reserve(2 * pairs.size() + protected_texts.size(), written_bytes(pairs, protected_texts));
  const auto protect = [&] { return protected_after(pairs, protected_texts, chosen_protected); };
  const auto label = [&] { return host_labels ? labels_after(pairs) : Labelled(); };
  const bool apart = pairs.size() >= kGatheredApartFrom;
  std::future<PatternTexts> protecting = apart ? std::async(std::launch::async, protect) : std::future<PatternTexts>();
  std::future<Labelled> labelling = apart ? std::async(std::launch::async, label) : std::future<Labelled>();
  add_all_values(list, pairs, min_length, spelled);
  const PatternTexts protected_lowered = apart ? protecting.get() : protect();
  Labelled labelled = apart ? labelling.get() : label();
  auto& patterns = list.patterns;
  auto& texts = list.texts;
  if (patterns.empty()) return std::nullopt;

  patterns.resize(patterns.size() + protected_lowered.size(), Remasker::Pattern{std::nullopt});
  texts.append(protected_lowered);
  const auto labels_from = static_cast<std::uint32_t>(patterns.size());
  for (auto& [lowered, index] : labelled.by_label) index += labels_from;
  std::ranges::move(labelled.patterns, std::back_inserter(patterns));

  auto automaton = AhoCorasick::build(std::move(texts), max_states);
  if (!automaton) {
    qel_observability::warn("qel::anonymizer", "remask automaton failed; hiding text", {{"error", automaton.error()}});
    return Remasker(std::move(patterns), std::nullopt);
  }
  std::shared_ptr<const DumpPieces> pieces;
  if (!list.pieces.empty()) {
    DumpPieces indexed;
    for (auto& [bytes, pattern] : list.pieces) indexed.add(std::move(bytes), pattern);
    pieces = std::make_shared<const DumpPieces>(std::move(indexed));
  }
  return Remasker(std::move(patterns), std::move(*automaton), std::move(labelled.by_label), std::move(pieces));
}

}  // namespace

std::optional<Remasker> build(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                              std::size_t min_length, std::size_t max_states, bool host_labels) {
  return build_with(pairs, protected_texts, min_length, max_states, true, false, host_labels);
}

struct BuildForTexts::Filter {
  OccurrenceFilter keys;
};

BuildForTexts::BuildForTexts(const std::vector<RemaskPair>& pairs, const std::vector<std::string>& protected_texts,
                             std::size_t min_length)
    : pairs_(pairs),
      protected_texts_(protected_texts),
      min_length_(min_length),
      filter_(std::make_unique<Filter>()),
      occurs_(2 * pairs.size() + protected_texts.size(), false) {
  const auto owner = [](std::size_t at) { return static_cast<std::uint32_t>(at); };
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (is_secret_pair(pairs[i])) {
      occurs_[i] = true;
    } else {
      // The forms `build` would search for, dropped once their first bytes are kept.
      PatternList forms;
      add_value(forms, pairs[i], min_length, true);
      for (std::size_t k = 0; k < forms.texts.size(); ++k) filter_->keys.add(std::string(forms.texts[k]), owner(i));
      if (const auto label = first_label(pairs[i])) filter_->keys.add(lowercase_with_offsets(*label).text, owner(i));
    }
    filter_->keys.add(lowercase_with_offsets(pairs[i].pseudonym).text, owner(pairs.size() + i));
  }
  for (std::size_t j = 0; j < protected_texts.size(); ++j) {
    filter_->keys.add(lowercase_with_offsets(protected_texts[j]).text, owner(2 * pairs.size() + j));
  }
  filter_->keys.seal();
}

BuildForTexts::~BuildForTexts() = default;

// Where `select` searches: the lowered text and its lowered decoded
// readings (those without white space hold secrets only). Lowered as
// `lowercase_with_offsets` lowers, without the offsets no search here needs.
void BuildForTexts::look_in(std::string_view text) {
  filter_->keys.mark(unicode::to_lower(text), occurs_);
  for (const Reading& reading : decoded_readings(text)) filter_->keys.mark(unicode::to_lower(reading.text), occurs_);
}

// The kept values in their order, and the protected texts after them as
// `build` adds them, so that of equal matches the same one wins. A
// protected text that stands in no text is left out, a kept value's
// pseudonym too: it would never match.
std::optional<Remasker> BuildForTexts::build() const {
  const std::size_t count = pairs_.size();
  std::vector<RemaskPair> kept;
  std::vector<std::string> kept_protected;
  for (std::size_t i = 0; i < count; ++i) {
    if (occurs_[i]) kept.push_back(pairs_[i]);
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (occurs_[count + i]) kept_protected.push_back(pairs_[i].pseudonym);
  }
  for (std::size_t j = 0; j < protected_texts_.size(); ++j) {
    if (occurs_[2 * count + j]) kept_protected.push_back(protected_texts_[j]);
  }
  return build_with(kept, kept_protected, min_length_, AhoCorasick::kMaxStates, true, true);
}

std::optional<Remasker> build_written(const std::vector<RemaskPair>& pairs, std::size_t min_length) {
  return build_with(pairs, {}, min_length, AhoCorasick::kMaxStates, false);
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
