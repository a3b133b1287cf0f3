// Deterministic JSON text: compact or two-space indented.
#include <emmintrin.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <string_view>

#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"

namespace qel_base::json {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
  }
}

bool in(unsigned char c, unsigned char low, unsigned char high) { return c >= low && c <= high; }

// Length of the well-formed UTF-8 sequence at `i` (lead byte >= 0x80), or 0.
std::size_t well_formed_length(std::string_view text, std::size_t i) {
  // Past the end of the text this gives 0, which lies in no continuation range, so a sequence cut
  // off by the end fails the checks below without a bounds test of its own.
  const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0; };
  const unsigned char lead = byte(0);
  const unsigned char second = byte(1);
  if (in(lead, 0xC2, 0xDF)) return in(second, 0x80, 0xBF) ? 2 : 0;
  // The narrowed ranges for the second byte shut out overlong forms (E0, F0), surrogates (ED) and
  // code points above U+10FFFF (F4). E0 80 80 gives 0 here, while E2 82 AC passes and gives 3.
  const bool second_ok = lead == 0xE0 ? in(second, 0xA0, 0xBF)
                         : lead == 0xED ? in(second, 0x80, 0x9F)
                         : lead == 0xF0 ? in(second, 0x90, 0xBF)
                         : lead == 0xF4 ? in(second, 0x80, 0x8F)
                                        : in(second, 0x80, 0xBF);
  if (!second_ok || !in(byte(2), 0x80, 0xBF)) return 0;
  if (in(lead, 0xE0, 0xEF)) return 3;
  if (in(lead, 0xF0, 0xF4)) return in(byte(3), 0x80, 0xBF) ? 4 : 0;
  // Reached by leads that start no sequence: stray continuation bytes, C0 and C1, and F5 up.
  return 0;
}

// Bytes from `i` on that go out as they are, read 16 at a time: ASCII from
// 0x20 up but the quote and the backslash, and well-formed two-byte UTF-8
// sequences (Cyrillic). Where a block holds anything else, the bytes before
// its first non-ASCII byte are counted and the rest is left to the caller,
// as are the last fewer than 16 bytes.
std::size_t plain_run(std::string_view text, std::size_t i) {
  const std::size_t from = i;
  while (i + 16 <= text.size()) {
    // Signed bytes: 0x80..0xBF are -128..-65, 0xC2..0xDF are -62..-33.
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // Non-ASCII bytes are negative as signed values. The test for control characters has to mask
    // them out, or 0xD0, which is -48, would count as less than 0x20.
    const __m128i high = _mm_cmplt_epi8(bytes, _mm_setzero_si128());
    const __m128i escaped =
        _mm_or_si128(_mm_andnot_si128(high, _mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20))),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'))));
    // 0xC0 and 0xC1 fall between this range and the continuation range. They are thus in neither
    // mask, and the block is handed to the caller.
    const __m128i lead =
        _mm_and_si128(_mm_cmpgt_epi8(bytes, _mm_set1_epi8(-63)), _mm_cmplt_epi8(bytes, _mm_set1_epi8(-32)));
    const __m128i continuation = _mm_cmplt_epi8(bytes, _mm_set1_epi8(-64));
    const auto escaped_mask = static_cast<unsigned>(_mm_movemask_epi8(escaped));
    const auto high_mask = static_cast<unsigned>(_mm_movemask_epi8(high));
    const auto lead_mask = static_cast<unsigned>(_mm_movemask_epi8(lead));
    const auto continuation_mask = static_cast<unsigned>(_mm_movemask_epi8(continuation));
    if (escaped_mask == 0 && high_mask == 0) {
      i += 16;
      continue;
    }
    // Only pairs of a lead and its continuation byte; a lead in the last
    // byte is read with the next block.
    if (escaped_mask == 0 && (high_mask & ~(lead_mask | continuation_mask)) == 0 &&
        ((lead_mask << 1) & 0xFFFF) == continuation_mask) {
      // Bit 15 is the last byte of the block. Stepping 15 puts such a lead first in the next
      // block, since a block that began with its continuation byte would fail the pair test.
      i += (lead_mask & 0x8000) != 0 ? 15 : 16;
      continue;
    }
    // At least one mask is nonzero here, so the bit index is below 16. It may be 0, in which case
    // the caller has to deal with the byte at `i` itself to make progress.
    return i + static_cast<std::size_t>(std::countr_zero(escaped_mask | high_mask)) - from;
  }
  return i - from;
}

template <class Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit values, such as -9223372036854775808, take 20 characters, so the conversion
  // has room and `ec` needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Pretty layout state: nullptr means compact.
struct Indent {
  int level = 0;
};

void newline(std::string& out, const Indent* indent) {
  if (indent == nullptr) return;
  out += '\n';
  out.append(static_cast<std::size_t>(indent->level) * 2, ' ');
}

