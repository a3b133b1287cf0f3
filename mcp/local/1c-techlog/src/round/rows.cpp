/*
 * Flattens parsed techlog records into rows whose texts lie back to back in one growing buffer.
 * Rows refer to their texts by position and size instead of by pointer, so a reallocation of the
 * buffer leaves earlier rows valid. Clearing drops the buffer and the rows together, since a row
 * means nothing without the text it points into.
 */
#include "round/rows.hpp"

#include "indexer/local_time.hpp"
#include "qel_base/json.hpp"

namespace qel_techlog_server::round {
namespace {

RowText put(std::string& text, std::string_view value) {
  const RowText part{text.size(), value.size()};
  text.append(value);
  return part;
}

RowText props_json(std::string& text, const format::parser::TechlogRecord& record) {
  const auto begin = text.size();
  text.push_back('{');
  bool first = true;
  for (const auto [key, value] : record.props) {
    if (!first) text.push_back(',');
    first = false;
    qel_base::json::append_string(text, key);
    text.push_back(':');
    qel_base::json::append_string(text, value);
  }
  text.push_back('}');
  return {begin, text.size() - begin};
}

RowText tokens_json(std::string& text, const format::parser::TechlogRecord& record) {
  const auto begin = text.size();
  text.push_back('[');
  bool first = true;
  for (const auto& token : record.positional_tokens) {
    if (!first) text.push_back(',');
    first = false;
    qel_base::json::append_string(text, token);
  }
  text.push_back(']');
  return {begin, text.size() - begin};
}

std::optional<RowText> put_optional(std::string& text, std::optional<std::string_view> value) {
  if (!value) return std::nullopt;
  return put(text, *value);
}

}  // namespace

void RowPortion::clear() {
  text.clear();
  rows.clear();
}

void RowPortion::add(const format::parser::TechlogRecord& record, std::uint64_t next_offset) {
  EventRow row;
  row.datetime = indexer::local_time::to_db(record.datetime);
  row.duration_us = record.duration_us;
  // The event name must go into the buffer first and text_end must be taken after the last text:
  // text_bytes subtracts one from the other. A row that starts at 100 and ends at 180 counts as 80
  // bytes.
  row.event_name = put(text, record.event_name.text());
  row.level = put(text, record.level);
  row.props = props_json(text, record);
  row.positional_tokens = tokens_json(text, record);
  row.session_id = put_optional(text, record.props.find("SessionID"));
  row.connect_id = put_optional(text, record.props.find("t:connectID"));
  row.next_offset = next_offset;
  row.text_end = text.size();
  rows.push_back(row);
}

}  // namespace qel_techlog_server::round
