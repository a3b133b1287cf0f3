// The request body and the answer records of the contributions service.
#include "qel_base/json.hpp"
#include "qel_base/records.hpp"
#include "qel_exec_wiki/contributions_http.hpp"

namespace qel_exec_wiki::contributions_http {

// The quoted names are the keys on the wire and the pointers say where each value lands. A member
// can be renamed freely, but a changed string no longer matches what the service sends.
constexpr auto qel_record(qel_base::records::Tag<SubmitContributionResponse>) {
  using namespace qel_base::records;
  using R = SubmitContributionResponse;
  return struct_record<R>("SubmitContributionResponse", required("contribution_id", &R::contribution_id),
                          required("status", &R::status), required("received_at", &R::received_at),
                          required("retraction_until_at", &R::retraction_until_at),
                          optional("auto_check_results", &R::auto_check_results));
}

constexpr auto qel_record(qel_base::records::Tag<RetractContributionResponse>) {
  using namespace qel_base::records;
  using R = RetractContributionResponse;
  return struct_record<R>("RetractContributionResponse", required("status", &R::status),
                          required("retraction_at", &R::retraction_at));
}

// Here retraction_until_at is optional, while the answer to a submission requires it.
constexpr auto qel_record(qel_base::records::Tag<MyContributionSummary>) {
  using namespace qel_base::records;
  using R = MyContributionSummary;
  return struct_record<R>("MyContributionSummary", required("contribution_id", &R::contribution_id),
                          required("status", &R::status), optional("related_skill_id", &R::related_skill_id),
                          required("received_at", &R::received_at),
                          optional("retraction_until_at", &R::retraction_until_at),
                          optional("bonus_granted", &R::bonus_granted));
}

constexpr auto qel_record(qel_base::records::Tag<MyContributionsResponse>) {
  using namespace qel_base::records;
  using R = MyContributionsResponse;
  return struct_record<R>("MyContributionsResponse", required("items", &R::items), required("total", &R::total));
}

namespace {

// The decoder's own error is dropped for one fixed message, so callers see the same Parse error
// whatever was wrong with the body.
template <class T>
std::expected<T, ContributionsError> decode(std::string_view body) {
  auto decoded = qel_base::records::from_text<T>(body);
  if (!decoded) return std::unexpected(ContributionsError::parse(std::string(kInvalidResponse)));
  return std::move(*decoded);
}

}  // namespace

// The kind picks the prefix: Http with status 404 and detail "gone" reads "server returned HTTP
// 404: gone".
std::string ContributionsError::text() const {
  switch (kind_) {
    case Kind::Transport: return "transport failure: " + detail_;
    case Kind::Http: return "server returned HTTP " + std::to_string(status_) + ": " + detail_;
    case Kind::Parse: return "response body parse error: " + detail_;
  }
  // Reached only if kind_ holds none of the three values above; it gives every path a return
  // value.
  return detail_;
}

// An ordered JSON object keeps insertion order, so the fields are written in the order of the
// assignments below.
std::string request_body(const SubmitContributionRequest& request) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["contributor_pseudonym"] = request.contributor_pseudonym;
  // A missing skill id is written as an explicit null; the key itself is always present.
  body["related_skill_id"] =
      request.related_skill_id ? nlohmann::ordered_json(*request.related_skill_id) : nlohmann::ordered_json();
  body["content_anonymized"] = request.content_anonymized;
  body["content_metadata"] = request.content_metadata;
  return qel_base::json::write_compact(body);
}

// This function and the next two give other files access to decode, which the unnamed namespace
// hides from them.
std::expected<SubmitContributionResponse, ContributionsError> decode_submit(std::string_view body) {
  return decode<SubmitContributionResponse>(body);
}

std::expected<RetractContributionResponse, ContributionsError> decode_retract(std::string_view body) {
  return decode<RetractContributionResponse>(body);
}

std::expected<MyContributionsResponse, ContributionsError> decode_list(std::string_view body) {
  return decode<MyContributionsResponse>(body);
}

// Starts from JSON that is already parsed, so it uses from_value where decode uses from_text.
// Failure gives the same fixed message.
std::expected<std::vector<MyContributionSummary>, ContributionsError> deserialize_contribution_summary(
    const nlohmann::json& items) {
  auto decoded = qel_base::records::from_value<std::vector<MyContributionSummary>>(items);
  if (!decoded) return std::unexpected(ContributionsError::parse(std::string(kInvalidResponse)));
  return std::move(*decoded);
}

namespace {

// Refuses control characters except tab, and DEL. A CR or LF matters most, as it would end the
// header line early.
bool is_forbidden_byte(char c) {
  // Where char is signed, a byte such as 0xD0 would be negative and count as below 0x20. The cast
  // lets bytes from 0x80 up pass.
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && u != '\t') || u == 0x7f;
}

// Adds the header only if raw has no forbidden byte; otherwise it marks the request as failed and
// leaves the header out. raw is the caller's part of the value, without any fixed prefix.
HttpRequest with_checked_header(HttpRequest request, std::string_view name, std::string value, std::string_view raw) {
  // A failure sticks: later header calls return the request unchanged, so a chain of them needs
  // one check of failed at the end.
  if (request.failed) return request;
  for (const char c : raw) {
    if (is_forbidden_byte(c)) {
      request.failed = true;
      return request;
    }
  }
  request.headers.emplace_back(std::string(name), std::move(value));
  return request;
}

}  // namespace

// Only the token is scanned, as the "Bearer " prefix is a constant.
HttpRequest with_bearer_token(HttpRequest request, std::string_view token) {
  return with_checked_header(std::move(request), "Authorization", "Bearer " + std::string(token), token);
}

// Shares the failed flag with with_bearer_token, so the two can be applied in either order.
HttpRequest with_pseudonym_header(HttpRequest request, std::string_view pseudonym) {
  return with_checked_header(std::move(request), "X-Contributor-Pseudonym", std::string(pseudonym), pseudonym);
}

}  // namespace qel_exec_wiki::contributions_http
