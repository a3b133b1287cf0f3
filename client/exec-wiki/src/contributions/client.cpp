// The HTTP implementation of the contributions client.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/url/encode.hpp>
#include <boost/url/rfc/pchars.hpp>

#include "contributions/transfer.hpp"
#include "qel_exec_wiki/contributions_http.hpp"
#include "qel_observability/log.hpp"

namespace qel_exec_wiki::contributions_http {
namespace {

namespace asio = boost::asio;
namespace log = qel_observability;
// Builds one HTTP request per operation, runs it on the blocking pool and decodes the answer.
// submit, retract and list_my share one path: set the address and headers, hand the request to
// exchange, return its error if it failed, then decode the body and log the result. The factory at
// the end refuses to create a client that could not run a transfer.
constexpr std::string_view kTarget = "qel::contributions";

struct Operation {
  std::string_view warning;  // a status outside 200–299
};

class HttpContributionsClient final : public ContributionsClient {
 public:
  HttpContributionsClient(std::string base_url, ClientSettings settings)
      : base_(std::move(base_url)), settings_(std::move(settings)) {
    while (!base_.empty() && base_.back() == '/') base_.pop_back();
  }

  std::string debug_text() const override { return "HttpContributionsClient { .. }"; }

  // Takes no pseudonym and, unlike retract and list_my, sets no pseudonym header. The parameters
  // are taken by value, so they stay valid in the coroutine frame across the wait.
  asio::awaitable<std::expected<SubmitContributionResponse, ContributionsError>> submit(
      std::string access_key, SubmitContributionRequest request) override {
    HttpRequest http{.method = "POST", .url = base_ + "/v1/contributions/inbox"};
    http = with_bearer_token(std::move(http), access_key);
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = request_body(request);
    auto answer = co_await exchange(std::move(http), "contribution submit failed");
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto decoded = decode_submit(answer->body);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    log::info(kTarget, "contribution submitted",
              {{"status", answer->status}, {"duration_ms", answer->head_ms},
               {"contribution_id", decoded->contribution_id}, {"decision_status", decoded->status}});
    co_return std::move(*decoded);
  }

  asio::awaitable<std::expected<RetractContributionResponse, ContributionsError>> retract(
      std::string access_key, std::string pseudonym, std::string contribution_id) override {
    // The id must stay one path segment: characters outside the unreserved set are
    // percent-encoded, so a/b is sent as a%2Fb and cannot add a segment.
    HttpRequest http{.method = "POST",
                     .url = base_ + "/v1/contributions/" +
                            boost::urls::encode(contribution_id, boost::urls::unreserved_chars) + "/retract"};
    http = with_bearer_token(std::move(http), access_key);
    http = with_pseudonym_header(std::move(http), pseudonym);
    http.headers.emplace_back("Content-Type", "application/json");
    http.body = "{}";
    auto answer = co_await exchange(std::move(http), "contribution retract failed");
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto decoded = decode_retract(answer->body);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    log::info(kTarget, "contribution retracted",
              {{"status", answer->status}, {"duration_ms", answer->head_ms}, {"contribution_id", contribution_id}});
    co_return std::move(*decoded);
  }

  asio::awaitable<std::expected<MyContributionsResponse, ContributionsError>> list_my(std::string access_key,
                                                                                     std::string pseudonym) override {
    HttpRequest http{.method = "GET", .url = base_ + "/v1/contributions/my?limit=50"};
    http = with_bearer_token(std::move(http), access_key);
    http = with_pseudonym_header(std::move(http), pseudonym);
    auto answer = co_await exchange(std::move(http), "contribution list_my failed");
    if (!answer) co_return std::unexpected(std::move(answer.error()));
    auto decoded = decode_list(answer->body);
    if (!decoded) co_return std::unexpected(std::move(decoded.error()));
    // The count is the number of items in this answer, while the total is a figure read from it;
    // the request asks for at most 50 items, so the two can differ.
    log::info(kTarget, "contribution list_my fetched",
              {{"status", answer->status}, {"duration_ms", answer->head_ms}, {"count", decoded->items.size()},
               {"total", decoded->total}});
    co_return std::move(*decoded);
  }

 private:
  // The transfer on the blocking pool; a refused status is logged here.
  asio::awaitable<std::expected<transfer::Answer, ContributionsError>> exchange(HttpRequest request,
                                                                              std::string_view warning) {
    // The request moves into the closure and the time limit is copied, so the blocking work does
    // not reach back into this object.
    auto work = [request = std::move(request),
                 limit = settings_.time_limit]() -> asio::awaitable<std::expected<transfer::Answer, transfer::Failure>> {
      co_return transfer::perform(request, limit);
    };
    // The transfer is a plain call that does not suspend, so it would hold up the caller's thread.
    // On the pool it occupies a pool thread while this coroutine waits.
    auto done = co_await asio::co_spawn(settings_.blocking, std::move(work), asio::use_awaitable);
    if (done) co_return std::move(*done);
    // Only a status failure is logged; other kinds go back to the caller without a log line here.
    if (done.error().error.kind() == ContributionsError::Kind::Http) {
      log::warn(kTarget, warning, {{"status", done.error().error.status()}, {"duration_ms", done.error().head_ms}});
    }
    co_return std::unexpected(std::move(done.error().error));
  }

  std::string base_;
  ClientSettings settings_;
};

}  // namespace

std::expected<std::shared_ptr<ContributionsClient>, ContributionsError> new_contributions_client(
    std::string base_url, ClientSettings settings) {
  // Checked once up front because exchange spawns on this executor without testing it, and an
  // empty one cannot run work.
  if (!transfer::available() || !settings.blocking) {
    return std::unexpected(ContributionsError::transport(std::string(kInitFailed)));
  }
  return std::make_shared<HttpContributionsClient>(std::move(base_url), std::move(settings));
}

}  // namespace qel_exec_wiki::contributions_http
