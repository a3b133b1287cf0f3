/*
 * Turns the targets found in export measurements into JSON text for the store and reads the stored
 * text back. On the way out, measurements are first reduced to one target for each operation and
 * then written as an object keyed by operation name. The way back requires the same two fields in
 * every entry, so the writer and the decoder must change together.
 */
#include "qel_exec_history/bsp_history/targets.hpp"

#include <cmath>

#include "bsp_history/meta_keys.hpp"
#include "qel_base/json.hpp"
#include "qel_metrics_store/store.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_history::bsp_history::targets {

namespace {

constexpr std::string_view kTarget = "qel::bsp_history";

// Checks presence and type of both fields before converting them, so a malformed entry yields a
// message instead of a failed conversion. Other fields are ignored.
std::expected<Target, std::string> decode_target(const qel_base::json::Value& value) {
  if (!value.is_object()) return std::unexpected("a target is not an object");
  const auto seconds = value.find("target_s");
  if (seconds == value.end()) return std::unexpected("missing field `target_s`");
  if (!seconds->is_number()) return std::unexpected("invalid type of `target_s`: a number was expected");
  const auto flag = value.find("long");
  if (flag == value.end()) return std::unexpected("missing field `long`");
  if (!flag->is_boolean()) return std::unexpected("invalid type of `long`: a boolean was expected");
  return Target{seconds->get<double>(), flag->get<bool>()};
}

}  // namespace

TargetMap collect(std::string_view infobase, std::span<const reader::ExportMeasurement> measurements,
                  bool seen_before) {
  TargetMap map;
  for (const auto& m : measurements) {
    // Infinity and NaN have no JSON number form, and NaN would also differ from itself in the
    // comparison below. Such measurements leave an earlier target untouched.
    if (!m.target_s || !std::isfinite(*m.target_s)) continue;
    const Target target{*m.target_s, m.long_op};
    const auto [it, inserted] = map.try_emplace(m.operation, target);
    if (inserted) continue;
    const Target previous = it->second;
    it->second = target;
    // Each target is compared with the one just before it, not with the first. For 2, 2, 5 the
    // second is silent, the third is logged as a change from 2 to 5, and 5 is kept.
    if (previous == target) continue;
    qel_observability::log(seen_before ? qel_observability::Level::Debug : qel_observability::Level::Warn, kTarget,
                           "bsp history: different targets of one operation in one export file; the last one kept",
                           {{"infobase", infobase},
                            {"operation", m.operation},
                            {"previous_target_s", previous.target_s},
                            {"target_s", target.target_s},
                            {"previous_long", previous.long_op},
                            {"long", target.long_op}});
  }
  return map;
}

std::optional<std::string> to_json(std::string_view infobase, std::span<const reader::ExportMeasurement> measurements,
                                   bool seen_before) {
  const TargetMap map = collect(infobase, measurements, seen_before);
  // No targets means no text at all, so file_step adds no update for them.
  if (map.empty()) return std::nullopt;
  std::string out = "{";
  for (const auto& [name, target] : map) {
    // The text starts as a lone brace, so a length above 1 means an entry is already there and a
    // comma is due.
    if (out.size() > 1) out += ',';
    qel_base::json::append_string(out, name);
    out += ":{\"target_s\":";
    qel_base::json::append_double(out, target.target_s);
    out += target.long_op ? ",\"long\":true}" : ",\"long\":false}";
  }
  out += '}';
  return out;
}

qel_metrics_store::StoreResult<TargetMap> read(qel_metrics_store::MetricsStore& store, std::string_view label) {
  const std::string key = keys::targets(label);
  auto stored = store.meta_get(key);
  if (!stored) return std::unexpected(stored.error());
  // A base with nothing stored yet gives an empty map, not an error.
  if (!*stored) return TargetMap{};
  auto fail = [&](const std::string& why) {
    return std::unexpected(qel_metrics_store::MetricsStoreError::validation(key + " не читается: " + why));
  };
  // A name given twice at the top: the later target wins.
  auto parsed = qel_base::json::parse(**stored, {.refuse_duplicates = false});
  if (!parsed) return fail(parsed.error().text());
  if (!parsed->is_object()) return fail("the value is not an object");
  TargetMap map;
  for (const auto& [name, value] : parsed->items()) {
    auto target = decode_target(value);
    // One bad entry fails the whole read, so a caller never gets a partly filled map.
    if (!target) return fail(target.error());
    map[name] = *target;
  }
  return map;
}

}  // namespace qel_exec_history::bsp_history::targets
