/*
 * Converts text between UTF-8 and a handful of single-byte code pages through ICU, with UTF-16 as
 * the step in between. The two directions treat failure differently: decoding falls back to
 * returning the input bytes, while encoding returns no value. A converter is opened for each
 * conversion and closed by its owning pointer.
 */
#include <unicode/ucnv.h>

#include <memory>

#include "qel_base/unicode.hpp"

namespace qel_base::unicode {

namespace {

using Converter = std::unique_ptr<UConverter, decltype(&ucnv_close)>;

const char* icu_name(CodePage page) {
  switch (page) {
    case CodePage::Windows1251: return "windows-1251";
    case CodePage::Cp866: return "ibm-866";
    case CodePage::Koi8R: return "KOI8-R";
    case CodePage::Latin1: return "ISO-8859-1";
    case CodePage::Windows1252: return "windows-1252";
  }
  // Reached by a value outside the enumeration.
  return "windows-1251";
}

// Stopping at the first character the page cannot convert, instead of
// writing a substitute for it.
Converter strict_converter(CodePage page) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(icu_name(page), &status), &ucnv_close);
  if (U_FAILURE(status)) return Converter(nullptr, &ucnv_close);
  ucnv_setFromUCallBack(converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  // The move is needed because the conditional operator would otherwise copy a named unique_ptr,
  // which cannot be copied.
  return U_SUCCESS(status) ? std::move(converter) : Converter(nullptr, &ucnv_close);
}

}  // namespace

std::string from_code_page(std::string_view bytes, CodePage page) {
  UErrorCode status = U_ZERO_ERROR;
  Converter converter(ucnv_open(icu_name(page), &status), &ucnv_close);
  // The result is not UTF-8 in this case if the input was not; the caller gets no sign of it.
  if (U_FAILURE(status)) return std::string(bytes);
  // One byte is one UTF-16 unit in a single-byte code page.
  std::u16string text(bytes.size(), u'\0');
  const std::int32_t length = ucnv_toUChars(converter.get(), text.data(), static_cast<std::int32_t>(text.size()),
                                            bytes.data(), static_cast<std::int32_t>(bytes.size()), &status);
  // The buffer has no room for a terminator, which ICU reports as a warning that U_FAILURE does
  // not count.
  if (U_FAILURE(status)) return std::string(bytes);
  text.resize(static_cast<std::size_t>(length));
  return utf16_to_utf8(text);
}

std::optional<std::string> to_code_page(std::string_view text, CodePage page) {
  if (!is_valid_utf8(text)) return std::nullopt;
  const Converter converter = strict_converter(page);
  if (!converter) return std::nullopt;
  const std::u16string wide = utf8_to_utf16(text);
  // These pages need at most one byte per UTF-16 unit, so the unit count is enough room.
  std::string bytes(wide.size(), '\0');
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t length = ucnv_fromUChars(converter.get(), bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                              wide.data(), static_cast<std::int32_t>(wide.size()), &status);
  // Covers characters the page lacks: the euro sign encodes as the byte 0x80 in Windows1252 but
  // gives nullopt for Latin1.
  if (U_FAILURE(status)) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(length));
  return bytes;
}

std::string utf8_or_cp1251(std::string_view bytes) {
  // UTF-8 is tried first, so windows-1251 bytes that happen to form valid UTF-8 stay as they are:
  // 0xD0 0x90 is kept as one Cyrillic letter.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  return from_code_page(bytes, CodePage::Windows1251);
}

}  // namespace qel_base::unicode
