/*
 * Returns valid UTF-8 unchanged and decodes other bytes as windows-1251 through UTF-16, falling
 * back to the raw bytes when ICU fails.
 */
#include <unicode/ucnv.h>

#include <memory>

#include "qel_base/unicode.hpp"

namespace qel_base::unicode {

std::string utf8_or_cp1251(std::string_view bytes) {
  // The bytes 0xCF 0xF0 fail this test, as 0xF0 cannot continue a sequence, and are decoded as two
  // Cyrillic letters.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> converter(ucnv_open("windows-1251", &status), &ucnv_close);
  if (U_FAILURE(status)) return std::string(bytes);
  // One byte is one UTF-16 unit in a single-byte code page.
  std::u16string text(bytes.size(), u'\0');
  const std::int32_t length = ucnv_toUChars(converter.get(), text.data(), static_cast<std::int32_t>(text.size()), bytes.data(),
                                            static_cast<std::int32_t>(bytes.size()), &status);
  if (U_FAILURE(status)) return std::string(bytes);
  text.resize(static_cast<std::size_t>(length));
  return utf16_to_utf8(text);
}

}  // namespace qel_base::unicode
