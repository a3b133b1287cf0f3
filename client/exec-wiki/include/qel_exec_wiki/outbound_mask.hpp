// What every text bound for the contributions service goes through before it
// leaves the machine, whoever wrote it: the access key and tenant tokens are
// hidden, the tool-result masker runs over every key and string (with its
// masking event and audit row), known real values become their pseudonyms,
// the log masker's registry applies, and the structural pass stages the text.
// Personal data that survives stops the send.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_exec_core/anonymizer/contour3.hpp"
#include "qel_exec_core/anonymizer/mapping_events.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"
#include "qel_exec_core/db/shared_handle.hpp"
#include "qel_platform/clock.hpp"
#include "qel_platform/random.hpp"

namespace qel_exec_wiki::outbound_mask {

inline constexpr std::string_view kSecretText = "[секрет]";
// Tokens of the service's tenants start so.
inline constexpr std::string_view kTenantTokenPrefix = "qel_tk_";

// Every occurrence of the key (exact, left to right), then every tenant token
// (the prefix and one or more of [A-Za-z0-9_-]), as "[секрет]".
std::string redact_secrets(std::string_view text, std::string_view access_key);

// The masker's schema of a value's shape: every string free text.
nlohmann::json freetext_schema(const nlohmann::json& value);

struct OutboundDeps {
  std::shared_ptr<qel_exec_core::db::SharedDbHandle> db;
  std::shared_ptr<qel_exec_core::anonymizer::mapping_events::MaskingEventRing> events;
  std::shared_ptr<qel_platform::Clock> clock;
  std::shared_ptr<qel_platform::Random> random;
};

struct Refusal {
  enum class Kind { Residual, MaskFailed };
  Kind kind = Kind::Residual;
  // The categories of the residual findings, never their text.
  std::set<std::string> categories;
};

// Where the texts came from. The service's own (its restored spans masked
// already) take no new pairs from the tool-result masker; text of unknown
// origin is masked with the log mask's values there too. Either way the
// second half generalises every known value it holds.
enum class Origin : std::uint8_t { Unknown, Service };

// The first half: secrets hidden and the tool-result masker run over every
// key and string (with the log mask's values for text of unknown origin).
// It may record new pseudonyms, so the caller reads the mapping for the
// second half afterwards.
struct Premasked {
  nlohmann::json wrapped;  // {"keys": [...], "value": ...}
};
boost::asio::awaitable<std::expected<Premasked, Refusal>> premask(const OutboundDeps& deps, std::string tool,
                                                                  nlohmann::json value, std::string_view access_key,
                                                                  Origin origin = Origin::Unknown);

// The categories of personal data a staged text holds in spellings the
// structural pass does not look for: "phone" without +7 or 8, "inn" and
// "snils" whose check digits hold (blanks, dashes or none), "passport" after
// the word, "card" by the Luhn check.
std::set<std::string> residual_spellings(std::string_view text);

// The second half: known values (`remasker`, the mapping's, may be null)
// and the registry's (the profile's), whatever the origin, then the
// structural pass over every key and string, then the residual spellings.
std::expected<nlohmann::json, Refusal> finish(Premasked premasked, const qel_exec_core::anonymizer::Remasker* remasker);

}  // namespace qel_exec_wiki::outbound_mask
