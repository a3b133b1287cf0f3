/*
 * Converts ServerFacts to and from the text kept as the snapshot; parse wraps read_facts for
 * callers that need only the facts or nothing.
 */
#include "qel_executor/collector/server_facts/server_facts.hpp"
#include "qel_observability/log.hpp"

namespace qel_executor::collector::server_facts {

std::string serialize_facts(const ServerFacts& facts) { return commands::server_facts::to_text(facts); }

std::expected<ServerFacts, std::string> read_facts(std::string_view text) {
  auto facts = commands::server_facts::from_text(text);
  if (!facts) return std::unexpected(facts.error().text());
  return std::move(*facts);
}

// The reader's error is logged here because the nullopt returned carries no reason; the snapshot
// code then treats the row as having no facts.
std::optional<ServerFacts> parse(std::string_view text) {
  auto facts = read_facts(text);
  if (facts) return std::move(*facts);
  qel_observability::warn("qel::collector::server_facts", "facts snapshot json does not parse",
                          {{"error", facts.error()}});
  return std::nullopt;
}

}  // namespace qel_executor::collector::server_facts
