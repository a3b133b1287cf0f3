// The readings of a text in which a known value may hide behind escapes:
// character references, percent escapes (with "+" as a blank or not) and
// JSON escapes decoded (a layer at a time, as JSON inside JSON nests them),
// and NFC applied, each with the input offsets its match boundaries stand
// for; and a text with its white space and zero-width characters removed.
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <qel_base/hex.hpp>
#include <qel_base/unicode.hpp>

#include "qel_exec_core/anonymizer/remasker.hpp"
#include "remasker_html_names.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

namespace unicode = qel_base::unicode;

// JSON inside JSON inside a string is as deep as results nest escapes.
constexpr int kMaxLayers = 3;
// The longest of HTML's names ("CounterClockwiseContourIntegral") and ";".
constexpr std::size_t kMaxReferenceLength = 32;

// Whether "+" stands for a blank, as form encoding writes it.
enum class Plus : bool { AsWritten, Blank };

// Builds a reading unit by unit: each unit is the bytes one piece of the
// source stands for, and only its edges map back to the source.
class ReadingBuilder {
 public:
  explicit ReadingBuilder(std::size_t size_hint) {
    out_.text.reserve(size_hint);
    out_.starts.reserve(size_hint + 1);
    out_.ends.reserve(size_hint + 1);
    out_.ends.push_back(0);
  }

  void unit(std::string_view bytes, std::size_t from, std::size_t to) {
    if (bytes.empty()) return;
    out_.text.append(bytes);
    out_.starts.push_back(from);
    out_.starts.insert(out_.starts.end(), bytes.size() - 1, kNoPosition);
    out_.ends.insert(out_.ends.end(), bytes.size() - 1, kNoPosition);
    out_.ends.push_back(to);
  }

  Reading finish(std::size_t source_size) && {
    out_.starts.push_back(source_size);
    return std::move(out_);
  }

 private:
  Reading out_;
};

std::string utf8_of(char32_t code_point) {
  std::string out;
  unicode::append_utf8(out, code_point);
  return out;
}

bool is_scalar(std::uint32_t c) { return c != 0 && c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool lower_less(std::string_view a, std::string_view b) {
  return std::ranges::lexicographical_compare(a, b, {}, ascii_lower, ascii_lower);
}

// HTML's name, exactly as written, else in any letter case (the first of
// those, which all lower to one text).
const HtmlName* html_name(std::string_view name) {
  const std::span<const HtmlName> names = html_names();
  const auto [first, last] = std::ranges::equal_range(names, name, lower_less, &HtmlName::name);
  if (first == last) return nullptr;
  const auto exact = std::ranges::find(first, last, name, &HtmlName::name);
  return exact != last ? &*exact : &*first;
}

std::string utf8_of(const HtmlName& named) {
  std::string out;
  unicode::append_utf8(out, named.first);
  if (named.second != 0) unicode::append_utf8(out, named.second);
  return out;
}

// "&name;", "&#NNN;" or "&#xHH;" at `at`: what it stands for and its length.
std::optional<std::pair<std::string, std::size_t>> reference_at(std::string_view text, std::size_t at) {
  // Looked for only as far as a reference reaches: a text of many "&"
  // without ";" stays one pass.
  const std::size_t found = text.substr(at + 1, kMaxReferenceLength).find(';');
  if (found == std::string_view::npos) return std::nullopt;
  const std::size_t semicolon = at + 1 + found;
  const std::string_view body = text.substr(at + 1, semicolon - at - 1);
  const std::size_t length = semicolon + 1 - at;
  if (body.size() >= 2 && body[0] == '#') {
    const bool hex = body[1] == 'x' || body[1] == 'X';
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : digits) {
      const int d = hex ? qel_base::hex::digit_value(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
      if (d < 0) return std::nullopt;
      value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (value > 0x10FFFF) return std::nullopt;
    }
    if (!is_scalar(value)) return std::nullopt;
    return std::pair{utf8_of(static_cast<char32_t>(value)), length};
  }
  if (const HtmlName* named = html_name(body)) return std::pair{utf8_of(*named), length};
  return std::nullopt;
}

std::optional<std::uint32_t> hex4_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t value = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const int d = qel_base::hex::digit_value(text[i]);
    if (d < 0) return std::nullopt;
    value = value * 16 + static_cast<std::uint32_t>(d);
  }
  return value;
}

