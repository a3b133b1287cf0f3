// Searches for any of a few ASCII bytes, sixteen bytes at a time.
#pragma once

#include <emmintrin.h>

#include <bit>
#include <cstddef>
#include <string_view>

namespace qel_techlog_server::format {

// The position of the first of `Bytes` at or after `from`, or the size.
template <char... Bytes>
std::size_t find_any_of(std::string_view text, std::size_t from) {
  const char* const data = text.data();
  const std::size_t size = text.size();
  std::size_t at = from;
  for (; at < size && size - at >= 16; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
    const __m128i hits = (_mm_cmpeq_epi8(block, _mm_set1_epi8(Bytes)) | ...);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return at + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; at < size; ++at) {
    if (((data[at] == Bytes) || ...)) return at;
  }
  return size;
}

}  // namespace qel_techlog_server::format
