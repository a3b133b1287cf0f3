#include "oslog/handover.hpp"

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
    // [source, process, message number, moment]
    if (!row.is_array() || row.size() != 4 || !row[0].is_string() || !row[1].is_string() || !row[2].is_number_unsigned() ||
        !row[3].is_string()) {
      continue;
    }
    out.push_back({.source = row[0].get<std::string>(),
                   .process = row[1].get<std::string>(),
                   .message = row[2].get<std::uint32_t>(),
                   .moment = row[3].get<std::string>(),
                   .stored = true});
  }
  return out;
}

std::string text_of(const std::vector<postgres::Handed>& handed, const std::map<std::string, std::string>& shown) {
  json::Value rows = json::Value::array();
  for (const auto& h : handed) {
    const std::string* moment = &h.moment;
    if (!h.stored) {
      const auto it = shown.find(h.moment);
      if (it == shown.end()) continue;
      moment = &it->second;
    }
    rows.push_back(json::Value::array({h.source, h.process, h.message, *moment}));
  }
  return json::write_compact(rows);
}

ms::StoreResult<std::vector<ms::MomentAmendment>> amendments(ms::MetricsStore& store,
                                                             const std::vector<postgres::Continued>& continued) {
  std::vector<ms::MomentAmendment> out;
  for (const auto& lines : continued) {
    auto row = ms::moments::moment_of_entry(store, lines.moment);
    if (!row) return std::unexpected(std::move(row.error()));
    if (!*row || !(*row)->moment.details) continue;
    out.push_back({lines.moment, postgres::continued_details(*(*row)->moment.details, lines)});
  }
  return out;
}

}  // namespace qel_exec_history::oslog::handover
