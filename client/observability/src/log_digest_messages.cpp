// Message normalisation and the known-message table.
#include "qel_observability/log_digest_messages.hpp"

#include <fmt/core.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "qel_base/regex.hpp"
#include "qel_observability/log_digest.hpp"

namespace qel_observability::log_digest {
namespace {

using qel_base::regex::Regex;

// Alternatives, leftmost first: quoted absolute paths (double, single),
// unquoted Windows paths, URLs, slash paths, UUIDs, IPv4, bracketed IPv6,
// three shapes of bare IPv6, dotted names, clock times, numbers.
constexpr std::string_view kGroupNormalization =
    R"re((?i)"(?:[a-z]:[\\/]|\\\\|/)[^"\r\n]*"|'(?:[a-z]:[\\/]|\\\\|/)[^'\r\n]*'|(?:[a-z]:[\\/]|\\\\)[^\s;\"']+|(?:https?|wss?)://[^\s;\"']+|(?:/[\p{L}\p{N}_.*-]+)+/?|\b[0-9a-f]{8}(?:-[0-9a-f]{4}){3}-[0-9a-f]{12}\b|\b(?:\d{1,3}\.){3}\d{1,3}(?::\d+)?\b|\[[0-9a-f:]+\](?::\d+)?|(?:\b[0-9a-f]{1,4}:){2,}[0-9a-f:]*|\b[0-9a-f]{1,4}::[0-9a-f:]+|::[0-9a-f:]+|\b[\p{L}\p{N}_-]+(?:\.[\p{L}\p{N}_-]+)+(?::\d+)?\b|\b\d{1,2}:\d{2}(?::\d{2}(?:\.\d+)?)?\b|\b\d+(?:\.\d+)?\b)re";
constexpr std::string_view kEventCode = R"re(^[a-z_][a-z0-9_]*(?:\.[a-z_][a-z0-9_]*)+$)re";

// A pattern that does not compile is a programming error.
Regex compile_or_die(std::string_view name, std::string_view pattern) {
  auto compiled = Regex::compile(pattern);
  if (!compiled) {
    fmt::print(stderr, "{}: {}\n", name, compiled.error().message);
    std::abort();
  }
  return *std::move(compiled);
}

const Regex& group_normalization() {
  static const Regex regex = compile_or_die("group normalization pattern", kGroupNormalization);
  return regex;
}

const Regex& event_code() {
  static const Regex regex = compile_or_die("event code pattern", kEventCode);
  return regex;
}

bool is_event_code(std::string_view text) {
  const auto found = event_code().find(text);
  return found && found->has_value();
}

}  // namespace

std::string normalize_message(std::string_view text) {
  if (is_event_code(text)) return std::string(text);
  auto replaced = group_normalization().replace_all(text, messages::kPlaceholder);
  // A search that gives up leaves the text as it is: still the same key for
  // the same record in both passes.
  if (!replaced) return std::string(text);
  return *std::move(replaced);
}

std::string display_message(std::string_view message) {
  const std::string_view head = message.substr(0, message.find(kCauseSeparator));
  for (const auto& known : messages::kKnownMessages) {
    if (head.find(known.logged) != std::string_view::npos) return std::string(known.display);
  }
  return std::string(message);
}

}  // namespace qel_observability::log_digest
