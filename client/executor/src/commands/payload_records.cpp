/*
 * Describes how the command payloads map onto their record types and decodes them. The qel_record
 * functions name the JSON members, tie them to fields and say which may be left out; decode passes
 * the payload to the generic reader using them. ChangeRequest gets extra checks around that call,
 * and EmptyRequest is judged by hand without it. Refusals come back as a records::Error whose
 * message follows the reader's wording, which the callers may reword or replace.
 */
#include "qel_executor/commands/payload_records.hpp"

#include <type_traits>

namespace qel_executor::commands::payload_records {

namespace records = qel_base::records;

// The reader is given the name Request, not the C++ type's name. ClearIndexRequest and
// ReportBaselineRequest share it, and the errors written by hand for EmptyRequest use it too.
constexpr auto qel_record(records::Tag<PathRequest>) {
  return records::struct_record<PathRequest>("Request", records::required("path", &PathRequest::path)).refuse_unknown();
}
// Decoding proves that confirm was sent, not that it is true; testing its value is left to the
// caller.
constexpr auto qel_record(records::Tag<ClearIndexRequest>) {
  return records::struct_record<ClearIndexRequest>("Request", records::required("confirm", &ClearIndexRequest::confirm))
      .refuse_unknown();
}
// Both bounds have to be present, yet they may be null: the baseline command reads two nulls as a
// removal. Leaving a bound out is therefore a refused request and not a short way to clear the
// baseline.
constexpr auto qel_record(records::Tag<ReportBaselineRequest>) {
  using R = ReportBaselineRequest;
  return records::struct_record<R>("Request", records::required("infobase_id", &R::infobase_id),
                                   records::required("from", &R::from), records::required("to", &R::to))
      .refuse_unknown();
}
// Unlike its neighbours above, this record does not ask for unknown members to be refused. The
// kind of params is not settled here but in decode.
constexpr auto qel_record(records::Tag<ChangeRequest>) {
  using R = ChangeRequest;
  return records::struct_record<R>("ChangeRequest", records::required("step_id", &R::step_id),
                                   records::optional("target", &R::target), records::optional("params", &R::params));
}
// Both members may be left out, so {} is a full request. Refusing unknown members matters here: a
// misspelt flag would otherwise pass as an absent one.
constexpr auto qel_record(records::Tag<NeedsRequest>) {
  using R = NeedsRequest;
  return records::struct_record<R>("NeedsRequest", records::optional("retry_techlog", &R::retry_techlog),
                                   records::optional("techlog_only", &R::techlog_only))
      .refuse_unknown();
}
constexpr auto qel_record(records::Tag<PageIdRequest>) {
  return records::struct_record<PageIdRequest>("PageIdRequest", records::required("page_id", &PageIdRequest::page_id));
}
// protected is a C++ keyword, hence the underscore in the field's name; the JSON member keeps the
// plain word.
constexpr auto qel_record(records::Tag<TogglePayload>) {
  return records::struct_record<TogglePayload>("TogglePayload", records::required("page_id", &TogglePayload::page_id),
                                                records::required("protected", &TogglePayload::protected_));
}
// proposal_id alone is a full request; the confirmation for a large deletion is an extra the
// sender may leave out.
constexpr auto qel_record(records::Tag<ApplyProposalRequest>) {
  using R = ApplyProposalRequest;
  return records::struct_record<R>("ApplyProposalRequest", records::required("proposal_id", &R::proposal_id),
                                   records::optional("confirm_large_deletion", &R::confirm_large_deletion));
}
constexpr auto qel_record(records::Tag<ProposalIdRequest>) {
  return records::struct_record<ProposalIdRequest>("ProposalIdRequest",
                                                   records::required("proposal_id", &ProposalIdRequest::proposal_id));
}
constexpr auto qel_record(records::Tag<ChangeIdRequest>) {
  return records::struct_record<ChangeIdRequest>("ChangeIdRequest", records::required("change_id", &ChangeIdRequest::change_id));
}
constexpr auto qel_record(records::Tag<RetractRequest>) {
  return records::struct_record<RetractRequest>("RetractRequest",
                                                records::required("contribution_id", &RetractRequest::contribution_id));
}
// No member is required, so even {} decodes, and a reader of the record must be ready for a status
// with nothing filled in.
constexpr auto qel_record(records::Tag<QueryStoreStatus>) {
  using R = QueryStoreStatus;
  return records::struct_record<R>("QueryStoreStatus", records::optional("state", &R::state),
                                   records::optional("readonly_reason", &R::readonly_reason),
                                   records::optional("current_storage_size_mb", &R::current_storage_size_mb),
                                   records::optional("max_storage_size_mb", &R::max_storage_size_mb));
}

namespace {

// `params` may be left out but not given as null.
std::optional<records::Error> null_params(const qel_base::json::Value& payload) {
  // The payload is const, so operator[] cannot add a missing member and needs it to exist;
  // contains has to be tested first.
  if (payload.is_object() && payload.contains("params") && payload["params"].is_null()) {
    return records::Error{.category = qel_base::json::ErrorCategory::Data, .message = "invalid type: null, expected a map"};
  }
  return std::nullopt;
}

}  // namespace

// The branch is picked at compile time, so code that touches params is compiled for ChangeRequest
// alone and the other records need no such field.
template <class Record>
std::expected<Record, records::Error> decode(const qel_base::json::Value& payload) {
  if constexpr (std::is_same_v<Record, ChangeRequest>) {
    // Looks at the raw payload, where a null params and an absent one can still be told apart.
    if (auto refused = null_params(payload)) return std::unexpected(std::move(*refused));
    auto decoded = records::from_value<ChangeRequest>(payload);
    // The field holds any JSON value, so the reader lets an array or a text through; [1] ends here
    // as "invalid type: array, expected a map". A request without params passes this test as well,
    // so the field's default has to be an object.
    if (decoded && !decoded->params.is_object()) {
      return std::unexpected(records::Error{.category = qel_base::json::ErrorCategory::Data,
                                            .message = "invalid type: " + std::string(decoded->params.type_name()) + ", expected a map"});
    }
    return decoded;
  } else if constexpr (std::is_same_v<Record, EmptyRequest>) {
    // Any object, or the array of its no members.
    if (payload.is_object() || (payload.is_array() && payload.empty())) return EmptyRequest{};
    // An array with members gets a length error, so [1, 2] is reported as length 2 against 0
    // elements. Other kinds, such as null or a number, fall to the type error below.
    if (payload.is_array()) {
      return std::unexpected(records::Error{.category = qel_base::json::ErrorCategory::Data,
                                            .message = records::invalid_length_text(payload.size(), "struct Request with 0 elements")});
    }
    return std::unexpected(records::ValueSource(payload).invalid_type("struct Request"));
  } else {
    return records::from_value<Record>(payload);
  }
}

// The template's body is compiled in this source, so callers elsewhere link against these
// instantiations. A new record type needs a line here besides its description; without it the call
// compiles and then fails at link time.
template std::expected<PathRequest, records::Error> decode<PathRequest>(const qel_base::json::Value&);
template std::expected<ClearIndexRequest, records::Error> decode<ClearIndexRequest>(const qel_base::json::Value&);
template std::expected<EmptyRequest, records::Error> decode<EmptyRequest>(const qel_base::json::Value&);
template std::expected<ReportBaselineRequest, records::Error> decode<ReportBaselineRequest>(const qel_base::json::Value&);
template std::expected<ChangeRequest, records::Error> decode<ChangeRequest>(const qel_base::json::Value&);
template std::expected<NeedsRequest, records::Error> decode<NeedsRequest>(const qel_base::json::Value&);
template std::expected<PageIdRequest, records::Error> decode<PageIdRequest>(const qel_base::json::Value&);
template std::expected<TogglePayload, records::Error> decode<TogglePayload>(const qel_base::json::Value&);
template std::expected<ApplyProposalRequest, records::Error> decode<ApplyProposalRequest>(const qel_base::json::Value&);
template std::expected<ProposalIdRequest, records::Error> decode<ProposalIdRequest>(const qel_base::json::Value&);
template std::expected<ChangeIdRequest, records::Error> decode<ChangeIdRequest>(const qel_base::json::Value&);
template std::expected<RetractRequest, records::Error> decode<RetractRequest>(const qel_base::json::Value&);
template std::expected<QueryStoreStatus, records::Error> decode<QueryStoreStatus>(const qel_base::json::Value&);

}  // namespace qel_executor::commands::payload_records
