/*
 * Carries PostgreSQL messages that may still go on from one round to the next as a JSON array, and
 * works out new details for moments already stored. read turns the saved text into records, and
 * text_of writes records back in the same column order, so the two must change together.
 * amendments does not write its result to the store: it returns the changed details for the caller
 * to apply.
 */
#include "oslog/handover.hpp"

#include <map>

#include "qel_base/json.hpp"

namespace qel_exec_history::oslog::handover {

namespace ms = qel_metrics_store;
namespace json = qel_base::json;

std::string key_of(const std::string& channel) { return "oslog.continues." + channel; }

std::vector<postgres::Handed> read(const std::optional<std::string>& text) {
  std::vector<postgres::Handed> out;
  if (!text) return out;
  const auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& row : *parsed) {
    // [source, process, message number, moment, shown]
    if (!row.is_array() || row.size() != 5 || !row[0].is_string() || !row[1].is_string() || !row[2].is_number_unsigned() ||
        !row[3].is_string() || !row[4].is_boolean()) {
      // A row of another shape is dropped by itself; the rows around it are still read.
      continue;
    }
    // stored tells text_of that this moment is already final, so it is written back without asking
    // the fold.
    out.push_back({.source = row[0].get<std::string>(),
                   .process = row[1].get<std::string>(),
                   .message = row[2].get<std::uint32_t>(),
                   .moment = row[3].get<std::string>(),
                   .stored = true,
                   .shown = row[4].get<bool>()});
  }
  return out;
}

std::string text_of(const std::vector<postgres::Handed>& handed, const fold::MomentFold& fold) {
  json::Value rows = json::Value::array();
  for (const auto& h : handed) {
    if (h.stored) {
      rows.push_back(json::Value::array({h.source, h.process, h.message, h.moment, h.shown}));
    } else if (const auto holder = fold.holder_of(h.moment)) {
      // The holder supplies the moment and the shown flag; a message whose moment has no holder is
      // left out of the handover.
      rows.push_back(json::Value::array({h.source, h.process, h.message, holder->moment, holder->shown}));
    }
  }
  return json::write_compact(rows);
}

ms::StoreResult<std::vector<ms::MomentAmendment>> amendments(ms::MetricsStore& store,
                                                             const std::vector<postgres::Continued>& continued) {
  // A moment folded over its label's repeats may take lines of several
  // messages: each goes on what the one before made.
  std::map<std::string, std::optional<std::string>> made;
  for (const auto& lines : continued) {
    auto it = made.find(lines.moment);
    if (it == made.end()) {
      auto row = ms::moments::moment_of_entry(store, lines.moment);
      if (!row) return std::unexpected(std::move(row.error()));
      // A missing row, or one without details, is remembered as empty, so further lines of that
      // moment do not query the store again.
      it = made.emplace(lines.moment, *row ? (*row)->moment.details : std::nullopt).first;
    }
    if (it->second) it->second = postgres::continued_details(*it->second, lines);
  }
  std::vector<ms::MomentAmendment> out;
  for (auto& [entry, details] : made) {
    if (details) out.push_back({entry, std::move(*details)});
  }
  return out;
}

}  // namespace qel_exec_history::oslog::handover