// A JSON (or quote) escape at `at`, a backslash: the bytes and the length.
// Not "\b" nor "\f": no value holds a backspace or a form feed, while
// Windows paths are full of "\bin" and "\files".
std::optional<std::pair<std::string, std::size_t>> escape_at(std::string_view text, std::size_t at) {
  if (at + 1 >= text.size()) return std::nullopt;
  const char c = text[at + 1];
  switch (c) {
    case '"': case '\\': case '/': case '\'': return std::pair{std::string(1, c), std::size_t{2}};
    case 'n': return std::pair{std::string("\n"), std::size_t{2}};
    case 'r': return std::pair{std::string("\r"), std::size_t{2}};
    case 't': return std::pair{std::string("\t"), std::size_t{2}};
    case 'u': break;
    default: return std::nullopt;
  }
  const auto unit = hex4_at(text, at + 2);
  if (!unit) return std::nullopt;
  if (*unit >= 0xD800 && *unit <= 0xDBFF) {
    if (at + 7 >= text.size() || text[at + 6] != '\\' || text[at + 7] != 'u') return std::nullopt;
    const auto low = hex4_at(text, at + 8);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
    const char32_t joined = 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
    return std::pair{utf8_of(joined), std::size_t{12}};
  }
  if (!is_scalar(*unit)) return std::nullopt;
  return std::pair{utf8_of(static_cast<char32_t>(*unit)), std::size_t{6}};
}

// Three single-character searches run far faster than one search for a set.
bool may_hold_escapes(std::string_view text, Plus plus) {
  const std::string_view marks = plus == Plus::Blank ? "&%\\+" : "&%\\";
  return std::ranges::any_of(marks, [text](char c) { return text.find(c) != std::string_view::npos; });
}

// What the escape at `at` stands for and how long it is; none when no
// escape starts there.
std::optional<std::pair<std::string, std::size_t>> escape_here(std::string_view text, std::size_t at, Plus plus) {
  const char c = text[at];
  if (c == '&') {
    return reference_at(text, at);
  } else if (c == '+' && plus == Plus::Blank) {
    return std::pair{std::string(" "), std::size_t{1}};
  } else if (c == '%' && at + 2 < text.size()) {
    const int high = qel_base::hex::digit_value(text[at + 1]);
    const int low = qel_base::hex::digit_value(text[at + 2]);
    if (high >= 0 && low >= 0) return std::pair{std::string(1, static_cast<char>(high * 16 + low)), std::size_t{3}};
  } else if (c == '\\') {
    return escape_at(text, at);
  }
  return std::nullopt;
}

// One layer of escapes decoded; none when the text holds none.
std::optional<Reading> decode_layer(std::string_view text, Plus plus) {
  if (!may_hold_escapes(text, plus)) return std::nullopt;
  std::size_t first = 0;
  while (first < text.size() && !escape_here(text, first, plus)) ++first;
  if (first == text.size()) return std::nullopt;
  ReadingBuilder out(text.size());
  for (std::size_t i = 0; i < first; ++i) out.unit(text.substr(i, 1), i, i + 1);
  for (std::size_t i = first; i < text.size();) {
    if (const auto escape = escape_here(text, i, plus)) {
      out.unit(escape->first, i, i + escape->second);
      i += escape->second;
    } else {
      out.unit(text.substr(i, 1), i, i + 1);
      ++i;
    }
  }
  return std::move(out).finish(text.size());
}

const icu::Normalizer2* nfc_normalizer() {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_SUCCESS(status) ? normalizer : nullptr;
}

