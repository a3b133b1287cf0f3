/*
 * Tests PageFiles and its helpers on small tables built inside each test from entries that
 * brotli_compress has packed. Paths go into serve, and the tests check the decompressed bytes, the
 * content type and which paths give nothing. The policy test needs no table and searches the
 * policy's text instead.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "brotli_compress.hpp"
#include "qel_web_view/page_files.hpp"

namespace qel_web_view {
namespace {

using testing::brotli_compress;
const auto compress = [](std::string_view text) { return brotli_compress(text); };

TEST(PageFilesTest, ServesEntriesDecompressedWithTheirType) {
  const std::string html = compress("<html>page</html>");
  // A long run of one letter packs into very few bytes, so a decoder that sized its output from
  // its input would fail here.
  const std::string script = compress(std::string(100000, 'x'));
  const std::array<PageFile, 2> table = {{{"/index.html", html}, {"/assets/index-Ab1.js", script}}};
  const PageFiles files(table);

  struct Case {
    const char* path;
    const char* bytes;
    std::size_t size;
    const char* type;
  };
  // A null bytes field leaves only the size and type to check. The first case shows that "/"
  // stands for /index.html, the second that a query string plays no part in the lookup.
  for (const Case& c : {Case{"/", "<html>page</html>", 17, "text/html; charset=utf-8"},
                        Case{"/index.html?qel_token=abc", "<html>page</html>", 17, "text/html; charset=utf-8"},
                        Case{"/assets/index-Ab1.js", nullptr, 100000, "text/javascript; charset=utf-8"}}) {
    const auto served = files.serve(c.path);
    ASSERT_TRUE(served) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(served->bytes.size(), c.size) << c.path;
    if (c.bytes != nullptr) {
      EXPECT_EQ(served->bytes, c.bytes);
    }
  }
  // The lookup is exact: letter case counts, ".." is not resolved and the leading slash is
  // required.
  for (const char* missing : {"/missing.js", "/INDEX.HTML", "/../index.html", "index.html"})
    EXPECT_FALSE(files.serve(missing)) << missing;
}

TEST(PageFilesTest, ClassicIconAddressServesThePagesDrawing) {
  const std::string icon = compress("<svg/>");
  const std::array<PageFile, 1> table = {{{"/favicon.svg", icon}}};
  // The table holds only /favicon.svg, so the answer must come from that entry and carry the SVG
  // type, not an icon type.
  const auto served = PageFiles(table).serve("/favicon.ico");
  ASSERT_TRUE(served);
  EXPECT_EQ(served->bytes, "<svg/>");
  EXPECT_EQ(served->content_type, "image/svg+xml");
  EXPECT_FALSE(PageFiles(std::span<const PageFile>{}).serve("/favicon.ico"));
}

TEST(PageFilesTest, DamagedEntryIsNotServed) {
  // Five bytes are only the start of the compressed stream, so decoding cannot reach its end.
  const std::string damaged = compress("<html>page</html>").substr(0, 5);
  const std::array<PageFile, 1> table = {{{"/index.html", damaged}}};
  EXPECT_FALSE(PageFiles(table).serve("/index.html"));
  EXPECT_FALSE(brotli_decode(compress("abc") + "trailing"));
}

TEST(PageFilesTest, PolicyKeepsThePageToItsOrigin) {
  const std::string policy = content_security_policy("ws://127.0.0.1:4000");
  for (const char* part : {"default-src 'none'", "script-src 'self';", "style-src 'self';", "font-src 'self';",
                           "img-src 'self' data:;", "connect-src 'self' ws://127.0.0.1:4000;", "base-uri 'none'",
                           "form-action 'none'", "frame-ancestors 'none'"})
    EXPECT_NE(policy.find(part), std::string::npos) << part;
  // The origin passed in begins with ws, so a match for "http" would mean that the policy allows a
  // source nobody asked for.
  EXPECT_EQ(policy.find("unsafe"), std::string::npos);
  EXPECT_EQ(policy.find("http"), std::string::npos);
}

}  // namespace
}  // namespace qel_web_view
