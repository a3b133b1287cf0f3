/*
 * Offers the shared member templates in two forms, as text through TextWriter and as a Value
 * through ValueWriter. Running one template for both keeps their members and order of writing the
 * same. The single member functions add to an object the caller has opened, while write and
 * document_value produce a whole document.
 */
#include "qel_exec_reports/reports/document_json.hpp"

#include "qel_exec_reports/reports/value_writer.hpp"
#include "reports/document_members.hpp"

namespace qel_exec_reports::reports::document {

namespace {

// Runs a member writer inside a scratch object and moves its members over.
template <class F>
void insert_members(Value& object, F write) {
  // The member writers emit keys without enclosing braces, so an object has to be open around
  // them. Moving the members over replaces a key of the same name in the target.
  ValueWriter out;
  out.begin_object();
  write(out);
  out.end_object();
  Value members = out.take();
  for (auto& [key, value] : members.items()) object[key] = std::move(value);
}

}  // namespace

void serialize_blocks(TextWriter& out, const std::vector<ReportBlock>& blocks) { members::blocks(out, blocks); }
void serialize_infobases_view(TextWriter& out, const std::optional<InfobasesView>& view) { members::infobases_view(out, view); }
// The period template writes a bare object, so the key has to come first.
void serialize_period_member(TextWriter& out, std::int64_t from, std::int64_t to) {
  out.key("period");
  members::period(out, from, to);
}
void serialize_day_utc_offset(TextWriter& out, std::int32_t offset) { out.key("day_utc_offset_s").integer(offset); }
// Writes no key, so the caller must have written one or be inside an array.
void serialize_table(TextWriter& out, const ReportTable& table) { members::table(out, table); }

void serialize_blocks_value(Value& object, const std::vector<ReportBlock>& blocks) {
  insert_members(object, [&](ValueWriter& out) { members::blocks(out, blocks); });
}
void serialize_infobases_view_value(Value& object, const std::optional<InfobasesView>& view) {
  insert_members(object, [&](ValueWriter& out) { members::infobases_view(out, view); });
}
void serialize_period_member_value(Value& object, std::int64_t from, std::int64_t to) {
  object["period"] = serialize_period(from, to);
}
void serialize_day_utc_offset_value(Value& object, std::int32_t offset) { object["day_utc_offset_s"] = offset; }
// In the full document this member sits inside the header object, not at the top level.
void serialize_header_compare_value(Value& object, const std::optional<ReportCompare>& compare) {
  insert_members(object, [&](ValueWriter& out) { members::compare(out, compare); });
}

Value serialize_table_value(const ReportTable& table) {
  ValueWriter out;
  members::table(out, table);
  return out.take();
}

Value serialize_period(std::int64_t from, std::int64_t to) {
  ValueWriter out;
  members::period(out, from, to);
  return out.take();
}

std::string write(const ReportDocument& document) {
  TextWriter out;
  members::document(out, document);
  return out.take();
}

Value document_value(const ReportDocument& document) {
  ValueWriter out;
  members::document(out, document);
  return out.take();
}

}  // namespace qel_exec_reports::reports::document
