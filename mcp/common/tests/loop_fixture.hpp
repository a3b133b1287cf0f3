// Runs the loop over an input text and collects what it wrote.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "qel_mcp_common/stdio_loop.hpp"

namespace qel_mcp_common::testing {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The rewind matters: without it the loop would start reading at the end of the text just written.
inline File input_of(const std::string& text) {
  File in(std::tmpfile());
  std::fwrite(text.data(), 1, text.size(), in.get());
  std::rewind(in.get());
  return in;
}

inline std::string contents(std::FILE* f) {
  std::rewind(f);
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
  return out;
}

struct Served {
  std::expected<void, stdio::IoError> result;
  std::string out;
};

// Closes both files on return. That suits loops ended by their input, since the reader is then
// finished with it; after a failed write the reader may still be using the input, so such a test
// must keep it open itself.
inline Served serve_text(const stdio::Dispatch& dispatch, const std::string& input) {
  auto in = input_of(input);
  File out(std::tmpfile());
  auto result = stdio::serve_lines(dispatch, in.get(), out.get());
  return {std::move(result), contents(out.get())};
}

}  // namespace qel_mcp_common::testing
