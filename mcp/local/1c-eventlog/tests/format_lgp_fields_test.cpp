#include <gtest/gtest.h>

#include <string>

#include "format/lgp_fields.hpp"
#include "qel_base/unicode.hpp"

namespace qel_eventlog_server::format::lgp {
namespace {

// The word-at-a-time check answers as the library does for every lead and
// second byte, for the third and fourth bytes at their edges, and wherever
// the sequence falls among ASCII words.
TEST(LgpFields, Utf8CheckAgreesWithTheLibrary) {
  const unsigned char edges[] = {0x41, 0x7F, 0x80, 0xBF, 0xC0};
  for (unsigned a = 0; a < 256; ++a) {
    for (unsigned b = 0; b < 256; ++b) {
      for (unsigned char c : edges) {
        for (unsigned char d : edges) {
          const std::string sequence{static_cast<char>(a), static_cast<char>(b), static_cast<char>(c),
                                     static_cast<char>(d)};
          for (std::size_t lead : {0u, 5u, 13u}) {
            const auto text = std::string(lead, 'x') + sequence + (lead % 2 ? "Яz" : "");
            ASSERT_EQ(is_utf8(text), qel_base::unicode::is_valid_utf8(text)) << a << ' ' << b << ' ' << +c << ' ' << +d
                                                                             << ' ' << lead;
            ASSERT_EQ(is_utf8(text.substr(0, lead + 2)), qel_base::unicode::is_valid_utf8(text.substr(0, lead + 2)));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace qel_eventlog_server::format::lgp
