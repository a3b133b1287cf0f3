/*
 * Reads a filter such as "info,qel::mcp=debug" and decides which events pass it. Filter::parse
 * turns the text into directives, each a target path and a level, and fails as a whole on the
 * first bad one. Filter::enabled then lets the directive with the longest matching path decide for
 * an event.
 */
#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "qel_observability/log.hpp"

namespace qel_observability {
namespace {

// Below zero, so a plain level >= max_level would let events through; enabled and most_verbose
// both test for it first.
constexpr int kOff = -1;

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n";
  const auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

bool iequals(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    // std::tolower is undefined for negative values, hence the casts of bytes above 127.
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

std::optional<int> parse_level(std::string_view text) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> kLevels{{
      {"trace", static_cast<int>(Level::Trace)},
      {"debug", static_cast<int>(Level::Debug)},
      {"info", static_cast<int>(Level::Info)},
      {"warn", static_cast<int>(Level::Warn)},
      {"error", static_cast<int>(Level::Error)},
      {"off", kOff},
  }};
  for (const auto& [name, value] : kLevels) {
    if (iequals(text, name)) return value;
  }
  return std::nullopt;
}

bool valid_target(std::string_view target) {
  return !target.empty() && std::ranges::all_of(target, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// "qel::mcp" covers "qel::mcp" and "qel::mcp::client", not "qel::mcpx".
bool covers(std::string_view path, std::string_view target) {
  if (path.empty()) return true;
  if (!target.starts_with(path)) return false;
  return target.size() == path.size() || target.substr(path.size()).starts_with("::");
}

}  // namespace

std::expected<Filter, std::string> Filter::parse(std::string_view directives) {
  Filter filter;
  std::size_t pos = 0;
  // The last piece ends at size(), which puts pos at size() + 1 and ends the loop. Empty pieces,
  // as in "info,,", are skipped, but a text of nothing else is an error.
  while (pos <= directives.size()) {
    const auto comma = std::min(directives.find(',', pos), directives.size());
    const std::string_view piece = trim(directives.substr(pos, comma - pos));
    pos = comma + 1;
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    // A piece without "=" is a bare level: its empty target covers every path. "=debug" is turned
    // down, since a written target can't be empty.
    const std::string_view target = eq == std::string_view::npos ? std::string_view{} : trim(piece.substr(0, eq));
    const std::string_view level_text = eq == std::string_view::npos ? piece : trim(piece.substr(eq + 1));
    if (eq != std::string_view::npos && !valid_target(target)) {
      return std::unexpected("invalid target in filter directive \"" + std::string(piece) + "\"");
    }
    const auto level = parse_level(level_text);
    if (!level) return std::unexpected("invalid level in filter directive \"" + std::string(piece) + "\"");
    filter.directives_.push_back(Directive{.target = std::string(target), .max_level = *level});
  }
  if (filter.directives_.empty()) return std::unexpected(std::string("no filter directives"));
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const auto& d : directives_) {
    // A later directive for the same path overrides an earlier one.
    if (covers(d.target, target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  // With "qel=warn,qel::mcp=debug", the target "qel::mcp::client" matches both and the longer path
  // gives debug. A target that no directive covers is disabled.
  return best != nullptr && best->max_level != kOff && static_cast<int>(level) >= best->max_level;
}

std::optional<Level> Filter::most_verbose() const {
  std::optional<Level> result;
  for (const auto& d : directives_) {
    if (d.max_level == kOff) continue;
    const auto level = static_cast<Level>(d.max_level);
    if (!result || level < *result) result = level;
  }
  // Empty when every directive is off. The level may come from a narrow path, so it is only a
  // bound: enabled still decides for each target.
  return result;
}

}  // namespace qel_observability
