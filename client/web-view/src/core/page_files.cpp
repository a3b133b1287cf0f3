/*
 * Turns a request path into the bytes and content type of a page file that is held
 * brotli-compressed in memory. A lookup drops the query, maps the root to the index page, compares
 * the whole path with the list and decompresses the match afresh for that request. An unknown path
 * and undecodable data both end in an empty result. The page's content security policy is built
 * here too, apart from the lookup.
 */
#include "qel_web_view/page_files.hpp"

#include <algorithm>
#include <array>

#include <brotli/decode.h>

namespace qel_web_view {
namespace {

std::string_view strip_query(std::string_view path) {
  const auto cut = path.find_first_of("?#");
  return cut == std::string_view::npos ? path : path.substr(0, cut);
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

// Decodes in steps of up to 64 KiB until the decoder stops asking for output space. The whole
// input is given at once, so a request for more input means a cut-off stream and counts as a
// failure, as do bytes left over after the stream's end.
std::optional<std::string> brotli_decode(std::string_view compressed) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, 65536> buffer{};
  auto available_in = compressed.size();
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(compressed.data());
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t available_out = buffer.size();
    auto* next_out = buffer.data();
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    // `available_out` now holds the unused space: with 65000 bytes left, this step wrote 65536 -
    // 65000 = 536.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Row {
    std::string_view suffix;
    std::string_view type;
  };
  static constexpr std::array<Row, 9> rows = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The comparison is case-sensitive, so "/a.HTML" falls through to the general binary type.
  for (const auto& row : rows)
    if (ends_with(path, row.suffix)) return row.type;
  return "application/octet-stream";
}

std::string content_security_policy(std::string_view connect) {
  std::string policy =
      "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; img-src 'self' data:; "
      "connect-src 'self'";
  // The extra sources extend `connect-src`, so they must be added before the next semicolon closes
  // that directive.
  if (!connect.empty()) {
    policy += ' ';
    policy += connect;
  }
  policy += "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
  return policy;
}

std::optional<ServedFile> PageFiles::serve(std::string_view path) const {
  path = strip_query(path);
  if (path.empty() || path == "/") path = "/index.html";
  const auto find = [&](std::string_view wanted) {
    return std::find_if(files_.begin(), files_.end(), [&](const PageFile& f) { return f.path == wanted; });
  };
  auto it = find(path);
  // A browser asks for the classic icon address whatever the page declares;
  // the page ships its icon as a drawing.
  if (it == files_.end() && path == "/favicon.ico") {
    path = "/favicon.svg";
    it = find(path);
  }
  if (it == files_.end()) return std::nullopt;
  auto bytes = brotli_decode(it->brotli);
  if (!bytes) return std::nullopt;
  // The type follows the rewritten path: "/" is served as HTML and the icon fallback as SVG.
  return ServedFile{std::move(*bytes), std::string(content_type_for(path))};
}

}  // namespace qel_web_view
