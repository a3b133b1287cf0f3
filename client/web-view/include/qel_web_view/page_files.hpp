// The built-in page: a table of files compressed with Brotli at build time,
// decompressed when the page asks for one, and served with the content
// policy that keeps the page to its own origin.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qel_web_view {

struct PageFile {
  std::string_view path;     // from the page root, "/index.html"
  std::string_view brotli;   // the compressed bytes
};

struct ServedFile {
  std::string bytes;
  std::string content_type;
};

class PageFiles {
 public:
  explicit PageFiles(std::span<const PageFile> files) : files_(files) {}

  // "/" is "/index.html"; a query or fragment is ignored. Nothing for a path
  // outside the table or an entry that does not decompress.
  std::optional<ServedFile> serve(std::string_view path) const;

  std::span<const PageFile> files() const { return files_; }

 private:
  std::span<const PageFile> files_;
};

// The type a page file's extension implies.
std::string_view content_type_for(std::string_view path);

// Scripts, styles and fonts from the app origin only, images from it and
// data: URLs; `connect` is added to connect-src (the bridge's WebSocket).
std::string content_security_policy(std::string_view connect = {});

// Whole-buffer Brotli decoding; nothing for a damaged stream.
std::optional<std::string> brotli_decode(std::string_view compressed);

}  // namespace qel_web_view