bool is_nfc(const icu::Normalizer2& normalizer, std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const UBool normalized =
      normalizer.isNormalizedUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())), status);
  return U_FAILURE(status) || normalized;
}

// Whether every character is one NFC keeps as it is and never composes
// with a neighbour: below U+0300, or a Cyrillic letter. Most texts of a
// result are, and so need no normaliser.
bool plainly_nfc(std::string_view text) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, sizeof word);
      if ((word & kHighBits) != 0) break;
      i += 8;
    }
    if (i >= text.size()) break;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) continue;
    if (i + 1 >= text.size()) return false;
    const auto next = static_cast<unsigned char>(text[i + 1]);
    const bool below_combining = lead >= 0xC2 && lead <= 0xCB;
    const bool cyrillic_letter = (lead >= 0xD0 && lead <= 0xD3) && !(lead == 0xD2 && next >= 0x83 && next <= 0x89);
    if (!below_combining && !cyrillic_letter) return false;
    ++i;
  }
  return true;
}

// NFC segment by segment (a segment starts where the normaliser has a
// boundary, and an ill-formed byte is a segment of its own, kept as it is),
// each mapped to the segment it came from; none when the text is in NFC
// already. One stray byte, raw or percent-decoded, leaves the rest
// normalised.
std::optional<Reading> nfc_reading(std::string_view text) {
  if (plainly_nfc(text)) return std::nullopt;
  const icu::Normalizer2* normalizer = nfc_normalizer();
  if (normalizer == nullptr) return std::nullopt;
  if (unicode::is_valid_utf8(text) && is_nfc(*normalizer, text)) return std::nullopt;
  ReadingBuilder out(text.size());
  bool changed = false;
  std::size_t segment = 0;
  auto flush = [&](std::size_t end) {
    if (end == segment) return;
    const std::string_view piece = text.substr(segment, end - segment);
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString composed = normalizer->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(piece.data(), static_cast<std::int32_t>(piece.size()))), status);
    std::string bytes;
    if (U_SUCCESS(status)) composed.toUTF8String(bytes);
    const std::string_view unit = U_SUCCESS(status) ? std::string_view(bytes) : piece;
    changed = changed || unit != piece;
    out.unit(unit, segment, end);
    segment = end;
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded d = unicode::decode_at(text, pos);
    if (!d.valid) {
      flush(pos);
      out.unit(text.substr(pos, d.length), pos, pos + d.length);
      segment = pos + d.length;
    } else if (pos > segment && normalizer->hasBoundaryBefore(static_cast<UChar32>(d.code_point))) {
      flush(pos);
    }
    pos += d.length;
  }
  flush(text.size());
  if (!changed) return std::nullopt;
  return std::move(out).finish(text.size());
}

// `outer` maps into the text that `inner` maps into the source: one map
// straight into the source.
Reading composed(Reading outer, const Reading& inner) {
  for (std::size_t& at : outer.starts) {
    if (at != kNoPosition) at = inner.starts[at];
  }
  for (std::size_t& at : outer.ends) {
    if (at != kNoPosition) at = inner.ends[at];
  }
  return outer;
}

Reading with_nfc(Reading reading) {
  auto normal = nfc_reading(reading.text);
  return normal ? composed(std::move(*normal), reading) : std::move(reading);
}

// Up to `kMaxLayers` layers of escapes decoded, each in NFC.
void push_layers(std::vector<Reading>& readings, std::string_view text, Plus plus) {
  std::optional<Reading> layer = decode_layer(text, plus);
  for (int depth = 1; layer; ++depth) {
    readings.push_back(with_nfc(std::move(*layer)));
    // The layer past the last one read is not decoded at all.
    if (depth == kMaxLayers) break;
    const Reading& last = readings.back();
    layer = decode_layer(last.text, plus);
    if (layer) layer = composed(std::move(*layer), last);
  }
}