// Recurses once per nesting level and appends to `out` as it goes. A template, so that Value and
// OrderedValue share it; object members come out in the order in which the container iterates.
// With an Indent, {"a":[1]} takes five lines, the 1 indented by four spaces.
template <class J>
void append_value(std::string& out, const J& value, Indent* indent) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::discarded:
    // JSON text has no form for binary or discarded values, so they are written like null.
    case nlohmann::json::value_t::binary:
      out += "null";
      return;
    case nlohmann::json::value_t::boolean:
      out += value.template get<bool>() ? "true" : "false";
      return;
    case nlohmann::json::value_t::number_integer:
      append_integer(out, value.template get<std::int64_t>());
      return;
    case nlohmann::json::value_t::number_unsigned:
      append_integer(out, value.template get<std::uint64_t>());
      return;
    case nlohmann::json::value_t::number_float:
      append_double(out, value.template get<double>());
      return;
    case nlohmann::json::value_t::string:
      append_string(out, value.template get_ref<const std::string&>());
      return;
    case nlohmann::json::value_t::array: {
      // An empty container stays on one line in the pretty layout too, as no newline() is reached.
      if (value.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      if (indent) ++indent->level;
      bool first = true;
      for (const auto& element : value.template get_ref<const typename J::array_t&>()) {
        if (!first) out += ',';
        first = false;
        newline(out, indent);
        append_value(out, element, indent);
      }
      if (indent) --indent->level;
      newline(out, indent);
      out += ']';
      return;
    }
    case nlohmann::json::value_t::object: {
      if (value.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      if (indent) ++indent->level;
      bool first = true;
      for (const auto& [key, member] : value.template get_ref<const typename J::object_t&>()) {
        if (!first) out += ',';
        first = false;
        newline(out, indent);
        append_string(out, key);
        out += indent ? ": " : ":";
        append_value(out, member, indent);
      }
      if (indent) --indent->level;
      newline(out, indent);
      out += '}';
      return;
    }
  }
}

}  // namespace

// Plain bytes are not copied one by one: `i` moves over them while `run` stays behind, and the
// stretch between the two is appended when a byte needs other treatment or the text ends. Text
// with nothing to escape is therefore copied in one piece. Malformed UTF-8 becomes the replacement
// character instead of failing the write.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    i += plain_run(text, i);
    // plain_run() can take the rest of the text, for example when its length is exactly 16, and
    // then there is no byte at `i` to read.
    if (i >= text.size()) break;
    const auto c = static_cast<unsigned char>(text[i]);
    // Plain ASCII gets here when plain_run() has fewer than 16 bytes left to look at.
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const std::size_t length = well_formed_length(text, i); length > 0) {
        i += length;
        continue;
      }
      out.append(text, run, i - run);
      unicode::append_utf8(out, unicode::kReplacement);
      // The step comes from the decoder, so one replacement character stands for as many bytes as
      // it counts to the malformed sequence. The loop relies on that length being at least 1.
      i += unicode::decode_at(text, i).length;
    } else {
      out.append(text, run, i - run);
      append_escape(out, c);
      ++i;
    }
    // Reached only after a byte was escaped or replaced; the plain branches continue above and
    // leave `run` where it is.
    run = i;
  }
  out.append(text, run, text.size() - run);
  out += '"';
}

namespace {

// std::to_chars gives the shortest digits that read back; they are laid out
// as a fraction when the decimal point falls within 16 digits, else with an
// exponent, and an integral value keeps ".0" so that it reads back as a float.
void append_shortest(std::string& out, double value, bool plus_exponent) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  // The sign is taken off first so that the layout below sees digits alone. Negative zero keeps it
  // and gives -0.0.
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  const std::size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  // std::from_chars accepts a minus but no leading plus, hence the plus is removed before the
  // call.
  int exponent = 0;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  // 1.5 arrives as 1.5e+00, with digits 15 and point 1; 100 arrives as 1e+02, with digit 1 and
  // point 3.
  const int point = exponent + 1;  // digits before the decimal point
  // Integral values: digit 1 with point 3 is padded with two zeros to 100.0. 1e15 has point 16 and
  // is still written out, 1e16 has point 17 and gets an exponent.
  if (point >= length && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (point > 0 && point <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else if (point > -5 && point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // Here `point` is at least 17 or at most -5. 0.00001 has point -4 and was still written as a
    // fraction; 0.000001 has point -5 and becomes 1e-6.
    out += digits.front();
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    // Gives 1e+300 instead of 1e300. A negative exponent brings its own sign from
    // append_integer().
    if (plus_exponent && point - 1 > 0) out += '+';
    append_integer(out, point - 1);
  }
}

}  // namespace

void append_double(std::string& out, double value) { append_shortest(out, value, false); }
void append_double_plus_exponent(std::string& out, double value) { append_shortest(out, value, true); }

void append_compact(std::string& out, const Value& value) { append_value(out, value, nullptr); }

std::string write_compact(const Value& value) {
  std::string out;
  append_value(out, value, nullptr);
  return out;
}

std::string write_compact(const OrderedValue& value) {
  std::string out;
  append_value(out, value, nullptr);
  return out;
}

// The level starts at 0 and the text ends at the root's last character, with no newline after it.
std::string write_pretty(const Value& value) {
  std::string out;
  Indent indent;
  append_value(out, value, &indent);
  return out;
}

}  // namespace qel_base::json
