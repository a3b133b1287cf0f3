/*
 * Turns a SeedError into the text shown to the user and written to the log. Each kind of error has
 * its own wording, and the argument, alias or variable name it quotes passes through debug_quoted,
 * so control characters in it cannot break up the line.
 */
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "seed_secret.hpp"

namespace qel_seed_secret {
namespace {

// Joins several lambdas into one callable, from which std::visit picks by type. A new alternative
// in SeedError without a matching lambda fails to compile.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = qel_base::unicode::decode_at(text, at);
    const char32_t c = decoded.code_point;
    // Advances by the decoded length, so a multi-byte character is handled as one unit and is
    // never split.
    at += decoded.length;
    switch (c) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\t': out += "\\t"; break;
      case U'\0': out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
          qel_base::unicode::append_utf8(out, c);
        }
    }
  }
  out += '"';
  return out;
}

std::string seed_error_message(const SeedError& error) {
  return std::visit(
      Overloaded{
          [](const SeedError::MissingArgument& e) { return "missing required CLI argument: " + e.option; },
          [](const SeedError::UnknownArgument& e) { return "unknown CLI argument: " + debug_quoted(e.argument); },
          [](const SeedError::ConflictingSources&) {
            return std::string("choose exactly one secret source: --from-stdin / --from-file / --from-env");
          },
          [](const SeedError::BadAlias& e) {
            return "alias " + debug_quoted(e.alias) +
                   " is not in `<service>::<account>` form: it must contain `::` with a non-empty service before the "
                   "FIRST `::` and a non-empty account after it";
          },
          [](const SeedError::EmptySecret& e) { return "secret is empty after reading from " + e.source; },
          [](const SeedError::EnvVarNotSet& e) { return "env var " + debug_quoted(e.name) + " is not set"; },
          [](const SeedError::StdinRead& e) { return "failed to read secret from stdin: " + e.error; },
          [](const SeedError::FileRead& e) { return fmt::format("failed to read secret file {}: {}", e.path, e.error); },
          [](const SeedError::Store& e) { return "machine secret store failed: " + e.error; },
      },
      error.value);
}

}  // namespace qel_seed_secret
