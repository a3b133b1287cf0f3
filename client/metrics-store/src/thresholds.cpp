/*
 * Keeps the warning and alarm levels of metrics: a built-in table, and overrides stored as one
 * JSON text under a meta key. load_norms reads and checks the overrides, norms_for lays them over
 * the table, and find_rule and series_norm pick the row for a given series. set_override goes the
 * other way: it changes one entry of the loaded map and writes the whole text back. Stored
 * overrides that cannot be used are logged and passed over, so the built-in levels stay in force.
 */
#include "qel_metrics_store/thresholds.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <thread>

#include "qel_base/json.hpp"
#include "qel_base/unicode.hpp"
#include "qel_metrics_store/labels.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_metrics_store::thresholds {

namespace {

namespace log = qel_observability;
constexpr std::string_view kTarget = "qel::metrics";

// `higher_is_worse` gives the direction: when true the alarm lies at or above the warning,
// otherwise at or below it. Levels marked `per_core` are for one core and are multiplied in
// series_norm.
struct Norm {
  std::string_view pattern;
  double warn;
  double alarm;
  bool per_core;
  bool higher_is_worse;
};

// The order matters: norms_for keeps it and find_rule takes the first match, so a narrower pattern
// has to stand before a wider one that also fits. Each entry must itself pass validate_levels,
// since an override may replace just one of its levels.
constexpr std::array<Norm, 10> kNorms{{
    {"cpu.total", 80, 95, false, true},
    {"cpu.queue", 2, 4, true, true},
    {"cpu.cores.max", 90, 98, false, true},
    {"mem.available", 2048, 512, false, false},
    {"disk.{}.free", 20480, 5120, false, false},
    {"disk.{}.read_ms", 20, 50, false, true},
    {"disk.{}.write_ms", 20, 50, false, true},
    {"disk.{}.queue", 2, 8, false, true},
    {"db.sessions.blocked", 1, 5, false, true},
    {"eventlog.{}.errors", 10, 100, false, true},
}};

// Compares the pattern's text and does not match series names: "disk.{}.free" is found,
// "disk.C.free" is not. The pointer leads into the constant table and stays valid.
const Norm* find_norm(std::string_view pattern) {
  for (const Norm& norm : kNorms) {
    if (norm.pattern == pattern) return &norm;
  }
  return nullptr;
}

// The search goes on after the inserted text, so it ends even when `to` contains `from`, but one
// pass does not fold everything: three spaces with "  " to " " become two. `from` must not be
// empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Turns a label with a placeholder into a plain name. Removing "{}" leaves gaps that the next
// steps close: "Disk {}: queue" becomes "Disk : queue", then "Disk: queue".
std::string norm_name(std::string label) {
  label = replace_all(std::move(label), "{}", "");
  label = replace_all(std::move(label), " :", ":");
  label = replace_all(std::move(label), "  ", " ");
  return std::string(qel_base::unicode::trim(label));
}

// Checks the pair of levels that would be in force and reports the first failure. Equal levels
// pass. For mem.available, where low is bad, a warning of 400 with an alarm of 512 is refused,
// because the alarm would come before the warning.
StoreResult<void> validate_levels(const Norm& norm, double warn, double alarm) {
  const auto fail = [](std::string text) { return std::unexpected(MetricsStoreError::validation(std::move(text))); };
  for (const auto& [which, value] : {std::pair{"внимания", warn}, std::pair{"тревоги", alarm}}) {
    // Must come first: comparisons with NaN are false, so a NaN would slip through all the checks
    // below.
    if (!std::isfinite(value)) {
      return fail(fmt::format("уровень {} нормы «{}» должен быть обычным числом, пришло {}", which, norm.pattern, display_number(value)));
    }
    if (value < 0) {
      return fail(fmt::format("уровень {} нормы «{}» не может быть отрицательным, пришло {}; ожидается ноль или больше", which,
                              norm.pattern, display_number(value)));
    }
  }
  if (norm.higher_is_worse && warn > alarm) {
    return fail(fmt::format("у нормы «{}» уровень тревоги должен быть не ниже уровня внимания: пришло внимание {}, тревога {}",
                            norm.pattern, display_number(warn), display_number(alarm)));
  }
  if (!norm.higher_is_worse && warn < alarm) {
    return fail(fmt::format(
        "у нормы «{}» плохо малое значение, поэтому уровень тревоги должен быть не выше уровня внимания: пришло внимание {}, "
        "тревога {}",
        norm.pattern, display_number(warn), display_number(alarm)));
  }
  return {};
}

// Each level falls back to the built-in one on its own, and the built-in pair is carried along
// beside the pair in force. A pattern without a label gets an empty name and unit.
NormRow norm_row(const Norm& norm, const std::optional<Override>& change) {
  const auto label = labels::lookup(norm.pattern);
  return NormRow{norm_name(label ? label->text : ""),
                 std::string(norm.pattern),
                 label ? label->unit : "",
                 change && change->warn ? *change->warn : norm.warn,
                 change && change->alarm ? *change->alarm : norm.alarm,
                 norm.warn,
                 norm.alarm,
                 norm.per_core,
                 norm.higher_is_worse};
}

// The overrides text: an object of patterns to {"warn", "alarm"} numbers or
// nulls; other members of an override are ignored.
std::expected<std::map<std::string, Override>, std::string> parse_overrides(std::string_view text) {
  auto parsed = qel_base::json::parse(text);
  if (!parsed) return std::unexpected(parsed.error().text());
  if (!parsed->is_object()) return std::unexpected(std::string("invalid type: expected a map"));
  std::map<std::string, Override> out;
  for (const auto& [pattern, value] : parsed->items()) {
    if (!value.is_object()) return std::unexpected(fmt::format("invalid type for `{}`: expected struct Override", pattern));
    Override change;
    for (const auto& [field, target] : {std::pair{"warn", &change.warn}, std::pair{"alarm", &change.alarm}}) {
      const auto member = value.find(field);
      // Missing and null mean the same: the level stays unset and the built-in one applies. A
      // wrong type, in contrast, refuses the whole text, not just this entry.
      if (member == value.end() || member->is_null()) continue;
      if (!member->is_number()) return std::unexpected(fmt::format("invalid type for `{}`: expected f64", field));
      *target = member->get<double>();
    }
    out[pattern] = change;
  }
  return out;
}

// Writes the form that parse_overrides reads, leaving unset levels out. The map is sorted, so
// equal overrides give equal text.
std::string write_overrides(const std::map<std::string, Override>& overrides) {
  std::string out = "{";
  for (const auto& [pattern, change] : overrides) {
    // Beyond the opening brace there is already an entry, so a comma is due.
    if (out.size() > 1) out += ',';
    qel_base::json::append_string(out, pattern);
    out += ":{";
    if (change.warn) {
      out += "\"warn\":";
      qel_base::json::append_double(out, *change.warn);
    }
    if (change.alarm) {
      if (change.warn) out += ',';
      out += "\"alarm\":";
      qel_base::json::append_double(out, *change.alarm);
    }
    out += '}';
  }
  return out + "}";
}

std::string all_patterns() {
  std::string out;
  for (const Norm& norm : kNorms) out += fmt::format("{}{}", out.empty() ? "" : ", ", norm.pattern);
  return out;
}

}  // namespace

