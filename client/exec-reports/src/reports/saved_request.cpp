// The save request read and checked, and the small id and empty requests.
#include <fmt/format.h>

#include "qel_base/unicode.hpp"
#include "qel_exec_reports/reports/build.hpp"
#include "qel_exec_reports/reports/saved.hpp"
#include "qel_metrics_store/maintenance.hpp"

namespace qel_exec_reports::reports::saved {

namespace {

constexpr std::string_view kSave = "qel/report.save";
// Counted in Unicode scalars, not bytes, so 200 Cyrillic letters fit though they take 400 bytes in
// UTF-8. The refusal text in check repeats the number and must change with it.
constexpr std::size_t kMaxName = 200;

struct IdRequest {
  std::int64_t id = 0;
};

constexpr auto qel_record(qel_base::records::Tag<IdRequest>) {
  using namespace qel_base::records;
  return struct_record<IdRequest>("SavedReportIdRequest", required("id", &IdRequest::id)).refuse_unknown();
}

// The six members before their checks; the mode and the event are read
// by their own readers.
struct RawSaveRequest {
  std::string infobase;
  ReportPeriod period;
  std::optional<ReportPeriod> compare;
  // Kept undecoded, so that compare_mode_from_value can take both the string and the object form
  // and word its own error.
  std::optional<Value> compare_mode;
  std::optional<Value> compare_event;
  std::string name;
};

constexpr auto qel_record(qel_base::records::Tag<RawSaveRequest>) {
  using namespace qel_base::records;
  return struct_record<RawSaveRequest>("SavedReportSaveRequest", required("infobase", &RawSaveRequest::infobase),
                                       required("period", &RawSaveRequest::period),
                                       optional("compare", &RawSaveRequest::compare),
                                       optional("compare_mode", &RawSaveRequest::compare_mode),
                                       optional("compare_event", &RawSaveRequest::compare_event),
                                       required("name", &RawSaveRequest::name))
      .refuse_unknown();
}

qel_exec_proto::IpcError refused(std::string detail) { return invalid_payload(std::string(kSave), std::move(detail)); }

// Checks the kind, the time and the title in that order and stores the title trimmed. Time 0 is
// accepted.
std::expected<void, qel_exec_proto::IpcError> check_event(SavedReportCompareEvent& event) {
  const auto& kinds = qel_metrics_store::maintenance::kChangeKinds;
  if (std::find(std::begin(kinds), std::end(kinds), event.kind) == std::end(kinds)) {
    std::string names;
    // The message lists the kinds from the same table the test uses, so the two stay in step.
    for (auto kind : kinds) names += (names.empty() ? "" : ", ") + std::string(kind);
    return std::unexpected(refused("compare_event.kind — вид отметки изменения: " + names));
  }
  if (event.ts < 0) return std::unexpected(refused("compare_event.ts — время отметки, секунды Unix не раньше 1970 года"));
  event.title = std::string(qel_base::unicode::trim(event.title));
  if (event.title.empty()) return std::unexpected(refused("compare_event.title — непустой заголовок отметки"));
  return {};
}

// Both tidies and verifies: name and infobase are replaced by their trimmed forms. The first
// broken rule ends the check, so a request with several faults reports one at a time.
std::expected<void, qel_exec_proto::IpcError> check(SavedReportSaveRequest& request) {
  request.name = std::string(qel_base::unicode::trim(request.name));
  // Trimming came first, so a name of spaces counts as empty and outer spaces do not use up the
  // limit.
  if (request.name.empty() || qel_base::unicode::count_scalars(request.name) > kMaxName) {
    return std::unexpected(refused("name — непустое имя до 200 знаков"));
  }
  request.infobase = std::string(qel_base::unicode::trim(request.infobase));
  if (request.infobase.empty()) return std::unexpected(refused("infobase — идентификатор базы или «all»"));
  // check_periods hands back the text of a problem, or nothing when the periods are acceptable.
  if (auto bad = build::check_periods(request.period, request.compare)) return std::unexpected(refused(std::move(*bad)));
  if (request.compare_mode && !request.compare) {
    return std::unexpected(refused("compare_mode — режим сравнения, только при compare"));
  }
  // An empty optional also differs from Event, so this branch covers a request with no mode at
  // all; an event is refused there too.
  if (request.compare_mode != CompareMode::Event) {
    if (request.compare_event) return std::unexpected(refused("compare_event — только при compare_mode «event»"));
    return {};
  }
  if (!request.compare_event) {
    return std::unexpected(refused("compare_event — событие обязательно при compare_mode «event»"));
  }
  // Here the mode is Event, and both the comparison period and the event are known to be present.
  return check_event(*request.compare_event);
}

}  // namespace

qel_exec_proto::IpcError invalid_payload(std::string type, std::string detail) {
  return qel_exec_proto::IpcError::invalid_payload(std::move(type), std::move(detail));
}

// Works in three stages: the outer shape is decoded, the mode and the event go through their own
// readers, and check then applies the rules that tie members together. Failures at each stage
// become the same kind of refusal, under the save request's type.
std::expected<SavedReportSaveRequest, qel_exec_proto::IpcError> parse_save_request(const Value& payload) {
  auto raw = qel_base::records::from_value<RawSaveRequest>(payload);
  if (!raw) return std::unexpected(refused(raw.error().text()));
  SavedReportSaveRequest request{std::move(raw->infobase), raw->period, raw->compare, std::nullopt, std::nullopt,
                                 std::move(raw->name)};
  // An explicit null means the same as leaving the mode out. It has to be caught here, because
  // compare_mode_from_value takes only strings and objects and would refuse it.
  if (raw->compare_mode && !raw->compare_mode->is_null()) {
    auto mode = compare_mode_from_value(*raw->compare_mode);
    if (!mode) return std::unexpected(refused(mode.error().text()));
    request.compare_mode = *mode;
  }
  // No null test is needed here: parse_compare_event turns null into an empty optional.
  if (raw->compare_event) {
    auto event = parse_compare_event(*raw->compare_event);
    if (!event) return std::unexpected(refused(event.error().text()));
    request.compare_event = std::move(*event);
  }
  // check edits this very request, so what is returned carries the trimmed name, infobase and
  // event title.
  if (auto checked = check(request); !checked) return std::unexpected(std::move(checked.error()));
  return request;
}

// The caller passes the message type, which goes into the refusal. Ids start at 1; zero and
// negative numbers are refused even though they decode.
std::expected<std::int64_t, qel_exec_proto::IpcError> parse_id(const std::string& type, const Value& payload) {
  auto decoded = qel_base::records::from_value<IdRequest>(payload);
  if (!decoded) return std::unexpected(invalid_payload(type, decoded.error().text()));
  if (decoded->id < 1) return std::unexpected(invalid_payload(type, "id — номер отчёта, от 1"));
  return decoded->id;
}

// Both {} and [] count as empty. An object with members is refused by the name of its first key, a
// filled array by its length, and anything else, null included, by its type.
std::expected<void, qel_exec_proto::IpcError> parse_empty(const std::string& type, const Value& payload) {
  if (payload.is_object() && payload.empty()) return {};
  if (payload.is_array() && payload.empty()) return {};
  if (payload.is_object()) {
    return std::unexpected(invalid_payload(type, qel_base::records::unknown_field_text(payload.begin().key(), {})));
  }
  if (payload.is_array()) {
    return std::unexpected(invalid_payload(type, qel_base::records::invalid_length_text(payload.size(), "struct Empty with 0 elements")));
  }
  return std::unexpected(invalid_payload(type, "invalid type: " + std::string(payload.type_name()) + ", expected struct Empty"));
}

}  // namespace qel_exec_reports::reports::saved
