// The two text helpers of the remasker: escaped forms of a value and
// lower-casing with a map back to the input's byte offsets.
#include <qel_base/unicode.hpp>

#include <algorithm>

#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::remasker {

namespace {

namespace unicode = qel_base::unicode;

constexpr char32_t kCapitalIWithDot = U'\u0130';

std::string replace_all(std::string_view text, char from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == from)
      out += to;
    else
      out += c;
  }
  return out;
}

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

void push_escaped_forms(std::vector<RemaskEntry>& list, std::uint8_t kind, std::string value) {
  if (value.empty()) return;
  std::string doubled = replace_all(value, '\\', "\\\\");
  std::string quoted = replace_all(doubled, '\'', "\\'");
  list.push_back({std::move(value), kind});
  list.push_back({std::move(doubled), kind});
  list.push_back({std::move(quoted), kind});
}

// Most texts of a result (queries, paths, names) are ASCII, whose lowering is
// byte for byte: no case mapping library and no map to build.
void append_lowered(std::string& out, std::string_view text) {
  if (!is_ascii(text)) {
    out += unicode::to_lower(text);
    return;
  }
  const std::size_t at = out.size();
  out.resize(at + text.size());
  std::ranges::transform(text, out.begin() + static_cast<std::ptrdiff_t>(at),
                         [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
}

LoweredText lowercase_with_offsets(std::string_view text) {
  // Lowering the whole text equals lowering each character alone (no context
  // rules), ill-formed bytes stay as they are, and only U+0130 maps to more
  // than one character: walking input and output side by side gives the map.
  if (is_ascii(text)) {
    LoweredText out;
    append_lowered(out.text, text);
    return out;
  }
  LoweredText out;
  out.text = unicode::to_lower(text);
  out.offsets.reserve(out.text.size() + 1);
  std::size_t q = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const unicode::Decoded in = unicode::decode_at(text, pos);
    std::size_t produced = in.length;
    if (in.valid) {
      produced = 0;
      const int chars = in.code_point == kCapitalIWithDot ? 2 : 1;
      for (int i = 0; i < chars && q + produced < out.text.size(); ++i) {
        produced += unicode::decode_at(out.text, q + produced).length;
      }
    }
    out.offsets.push_back(pos);
    if (produced > 1) out.offsets.insert(out.offsets.end(), produced - 1, kNoPosition);
    q += produced;
    pos += in.length;
  }
  out.offsets.push_back(text.size());
  return out;
}

}  // namespace qel_exec_core::anonymizer::remasker
