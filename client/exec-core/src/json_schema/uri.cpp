/*
 * Resolves schema references with Boost.URL and converts between JSON-pointer text and plain keys.
 * A reference is first made absolute and then split at its fragment, and a fragment that is a
 * pointer can be taken apart into unescaped tokens. Resolution reports failure as a message
 * string, which resolved_reference wraps in a compile error.
 */
#include "json_schema/uri.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "qel_base/hex.hpp"

namespace qel_exec_core::json_schema {

std::expected<std::string, std::string> resolve_uri(std::string_view base, std::string_view reference) {
  const auto base_uri = boost::urls::parse_uri(base);
  if (!base_uri) return std::unexpected("invalid base URI \"" + std::string(base) + "\"");
  const auto ref = boost::urls::parse_uri_reference(reference);
  if (!ref) return std::unexpected("invalid URI reference \"" + std::string(reference) + "\"");
  boost::urls::url resolved;
  if (const auto done = boost::urls::resolve(*base_uri, *ref, resolved); !done) {
    return std::unexpected("cannot resolve \"" + std::string(reference) + "\" against \"" + std::string(base) + "\"");
  }
  return std::string(resolved.buffer());
}

std::pair<std::string, std::string> split_fragment(std::string_view uri) {
  const auto hash = uri.find('#');
  if (hash == std::string_view::npos) return {std::string(uri), {}};
  return {std::string(uri.substr(0, hash)), qel_base::hex::percent_decode(uri.substr(hash + 1))};
}

// One pass over the input keeps the escapes themselves from being escaped again: "a/~" becomes
// "a~1~0".
std::string escape_pointer_token(std::string_view token) {
  std::string out;
  out.reserve(token.size());
  for (const char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// An empty pointer means the root and has no tokens, but "/" has one, the empty key. The leading
// slash is skipped unchecked, so callers must supply it.
std::vector<std::string> pointer_tokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  std::size_t start = 1;
  while (true) {
    const auto slash = pointer.find('/', start);
    const auto raw = pointer.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string token;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      // Each escape is decoded once, so "~01" gives "~1" and not "/". A tilde before any other
      // character, or at the end, is kept.
      if (raw[i] == '~' && i + 1 < raw.size() && (raw[i + 1] == '0' || raw[i + 1] == '1')) {
        token.push_back(raw[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        token.push_back(raw[i]);
      }
    }
    tokens.push_back(std::move(token));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return tokens;
}

}  // namespace qel_exec_core::json_schema
