// The JSON forms of the report document: the text a saved report keeps
// (members in declared order, written in one pass) and the value tree of
// the replies (members sorted by name). Both come from one description of
// each record, so they hold the same members and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qel_base/json.hpp"
#include "qel_exec_reports/reports/document.hpp"
#include "qel_exec_reports/reports/text_writer.hpp"

namespace qel_exec_reports::reports::document {

using qel_base::json::Value;

// Text writers: each adds its member to the object being written.
void serialize_blocks(TextWriter& out, const std::vector<ReportBlock>& blocks);
void serialize_infobases_view(TextWriter& out, const std::optional<InfobasesView>& view);
void serialize_period_member(TextWriter& out, std::int64_t from, std::int64_t to);
void serialize_day_utc_offset(TextWriter& out, std::int32_t offset);
// One table as a value of the text being written.
void serialize_table(TextWriter& out, const ReportTable& table);

// Value writers: each inserts its member into `object`.
void serialize_blocks_value(Value& object, const std::vector<ReportBlock>& blocks);
void serialize_infobases_view_value(Value& object, const std::optional<InfobasesView>& view);
void serialize_period_member_value(Value& object, std::int64_t from, std::int64_t to);
void serialize_day_utc_offset_value(Value& object, std::int32_t offset);
void serialize_header_compare_value(Value& object, const std::optional<ReportCompare>& compare);
Value serialize_table_value(const ReportTable& table);
Value serialize_period(std::int64_t from, std::int64_t to);

// The document text of a saved report.
std::string write(const ReportDocument& document);
// The same document as a value tree: the payload of qel/report.build.result.
Value document_value(const ReportDocument& document);

}  // namespace qel_exec_reports::reports::document