bool holds_encoded_plus(std::string_view text) {
  for (std::size_t at = text.find("%2"); at != std::string_view::npos; at = text.find("%2", at + 1)) {
    if (at + 2 < text.size() && ascii_lower(text[at + 2]) == 'b') return true;
  }
  return false;
}

// Hex digits, and the characters a byte's prefix starts with: a text's
// other characters are passed over by a look-up each.
enum HexClass : unsigned char { kNoHex, kHexDigit, kPrefixStart };
constexpr std::array<unsigned char, 256> kHexClasses = [] {
  std::array<unsigned char, 256> table{};
  for (const unsigned char c : {'\\', '%'}) table[c] = kPrefixStart;
  for (unsigned c = 0; c < table.size(); ++c) {
    if (qel_base::hex::digit_value(static_cast<char>(c)) >= 0) table[c] = kHexDigit;
  }
  return table;
}();

bool is_hex_digit(char c) { return kHexClasses[static_cast<unsigned char>(c)] == kHexDigit; }

// One byte's prefix, or bytes' plain digits with one before them.
struct HexChunk {
  std::size_t from = 0;    // where its prefix starts
  std::size_t digits = 0;  // where its digits start
  std::size_t to = 0;
};

constexpr std::string_view kHexSeparators = " ,:-;";
constexpr std::size_t kMaxHexSeparator = 2;

// The length of the byte prefix ("0x", "0X", "\x", "%") at `at` that two
// hex digits follow; 0 when none.
std::size_t hex_prefix_at(std::string_view text, std::size_t at) {
  std::size_t length = 0;
  if (text[at] == '%') {
    length = 1;
  } else if ((text[at] == '0' || text[at] == '\\') && at + 1 < text.size() &&
             (text[at + 1] == 'x' || (text[at] == '0' && text[at + 1] == 'X'))) {
    length = 2;
  }
  const std::size_t after = at + length;
  if (length == 0 || after + 1 >= text.size() || !is_hex_digit(text[after]) || !is_hex_digit(text[after + 1])) return 0;
  return length;
}

// A prefix or none, then an even number of hex digits; a prefixed byte
// that the next one's prefix follows ("0x4b0x78") is two digits.
std::optional<HexChunk> hex_chunk_at(std::string_view text, std::size_t at) {
  if (kHexClasses[static_cast<unsigned char>(text[at])] == kNoHex) return std::nullopt;
  const std::size_t digits = at + hex_prefix_at(text, at);
  if (digits > at && digits + 2 < text.size() && hex_prefix_at(text, digits + 2) > 0) {
    return HexChunk{at, digits, digits + 2};
  }
  std::size_t to = digits;
  while (to < text.size() && is_hex_digit(text[to])) ++to;
  if (to == digits || (to - digits) % 2 != 0) return std::nullopt;
  return HexChunk{at, digits, to};
}

// The next chunk after `end` across a separator of up to two characters;
// with none between them, only one that starts with a prefix.
std::optional<HexChunk> next_hex_chunk(std::string_view text, std::size_t end) {
  std::size_t at = end;
  while (at < text.size() && at - end < kMaxHexSeparator && kHexSeparators.find(text[at]) != std::string_view::npos) ++at;
  auto next = hex_chunk_at(text, at);
  if (!next || (at == end && next->digits == next->from)) return std::nullopt;
  return next;
}

