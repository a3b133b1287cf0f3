#include "qel_exec_core/anonymizer/tool_result_masker.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "qel_base/json.hpp"
#include "qel_base/sha256.hpp"
#include "qel_exec_core/anonymizer/apply_masks.hpp"
#include "qel_exec_core/anonymizer/apply_masks_text.hpp"
#include "qel_exec_core/anonymizer/login_words.hpp"
#include "qel_exec_core/anonymizer/pseudonym.hpp"
#include "qel_exec_core/db/audit.hpp"
#include "qel_exec_core/db/statement.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_core::anonymizer::tool_result_masker {

namespace {

namespace log = qel_observability;
using nlohmann::json;

constexpr std::string_view kLogTarget = "qel::anonymizer";
constexpr std::int64_t kMaxDuration = std::numeric_limits<std::int64_t>::max();
// Rows of one transaction: a few tens of milliseconds of the lock.
constexpr std::size_t kRowsPerBatch = 500;
// From this many values the second pass's automaton is tens of megabytes,
// and worth a look at the texts first for the few of them that stand there.
constexpr std::size_t kNarrowFrom = 10'000;

std::expected<void, AnonymizerError> check_schema(const MaskCallInfo& call, const json& schema) {
  if (schema.is_object() && !schema.empty()) return {};
  log::warn(kLogTarget, "contour 2: outputSchema declares nothing — refusing to mask",
            {{"mcp_id", call.mcp_server_id}, {"tool", call.tool_name}, {"trace_id", call.trace_id.to_string()}});
  return std::unexpected(AnonymizerError::schema(
      fmt::format("mcp '{}' tool '{}': outputSchema declares nothing to mask", call.mcp_server_id, call.tool_name)));
}

// Whether the second pass takes a pair of the call or the registry: for a
// server that masks what was restored into its text itself, the secrets alone.
bool second_pass_takes(const MaskCallInfo& call, const RemaskPair& pair) {
  return !call.server_masks_restored || is_secret_pair(pair);
}

std::vector<RemaskPair> call_pairs(const MaskCallInfo& call) {
  std::vector<RemaskPair> taken;
  for (const RemaskPair& pair : call.unmasked_pairs) {
    if (second_pass_takes(call, pair)) taken.push_back(pair);
  }
  return taken;
}

// The values the second pass finds: what the walk masked (with its own
// replacement, so that an echo gets the same pseudonym), the call's unmasked
// pairs and the registry's known values with their stored pseudonyms (for a
// server that masks restored values itself, the secrets alone of those);
// the first pair of a value wins, but for a host's: a value known as a
// login and as a host keeps both, so that the host's full name
// ("srv-1c.corp"), which continues the login into another value, is still
// the host.
struct SecondPassPairs {
  std::vector<RemaskPair> pairs;
  std::vector<std::string> fresh;  // the walk's replacements, never rewritten
};

SecondPassPairs second_pass_pairs(const std::vector<MaskFinding>& findings, const MaskCallInfo& call,
                                  const std::vector<RemaskPair>& known) {
  SecondPassPairs out;
  // Views into the findings and pairs, which outlive it: a copy of every value would be one more.
  std::unordered_map<std::string_view, std::size_t> seen;
  std::unordered_map<std::string_view, std::size_t> seen_hosts;
  // A value the call restored is its pseudonym wherever it stands, whichever
  // of its pairs comes first (a taxpayer number's too).
  std::unordered_set<std::string_view> restored;
  for (const RemaskPair& pair : call.unmasked_pairs) {
    if (pair.restored) restored.insert(pair.real_value);
  }
  auto add = [&](const std::string& pseudonym, const std::string& real_value, bool login_places_only) {
    if (real_value.empty()) return;
    RemaskPair pair{.pseudonym = pseudonym,
                    .real_value = real_value,
                    .restored = restored.contains(real_value),
                    .login_places_only = login_places_only};
    auto& values = remasker::is_host_name_pair(pair) ? seen_hosts : seen;
    const auto [at, fresh] = values.try_emplace(real_value, out.pairs.size());
    if (!fresh) {
      // A value the profile or a structured field also names hides wherever
      // it stands, though free text met it first.
      if (!login_places_only) out.pairs[at->second].login_places_only = false;
      return;
    }
    out.pairs.push_back(std::move(pair));
  };
  out.fresh.reserve(findings.size());
  for (const MaskFinding& finding : findings) {
    out.fresh.push_back(finding.replacement);
    add(finding.replacement, finding.real_value,
        hides_in_login_places_only(finding.real_value, finding.category, finding.source));
  }
  for (const RemaskPair& pair : call.unmasked_pairs) {
    if (second_pass_takes(call, pair)) add(pair.pseudonym, pair.real_value, pair.login_places_only);
  }
  // The registry's values are recorded all the same (every call keeps them
  // in the mapping); its secrets are hidden in every answer.
  for (const RemaskPair& pair : known) {
    if (second_pass_takes(call, pair)) add(pair.pseudonym, pair.real_value, pair.login_places_only);
  }
  return out;
}

// A login that one text of the answer hides behind a pseudonym (a URL's,
// read in the answer as it came: the walk's secret label breaks the URL)
// is a pair of the mapping from this answer on: that pseudonym in every
// other text of it (the walk's and the stored pairs, first, win), so that it
// never stands raw in a field no rule masks beside the pseudonym its URL
// got, and in every later answer.
boost::asio::awaitable<std::expected<void, AnonymizerError>> add_answer_logins(const AnonymizerContext& context,
                                                                               std::vector<RemaskPair> logins,
                                                                               SecondPassPairs& pairs) {
  if (logins.empty()) co_return std::expected<void, AnonymizerError>{};
  pairs.pairs.reserve(pairs.pairs.size() + logins.size());  // the views below stay valid
  std::unordered_set<std::string_view> seen;
  for (const RemaskPair& pair : pairs.pairs) seen.insert(pair.real_value);
  std::erase_if(logins, [&](const RemaskPair& login) { return seen.contains(login.real_value); });
  if (logins.empty()) co_return std::expected<void, AnonymizerError>{};
  db::SharedDbHandle::Guard guard = co_await context.db.lock();
  const apply_masks::MappingDb db{
      .connection = guard.connection(), .clock = context.clock, .statements = &guard.statements()};
  for (RemaskPair& login : logins) {
    // The value's first pair, if it has one: one value, one pseudonym.
    auto row = apply_masks::assign_pseudonym(db, login.real_value, MaskCategory::User, FindingSource::Freetext);
    if (!row) co_return std::unexpected(std::move(row.error()));
    pairs.pairs.push_back({std::move(row->pseudonym), std::move(login.real_value)});
  }
  co_return std::expected<void, AnonymizerError>{};
}

// The registry's known values with their pseudonyms (see `record_pseudonyms`),
// then its secrets: any server may quote one the program read from its store
// or handed to a call, in any text of a result.
std::expected<std::vector<RemaskPair>, AnonymizerError> known_pairs(const AnonymizerContext& context,
                                                                    apply_masks::MappingDb db) {
  std::vector<RemaskPair> pairs;
  if (context.known_values == nullptr) return pairs;
  for (const adapter_log_mask::KnownValue& known : context.known_values->known_values()) {
    // An ordinary word's login is stored as what free text gave, so that
    // after a restart too it hides in login places alone.
    const FindingSource source = known.login_places_only ? FindingSource::Freetext : FindingSource::Schema;
    auto row = apply_masks::assign_pseudonym(db, known.value, known.category, source);
    if (!row) return std::unexpected(std::move(row.error()));
    pairs.push_back(
        {.pseudonym = std::move(row->pseudonym), .real_value = known.value, .login_places_only = known.login_places_only});
  }
  for (RemaskPair& secret : context.known_values->secret_pairs()) pairs.push_back(std::move(secret));
  return pairs;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// What a host field may hold after a host's name for it to be that host:
// its domain (labels after ".", a trailing dot allowed), then a port.
bool is_domain_and_port(std::string_view rest) {
  while (rest.size() >= 2 && rest[0] == '.' && is_label_char(rest[1])) {
    rest.remove_prefix(1);
    while (!rest.empty() && is_label_char(rest.front())) rest.remove_prefix(1);
  }
  if (rest == ".") return true;
  if (rest.starts_with(".:")) rest.remove_prefix(1);
  if (!rest.starts_with(':')) return rest.empty();
  return rest.size() > 1 && std::ranges::all_of(rest.substr(1), [](char c) { return c >= '0' && c <= '9'; });
}

// A host field's value that names a host one of `layers` knows: the longest
// match that starts the value, when what follows it is nothing, a domain or
// a port ("SRV-1C.corp.local" with srv-1c known is that host's pseudonym
// followed by ".corp.local"). A value that names no host (a login, a
// database's name: `names_no_host`) followed by a domain is none: the full
// name is a host of its own.
std::optional<std::string> known_host_name(const std::vector<const Remasker*>& layers, std::string_view value,
                                           const std::function<bool(std::string_view)>& names_no_host) {
  std::optional<Remasker::Replacement> best;
  for (const Remasker* layer : layers) {
    if (layer == nullptr || layer->is_failed()) continue;
    const std::vector<Remasker::Replacement> found = layer->select(value, Remasker::Place::HostField);
    if (found.empty() || found.front().start != 0 || found.front().replacement == nullptr) continue;
    if (!best || found.front().end > best->end) best = found.front();
  }
  if (!best) return std::nullopt;
  const std::string_view rest = value.substr(best->end);
  if (!is_domain_and_port(rest)) return std::nullopt;
  if (rest.starts_with('.') && rest.size() > 1 && names_no_host(value.substr(0, best->end))) return std::nullopt;
  return *best->replacement + std::string(rest);
}

// The masks that know hosts before this answer: the call's own values,
// the mapping's and the registry's (the profile's, which the mapping may
// not hold yet). A host field naming one of them by another spelling is
// that host, never a value of its own. Gathered when a host field first
// asks: most results have none.
class KnownHosts {
 public:
  KnownHosts(const AnonymizerContext& context, const MaskCallInfo& call, apply_masks::WholeValues& own)
      : ask_([this, &context, &call, &own](std::string_view value) -> std::optional<std::string> {
          if (!gathered_) gather(context, call, own);
          if (layers_.empty()) return std::nullopt;
          // A result names its few hosts in many rows.
          const auto [at, fresh] = answers_.try_emplace(std::string(value));
          if (fresh) at->second = known_host_name(layers_, value, [&context](std::string_view name) {
            return context.known_values != nullptr && context.known_values->names_no_host(name);
          });
          return at->second;
        }) {}
  KnownHosts(const KnownHosts&) = delete;
  KnownHosts& operator=(const KnownHosts&) = delete;

  const apply_masks::KnownHost* ask() const { return &ask_; }

 private:
  void gather(const AnonymizerContext& context, const MaskCallInfo& call, apply_masks::WholeValues& own) {
    gathered_ = true;
    if (context.known_values != nullptr) registered_ = context.known_values->current();
    layers_.push_back(own.get());
    if (call.mapping && !call.server_masks_restored) {
      for (const Remasker* layer : call.mapping->remaskers()) layers_.push_back(layer);
    }
    layers_.push_back(registered_.get());
    std::erase(layers_, nullptr);
  }

  bool gathered_ = false;
  std::shared_ptr<const Remasker> registered_;
  std::vector<const Remasker*> layers_;
  std::unordered_map<std::string, std::optional<std::string>> answers_;
  apply_masks::KnownHost ask_;
};

struct Recorded {
  std::vector<MaskFinding> findings;
  std::vector<RemaskPair> known;
};

// The walk and the known values with the store left alone: what needs a row
// is listed in `rows`, with its derived pseudonym in the memo.
std::expected<Recorded, AnonymizerError> walk(const AnonymizerContext& context, const MaskCallInfo& call, json& value,
                                              const json& schema, apply_masks::PseudonymMemo& memo,
                                              std::vector<db::mapping::NewAlias>& rows) {
  std::vector<std::string> restored;
  for (const RemaskPair& pair : call.unmasked_pairs) restored.push_back(pair.real_value);
  const apply_masks::SentInClear in_clear = apply_masks::sent_in_clear(call.arguments, call.input_schema, restored);
  // The call's own values go first: no free-text rule takes a part of one
  // (a user folder out of an escaped path) before the second pass finds it whole.
  const std::vector<RemaskPair> whole = call_pairs(call);
  apply_masks::WholeValues whole_values(whole);
  KnownHosts hosts(context, call, whole_values);
  const apply_masks::MappingDb db{.connection = nullptr,
                                  .clock = context.clock,
                                  .memo = &memo,
                                  .statements = nullptr,
                                  .in_clear = &in_clear,
                                  .whole_values = &whole_values,
                                  .deferred = &rows,
                                  .known_host = hosts.ask()};
  auto findings = apply_masks::apply(value, schema, db);
  if (!findings) return std::unexpected(std::move(findings.error()));
  // What went back as sent is no finding.
  std::erase_if(*findings, [](const MaskFinding& f) { return f.replacement == f.real_value; });
  auto known = known_pairs(context, db);
  if (!known) return std::unexpected(std::move(known.error()));
  return Recorded{std::move(*findings), std::move(*known)};
}

// Writes the rows in batches of kRowsPerBatch, each in one transaction with
// the lock let go between them, so that the window's own work never waits
// long behind a large result. A stored pseudonym that is not the derived one
// the walk used (the memo's) replaces it in the memo; true when there was
// none such.
boost::asio::awaitable<std::expected<bool, AnonymizerError>> write_rows(const AnonymizerContext& context,
                                                                        const std::vector<db::mapping::NewAlias>& rows,
                                                                        apply_masks::PseudonymMemo& memo) {
  bool as_derived = true;
  for (std::size_t from = 0; from < rows.size(); from += kRowsPerBatch) {
    const std::size_t to = std::min(rows.size(), from + kRowsPerBatch);
    db::SharedDbHandle::Guard guard = co_await context.db.lock();
    auto transaction = db::Transaction::begin(guard.connection(), db::Transaction::Mode::Immediate);
    if (!transaction) co_return std::unexpected(AnonymizerError::db(std::move(transaction.error())));
    for (std::size_t i = from; i < to; ++i) {
      auto row = db::mapping::insert_alias(guard.statements(), context.clock, rows[i]);
      if (!row) co_return std::unexpected(AnonymizerError::db(std::move(row.error())));
      std::string& used = memo.pseudonyms[apply_masks::memo_key(rows[i].real_value, rows[i].category)];
      if (row->pseudonym == used) continue;
      as_derived = false;
      used = std::move(row->pseudonym);
    }
    if (auto committed = transaction->commit(); !committed) {
      co_return std::unexpected(AnonymizerError::db(std::move(committed.error())));
    }
  }
  co_return as_derived;
}

// The walk runs without the store; its rows are written afterwards in
// batches. A value the store already held under another pseudonym (one
// that met a collision) makes a second walk of the result as it came, with
// every row known. The result as it came is kept as text, a fraction of
// its tree. A failure may leave rows of the discarded result stored.
boost::asio::awaitable<std::expected<Recorded, AnonymizerError>> record_pseudonyms(const AnonymizerContext& context,
                                                                                   const MaskCallInfo& call,
                                                                                   json& value, const json& schema) {
  const std::string as_came = qel_base::json::write_compact(value);
  apply_masks::PseudonymMemo memo;
  std::vector<db::mapping::NewAlias> rows;
  auto walked = walk(context, call, value, schema, memo, rows);
  if (!walked) co_return std::unexpected(std::move(walked.error()));
  auto written = co_await write_rows(context, rows, memo);
  if (!written) co_return std::unexpected(std::move(written.error()));
  if (*written) co_return std::move(*walked);

  // Nothing of the first walk is needed again. Freed before the result is
  // read back, its memory is what the second walk builds in: kept, the two
  // walks of a large result together were the peak of its masking.
  rows = {};
  *walked = Recorded{};
  value = json();
  auto parsed = qel_base::json::parse(as_came);
  if (!parsed) co_return std::unexpected(AnonymizerError::internal("the result as it came did not read back"));
  value = std::move(*parsed);
  std::vector<db::mapping::NewAlias> unwritten;
  auto again = walk(context, call, value, schema, memo, unwritten);
  if (again && !unwritten.empty()) co_return std::unexpected(AnonymizerError::internal("second walk met a new value"));
  co_return again;
}

// The second pass's remasker of the call's own values, built when a text
// first needs it: a result whose every string is a pseudonym the walk gave
// needs none, and for a result of many values it is the largest part of
// the masking's memory.
class SecondPass {
 public:
  explicit SecondPass(const SecondPassPairs& known) : known_(known), fresh_(known.fresh.begin(), known.fresh.end()) {}

  // Null when the pairs make no pattern.
  const Remasker* remasker() {
    if (!built_) built_.emplace(remasker::build(known_.pairs, known_.fresh, remasker::kWholeWordBelow));
    return *built_ ? &**built_ : nullptr;
  }
  // Built of the values that may stand in the texts of `value` alone.
  void build_for(json& value, const json& schema) {
    remasker::BuildForTexts narrowed(known_.pairs, known_.fresh, remasker::kWholeWordBelow);
    // Nothing is rewritten: every text comes back as it was.
    const auto looked = remasker::rewrite_by_schema(value, schema, [&](std::string_view text) {
      if (!is_fresh(text)) narrowed.look_in(text);
      return std::string(text);
    });
    if (looked) built_.emplace(narrowed.build());
  }
  bool many_values() const { return known_.pairs.size() >= kNarrowFrom; }
  bool failed() const { return built_ && *built_ && (*built_)->is_failed(); }
  // A walk's replacement as a whole text: protected, and it holds no secret.
  bool is_fresh(std::string_view text) const { return fresh_.contains(text); }

 private:
  const SecondPassPairs& known_;
  std::unordered_set<std::string_view> fresh_;
  std::optional<std::optional<Remasker>> built_;
};

// The mapping's layers to select in beside the second pass's own values.
std::vector<const Remasker*> mapping_layers(const MaskCallInfo& call) {
  if (!call.mapping || call.server_masks_restored) return {};
  return call.mapping->remaskers();
}

// The second pass over the walked value. The mapping's values are selected
// together with the call's own, in the text as it came: neither finds a
// value inside a pseudonym the other writes.
std::expected<void, AnonymizerError> remask_everywhere(json& value, const json& schema, const SecondPassPairs& known,
                                                       const MaskCallInfo& call) {
  SecondPass own(known);
  if (own.many_values()) own.build_for(value, schema);
  std::vector<const Remasker*> layers = mapping_layers(call);
  layers.insert(layers.begin(), nullptr);  // the second pass's own, built when a text first needs it
  const auto rewrite = [&own, &layers, &call](std::string_view text, const json* node) {
    if (own.is_fresh(text)) return std::string(text);
    layers.front() = own.remasker();
    return apply_masks::mask_known_and_secrets(layers, text, call.echoes.get(), apply_masks::figures_of(node));
  };
  auto rewritten = remasker::rewrite_by_schema_nodes(value, schema, rewrite);
  if (own.failed()) return std::unexpected(AnonymizerError::remask("remask expression did not compile"));
  return rewritten;
}

db::audit::NewAuditEvent audit_row(const MaskCallInfo& call, const json& masked) {
  return {
      .trace_id = call.trace_id.to_string(),
      .mcp_server = call.mcp_server_id.empty() ? std::string("unknown") : call.mcp_server_id,
      .tool_name = call.tool_name,
      .args_hash = json_sha256_hex(call.arguments),
      .result_hash = json_sha256_hex(masked),
      .status = db::AuditStatus::Ok,
      .duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(call.elapsed_ms, kMaxDuration)),
  };
}

// The result is already masked: a journal that refuses the row costs a warning.
boost::asio::awaitable<void> record_audit(AnonymizerContext context, const MaskCallInfo& call, const json& masked) {
  const db::audit::NewAuditEvent row = audit_row(call, masked);
  db::SharedDbHandle::Guard guard = co_await context.db.lock();
  const auto recorded = db::audit::record(guard.statements(), context.clock, row);
  if (!recorded) {
    log::warn(kLogTarget, "audit_events insert failed (masked result already produced)",
              {{"mcp_id", call.mcp_server_id},
               {"tool", call.tool_name},
               {"trace_id", call.trace_id.to_string()},
               {"error", db::to_string(recorded.error())}});
  }
}

}  // namespace

