// The process-wide list of real values that local servers and background
// jobs may print, compiled into one remasker that masks their lines before
// they are logged.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "qel_exec_core/anonymizer/category.hpp"
#include "qel_exec_core/anonymizer/remasker.hpp"

namespace qel_exec_core::anonymizer::adapter_log_mask {

// The pseudonym a value is masked under; without one, `pseudonym::assign`.
using PseudonymOf = std::function<std::string(MaskCategory, std::string_view)>;

// Learns the hosts, users, names and paths of a profile-shaped object (and of
// its "/autodetect/fields"). Never fails; a known profile costs one
// read-locked comparison. With `stored`, the pseudonyms the mapping store
// holds for the values: those replace what an earlier registration derived,
// so that one value has one pseudonym.
void register_profile_values(const nlohmann::json& value, const PseudonymOf& stored = {});

// Learns the real values that reverse unmasking put into one tool call.
// Blocks (locks, automaton build): asynchronous callers run it on the pool
// for blocking work.
void register_unmasked_pairs(const std::vector<RemaskPair>& pairs);

// Learns secrets of the program's store, for good (see
// `AdapterLogMaskRegistry::register_stored_secrets`). Blocks as
// `register_unmasked_pairs` does.
void register_stored_secrets(const std::vector<std::string>& secrets);

// The line with every registered value (and the free-text secrets and
// personal data) masked; the whole line hidden when the installed remasker
// failed to build. Never fails.
std::string mask_line(std::string_view text);

// Makes the logs of this process mask every text of a log line (message
// and fields, on every layer) with `mask_line`, as the answers are masked,
// and name a login by its pseudonym (see `AdapterLogMaskRegistry::login_name`)
// where they would write "***".
void mask_logs_as_answers();

// The installed remasker, or null while none is.
std::shared_ptr<const Remasker> current();

// The (pseudonym, value) pairs a profile-shaped object yields, in order: its
// hosts, then its infobase and database names, then its users, then paths;
// a value named in several roles has the pair of the first alone.
std::vector<RemaskPair> collect_profile_values(const nlohmann::json& value, const PseudonymOf& of = {});

// A profile value that tool results are masked by wherever it occurs.
struct KnownValue {
  MaskCategory category = MaskCategory::Host;
  std::string value;  // trimmed, not empty
  // A hidden login that can be an ordinary word: masked only where a login
  // place reads it, and stored as a free text's finding.
  bool login_places_only = false;
  friend bool operator==(const KnownValue&, const KnownValue&) = default;
};

// The hosts and addresses (as written and bare), database and infobase names,
// 1C users and OS accounts of a profile-shaped object and of its `infobases`
// (each one's id and name too), in that order, each value once, in the role
// it comes first in; not paths. A
// server's own text masks each of them on every road, as the error texts
// mask the registry's values: a success's free text may not show a name
// that a failure's text hides.
std::vector<KnownValue> collect_known_values(const nlohmann::json& value);

// The hosts and addresses a profile-shaped object and its `infobases` name
// as hosts (as written and bare), lowered: not its infobase and database
// names, which the host category masks too.
std::vector<std::string> collect_host_values(const nlohmann::json& value);

// Appends (pseudonym of the trimmed value, trimmed value) unless it is empty
// or the value is listed already, in whatever role.
void add_pair(std::vector<RemaskPair>& pairs, MaskCategory category, std::string_view value,
              const PseudonymOf& of = {});

// The normalised words with which repeated failures are compared: paths
// become "<path>", long words with digits "#", digit runs "#".
std::vector<std::string> cause_tokens(std::string_view text);

}  // namespace qel_exec_core::anonymizer::adapter_log_mask
