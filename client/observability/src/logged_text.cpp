#include "qel_observability/logged_text.hpp"

#include <fmt/format.h>

#include "qel_base/unicode.hpp"

namespace qel_observability::logged_text {

namespace {

namespace unicode = qel_base::unicode;

// Of a text longer than this only its head is masked: masking the whole of
// megabytes would cost time for what is not kept, while a secret or value
// the head's end cuts stands far past the kept characters.
constexpr std::size_t kMaskedHeadBytes = std::size_t{64} << 10;

// The byte offset after the first `count` characters, the end at most.
std::size_t offset_after(std::string_view text, std::size_t count) {
  std::size_t at = 0;
  for (std::size_t i = 0; i < count && at < text.size(); ++i) at += unicode::decode_at(text, at).length;
  return at;
}

// At most `bytes` bytes, never ending inside a character.
std::string_view head_bytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// The first kKept characters of `text`, then the whole length of what they came from.
std::string with_length(std::string_view text, std::size_t whole_chars) {
  return fmt::format("{}… ({} characters in all)", text.substr(0, offset_after(text, kKeptChars)), whole_chars);
}

// Whether a text is short enough to be logged whole: a byte is at most a character.
bool short_enough(std::string_view text, std::size_t& chars) {
  if (text.size() <= kKeptChars) return true;
  chars = unicode::count_scalars(text);
  return chars <= kKeptChars;
}

}  // namespace

std::string bounded(std::string_view text) {
  std::size_t chars = 0;
  if (short_enough(text, chars)) return std::string(text);
  return with_length(text, chars);
}

std::string masked_bounded(std::string_view text, const std::function<std::string(std::string_view)>& mask) {
  std::size_t chars = 0;
  if (short_enough(text, chars)) return mask(text);
  return with_length(mask(head_bytes(text, kMaskedHeadBytes)), chars);
}

}  // namespace qel_observability::logged_text