boost::asio::awaitable<std::expected<void, AnonymizerError>> record_known_values(AnonymizerContext context) {
  apply_masks::PseudonymMemo memo;
  std::vector<db::mapping::NewAlias> rows;
  const apply_masks::MappingDb db{
      .connection = nullptr, .clock = context.clock, .memo = &memo, .statements = nullptr, .deferred = &rows};
  if (auto known = known_pairs(context, db); !known) co_return std::unexpected(std::move(known.error()));
  if (auto written = co_await write_rows(context, rows, memo); !written) {
    co_return std::unexpected(std::move(written.error()));
  }
  co_return std::expected<void, AnonymizerError>{};
}

std::string json_sha256_hex(const json& value) {
  return qel_base::sha256::hex_digest(qel_base::json::write_compact(value));
}

boost::asio::awaitable<std::expected<MaskedToolResult, AnonymizerError>> mask_tool_result(AnonymizerContext context,
                                                                                          const MaskCallInfo& call,
                                                                                          json value,
                                                                                          const json& schema) {
  if (auto checked = check_schema(call, schema); !checked) co_return std::unexpected(std::move(checked.error()));

  // The logins of password forms are findings of the free texts' walk; the
  // host hid them in every text of the answer before (`with_answer_logins`).
  std::vector<RemaskPair> logins = call.server_masks_restored
                                       ? std::vector<RemaskPair>()
                                       : apply_masks::url_login_pairs(value, apply_masks::Logins::OfUrls);
  std::expected<Recorded, AnonymizerError> recorded = co_await record_pseudonyms(context, call, value, schema);
  if (!recorded) co_return std::unexpected(std::move(recorded.error()));
  const std::vector<MaskFinding>& findings = recorded->findings;

  SecondPassPairs pairs = second_pass_pairs(findings, call, recorded->known);
  if (auto added = co_await add_answer_logins(context, std::move(logins), pairs); !added) {
    co_return std::unexpected(std::move(added.error()));
  }
  if (auto remasked = remask_everywhere(value, schema, pairs, call); !remasked) {
    co_return std::unexpected(std::move(remasked.error()));
  }
  mapping_events::record_result_masking(context.events, context.clock, findings, call.trace_id, call.session_id);
  co_await record_audit(context, call, value);

  log::info(kLogTarget, "contour 2: tool result masked",
            {{"mcp_id", call.mcp_server_id},
             {"tool", call.tool_name},
             {"trace_id", call.trace_id.to_string()},
             {"hits", findings.size()},
             {"duration_ms", call.elapsed_ms}});
  co_return MaskedToolResult{std::move(value), std::move(recorded->findings)};
}

}  // namespace qel_exec_core::anonymizer::tool_result_masker