// The whole character that ends at `end` or starts at `at`, for a border.
std::size_t char_start_before(std::string_view text, std::size_t end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

std::size_t digit_count(const std::vector<HexChunk>& chunks) {
  std::size_t count = 0;
  for (const HexChunk& chunk : chunks) count += chunk.to - chunk.digits;
  return count;
}

// The run's plain digits between the characters around it.
Reading hex_run_reading(std::string_view text, const std::vector<HexChunk>& chunks) {
  ReadingBuilder out(2 * (chunks.back().to - chunks.front().from) + 8);
  const std::size_t first = chunks.front().from;
  if (first > 0) {
    const std::size_t before = char_start_before(text, first);
    out.unit(text.substr(before, first - before), before, first);
  }
  for (const HexChunk& chunk : chunks) {
    for (std::size_t at = chunk.digits; at < chunk.to; at += 2) {
      out.unit(text.substr(at, 2), at == chunk.digits ? chunk.from : at, at + 2);
    }
  }
  const std::size_t last = chunks.back().to;
  if (last < text.size()) {
    const std::size_t after = last + unicode::decode_at(text, last).length;
    out.unit(text.substr(last, after - last), last, after);
  }
  return std::move(out).finish(text.size());
}

}  // namespace

std::string nfc(std::string_view text) {
  auto normal = nfc_reading(text);
  return normal ? std::move(normal->text) : std::string(text);
}

std::vector<Reading> decoded_readings(std::string_view text) {
  std::vector<Reading> readings;
  if (auto normal = nfc_reading(text)) readings.push_back(std::move(*normal));
  push_layers(readings, text, Plus::AsWritten);
  // A "+" of the value itself is "%2B" in form encoding, so a text that
  // holds neither is read as written only.
  if (text.find('+') != std::string_view::npos || holds_encoded_plus(text)) push_layers(readings, text, Plus::Blank);
  return readings;
}

std::vector<Reading> hex_runs(std::string_view text, std::size_t min_digits) {
  std::vector<Reading> runs;
  for (std::size_t pos = 0; pos < text.size();) {
    // A run starts where no hex digit stands before it.
    std::optional<HexChunk> chunk =
        pos > 0 && is_hex_digit(text[pos - 1]) ? std::nullopt : hex_chunk_at(text, pos);
    if (!chunk) {
      ++pos;
      continue;
    }
    std::optional<HexChunk> next = next_hex_chunk(text, chunk->to);
    // A run of plain digits alone reads as the text does.
    if (!next && chunk->digits == chunk->from) {
      pos = chunk->to;
      continue;
    }
    std::vector<HexChunk> chunks{*chunk};
    for (; next; next = next_hex_chunk(text, chunks.back().to)) chunks.push_back(*next);
    if (digit_count(chunks) >= min_digits) runs.push_back(hex_run_reading(text, chunks));
    pos = chunks.back().to;
  }
  return runs;
}

bool is_removed_blank(char32_t c) {
  // Zero-width space, non-joiner, joiner, word joiner, the byte order mark
  // and the Mongolian vowel separator: no White_Space, yet they show nothing.
  constexpr std::u32string_view kZeroWidth = U"\u200B\u200C\u200D\u2060\uFEFF\u180E";
  return unicode::is_white_space(c) || kZeroWidth.find(c) != std::u32string_view::npos;
}

std::optional<Reading> without_white_space(std::string_view text) {
  const auto is_blank_at = [text](std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    // Every removed blank is an ASCII space or starts with one of these
    // bytes: any other character is told without a look at its properties.
    const bool may_be = lead == ' ' || (lead >= '\t' && lead <= '\r') || lead == 0xC2 || lead == 0xE1 ||
                        lead == 0xE2 || lead == 0xE3 || lead == 0xEF;
    if (lead < 0x80) return std::pair{may_be, std::size_t{1}};
    const unicode::Decoded d = unicode::decode_at(text, pos);
    return std::pair{may_be && d.valid && is_removed_blank(d.code_point), d.length};
  };
  std::optional<ReadingBuilder> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [blank, length] = is_blank_at(pos);
    if (blank && !out) {
      out.emplace(text.size());
      for (std::size_t i = 0; i < pos; ++i) out->unit(text.substr(i, 1), i, i + 1);
    } else if (!blank && out) {
      out->unit(text.substr(pos, length), pos, pos + length);
    }
    pos += length;
  }
  if (!out) return std::nullopt;
  return std::move(*out).finish(text.size());
}

}  // namespace qel_exec_core::anonymizer::remasker