std::string display_number(double value) {
  if (std::isnan(value)) return "NaN";
  return fmt::format("{}", value);
}

// Fails only when the store cannot be read. Text that does not parse gives an empty map, and an
// unknown pattern or invalid pair drops that entry alone, each with a warning in the log.
StoreResult<std::map<std::string, Override>> load_norms(MetricsStore& store) {
  auto stored = store.meta_get(OVERRIDES_META_KEY);
  if (!stored) return std::unexpected(std::move(stored.error()));
  if (!*stored) return std::map<std::string, Override>();
  auto parsed = parse_overrides(**stored);
  if (!parsed) {
    log::warn(kTarget, "правленые нормы не читаются, беру заводские", {{"meta_key", OVERRIDES_META_KEY}, {"error", parsed.error()}});
    return std::map<std::string, Override>();
  }
  std::map<std::string, Override> kept;
  for (const auto& [pattern, change] : *parsed) {
    const Norm* norm = find_norm(pattern);
    if (norm == nullptr) {
      log::warn(kTarget, "правленой нормы нет в словаре, пропускаю", {{"key_pattern", pattern}});
      continue;
    }
    // An unset level is checked at its built-in value: cpu.total with just a warning of 97 fails
    // against the alarm of 95. What is kept below still has the level unset.
    if (auto valid = validate_levels(*norm, change.warn.value_or(norm->warn), change.alarm.value_or(norm->alarm)); !valid) {
      log::warn(kTarget, "правленая норма не проходит проверку, беру заводскую",
                {{"key_pattern", pattern}, {"error", valid.error().text()}});
      continue;
    }
    kept.emplace(pattern, change);
  }
  return kept;
}

