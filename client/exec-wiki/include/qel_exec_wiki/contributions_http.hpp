// The one speaker of the contributions service of the shared knowledge base:
// its base address derived from the session address, and the submit, list
// and retract requests over HTTP with a time limit, no redirects and a cap on
// the answer's size.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "qel_keyring/secret_store.hpp"

namespace qel_exec_wiki::contributions_http {

inline constexpr std::size_t kBodyLimit = 1'048'576;
inline constexpr std::chrono::seconds kTimeLimit{30};

class ContributionsError {
 public:
  enum class Kind : std::uint8_t { Transport, Http, Parse };

  static ContributionsError transport(std::string detail) { return {Kind::Transport, std::move(detail), 0}; }
  static ContributionsError http(std::uint16_t status) { return {Kind::Http, "response body omitted", status}; }
  static ContributionsError parse(std::string detail) { return {Kind::Parse, std::move(detail), 0}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // Set only for Http.
  std::uint16_t status() const { return status_; }
  // "transport failure: …", "server returned HTTP 503: response body omitted", "response body parse error: …".
  std::string text() const;
  // An Http answer from 400 to 499: the caller's fault.
  bool is_client_fault() const { return kind_ == Kind::Http && status_ >= 400 && status_ <= 499; }

 private:
  ContributionsError(Kind kind, std::string detail, std::uint16_t status)
      : kind_(kind), detail_(std::move(detail)), status_(status) {}
  Kind kind_;
  std::string detail_;
  std::uint16_t status_;
};

inline constexpr std::string_view kInvalidAddress = "invalid contributions server address";
inline constexpr std::string_view kInitFailed = "HTTP client initialization failed";
inline constexpr std::string_view kTimedOut = "request timed out";
inline constexpr std::string_view kRequestFailed = "HTTP request failed";
inline constexpr std::string_view kTooLarge = "contribution response exceeds size limit";
inline constexpr std::string_view kUnreadable = "could not read contribution response";
inline constexpr std::string_view kInvalidResponse = "invalid contribution response";

struct SubmitContributionRequest {
  std::string contributor_pseudonym;
  std::string content_anonymized;
  std::optional<std::string> related_skill_id;
  nlohmann::ordered_json content_metadata = nlohmann::ordered_json::object();
};

// The compact body: pseudonym, skill (null when absent), content, metadata.
std::string request_body(const SubmitContributionRequest& request);

struct SubmitContributionResponse {
  std::string contribution_id;
  std::string status;
  std::string received_at;
  std::string retraction_until_at;
  nlohmann::json auto_check_results;  // null when the answer had none
};

struct RetractContributionResponse {
  std::string status;
  std::string retraction_at;
};

struct MyContributionSummary {
  std::string contribution_id;
  std::string status;
  std::optional<std::string> related_skill_id;
  std::string received_at;
  std::optional<std::string> retraction_until_at;
  bool bonus_granted = false;
};

struct MyContributionsResponse {
  std::vector<MyContributionSummary> items;
  std::uint64_t total = 0;
};

// The answer texts read strictly; the decoder's own message is dropped.
std::expected<SubmitContributionResponse, ContributionsError> decode_submit(std::string_view body);
std::expected<RetractContributionResponse, ContributionsError> decode_retract(std::string_view body);
std::expected<MyContributionsResponse, ContributionsError> decode_list(std::string_view body);
// The `items` array of a list answer.
std::expected<std::vector<MyContributionSummary>, ContributionsError> deserialize_contribution_summary(
    const nlohmann::json& items);

// A request under construction; a failed one is never sent.
struct HttpRequest {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  bool failed = false;
};

// A control character other than tab, or DEL, fails the request.
HttpRequest with_bearer_token(HttpRequest request, std::string_view token);
HttpRequest with_pseudonym_header(HttpRequest request, std::string_view pseudonym);

class ContributionsClient {
 public:
  virtual ~ContributionsClient() = default;
  // The type name only: never the address or a key.
  virtual std::string debug_text() const = 0;
  virtual boost::asio::awaitable<std::expected<SubmitContributionResponse, ContributionsError>> submit(
      std::string access_key, SubmitContributionRequest request) = 0;
  virtual boost::asio::awaitable<std::expected<RetractContributionResponse, ContributionsError>> retract(
      std::string access_key, std::string pseudonym, std::string contribution_id) = 0;
  virtual boost::asio::awaitable<std::expected<MyContributionsResponse, ContributionsError>> list_my(
      std::string access_key, std::string pseudonym) = 0;
};

struct ClientSettings {
  // Where the blocking transfers run.
  boost::asio::any_io_executor blocking;
  std::chrono::milliseconds time_limit = kTimeLimit;
};

// Transport "HTTP client initialization failed" when libcurl cannot start.
std::expected<std::shared_ptr<ContributionsClient>, ContributionsError> new_contributions_client(
    std::string base_url, ClientSettings settings);

struct ContributionsContext {
  std::string tenant_id;
  std::string access_key;
  std::shared_ptr<ContributionsClient> client;
  qel_keyring::SecretStoreHandle secret_store;
};

// "wss://host[:port]/prefix/ws/session" → "https://host[:port]/prefix"; plain
// ws only for loopback hosts; refuses user info, a query, a fragment and an
// address that holds the access key in any percent-decoded form.
std::expected<std::string, ContributionsError> base_url_from_session(std::string_view session_url,
                                                                     std::string_view access_key);

std::expected<ContributionsContext, ContributionsError> build_contributions_context(
    qel_keyring::SecretStoreHandle secret_store, std::string tenant_id, std::string_view session_url,
    std::string access_key, ClientSettings settings);

}  // namespace qel_exec_wiki::contributions_http
