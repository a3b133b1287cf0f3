// Brotli compression for the tests' page tables.
#pragma once

#include <brotli/encode.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace qel_web_view::testing {

inline std::string brotli_compress(std::string_view text) {
  // The buffer starts at the encoder's worst-case size plus 16 spare bytes. size goes into the
  // call as the capacity and comes back as the length written, which the resize then keeps.
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

}  // namespace qel_web_view::testing