// Gives one row for each table entry, overridden or not, in table order. Per-core levels are not
// yet multiplied.
StoreResult<std::vector<NormRow>> norms_for(MetricsStore& store) {
  auto overrides = load_norms(store);
  if (!overrides) return std::unexpected(std::move(overrides.error()));
  std::vector<NormRow> rows;
  for (const Norm& norm : kNorms) {
    const auto it = overrides->find(std::string(norm.pattern));
    rows.push_back(norm_row(norm, it == overrides->end() ? std::nullopt : std::optional(it->second)));
  }
  return rows;
}

// Returns a copy, which lets series_norm scale the levels without touching the caller's rows.
std::optional<NormRow> find_rule(const std::vector<NormRow>& rows, std::string_view key) {
  for (const NormRow& row : rows) {
    if (key_matches(row.key_pattern, key)) return row;
  }
  return std::nullopt;
}

std::optional<NormRow> series_norm(const std::vector<NormRow>& rows, std::string_view name, std::uint32_t cores) {
  // These names get no norm, even where a pattern in the rows would match them; the test therefore
  // stands before the lookup.
  const bool plain_free = name.starts_with("disk.") && name.ends_with(".free") && !name.starts_with("disk.1c_");
  if (plain_free) return std::nullopt;
  auto norm = find_rule(rows, name);
  // With 8 cores the cpu.queue levels 2 and 4 become 16 and 32. `cores` must be at least 1, as
  // server_cores ensures, or both levels would fall to 0.
  if (norm && norm->per_core) {
    norm->warn *= cores;
    norm->alarm *= cores;
  }
  return norm;
}

// With neither level given the override is removed and the built-in row comes back. With one
// given, the other is taken from the row in force, and both are stored: a warning of 70 for an
// untouched cpu.total saves 70 and 95.
StoreResult<NormRow> set_override(MetricsStore& store, std::string_view pattern, std::optional<double> warn,
                                  std::optional<double> alarm) {
  const Norm* norm = find_norm(pattern);
  if (norm == nullptr) {
    return std::unexpected(
        MetricsStoreError::validation(fmt::format("нормы для образца ключа «{}» нет; в словаре есть: {}", pattern, all_patterns())));
  }
  // The text is later rewritten whole from this map, so entries that load_norms passed over are
  // gone after the write.
  auto overrides = load_norms(store);
  if (!overrides) return std::unexpected(std::move(overrides.error()));
  const std::string key(pattern);
  if (warn || alarm) {
    const auto it = overrides->find(key);
    const NormRow current = norm_row(*norm, it == overrides->end() ? std::nullopt : std::optional(it->second));
    const double new_warn = warn.value_or(current.warn);
    const double new_alarm = alarm.value_or(current.alarm);
    if (auto valid = validate_levels(*norm, new_warn, new_alarm); !valid) return std::unexpected(std::move(valid.error()));
    (*overrides)[key] = Override{new_warn, new_alarm};
  } else {
    overrides->erase(key);
  }
  // No overrides are stored as a missing key rather than an empty object; load_norms reads that as
  // an empty map.
  auto written = overrides->empty() ? store.meta_delete(OVERRIDES_META_KEY) : store.meta_set(OVERRIDES_META_KEY, write_overrides(*overrides));
  if (!written) return std::unexpected(std::move(written.error()));
  const auto it = overrides->find(key);
  return norm_row(*norm, it == overrides->end() ? std::nullopt : std::optional(it->second));
}

// Takes the core count from the stored facts. When they are missing or hold no usable count, this
// machine's own thread count serves, at least 1 because hardware_concurrency may return 0. Only a
// failed read is an error.
StoreResult<std::uint32_t> server_cores(MetricsStore& store) {
  auto facts = store.meta_get("server_facts");
  if (!facts) return std::unexpected(std::move(facts.error()));
  if (*facts) {
    auto parsed = qel_base::json::parse(**facts);
    if (parsed && parsed->is_object()) {
      const auto cores = parsed->find("cores");
      if (cores != parsed->end() && cores->is_number_integer()) {
        const auto text = cores->dump();
        // A value not held as unsigned becomes 0 and fails the range test below, which also keeps
        // the cast from cutting a number: 4294967296 is refused instead of turning into 0.
        const auto value = cores->is_number_unsigned() ? cores->get<std::uint64_t>() : 0;
        if (text.find_first_not_of("0123456789") == std::string::npos && value >= 1 && value <= 4'294'967'295ULL) {
          return static_cast<std::uint32_t>(value);
        }
      }
    }
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace qel_metrics_store::thresholds
