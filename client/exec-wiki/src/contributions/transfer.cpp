/*
 * Runs one HTTP request through libcurl's easy interface and sorts the result into an Answer or a
 * Failure. perform keeps one Exchange on its stack and gives its address to both callbacks:
 * on_header records the status and the time of the head, on_body gathers the body. Either one ends
 * the transfer by returning fewer bytes than it was given. curl then reports only a general write
 * error, so the reason is kept in Exchange::stop, and perform reads that before it looks at curl's
 * result code.
 */
#include "contributions/transfer.hpp"

#include <curl/curl.h>

#include <charconv>
#include <memory>
#include <mutex>
#include <string_view>

#include "qel_exec_proto/trusted_roots.hpp"

namespace qel_exec_wiki::contributions_http::transfer {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

// The static is initialised once per process, even when several threads make the first call
// together. A failed result is kept as well: later calls return false without trying again.
bool global_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

// Why a callback refused the data. With None, head_done and curl's result code decide the outcome.
enum class Stop : std::uint8_t { None, Status, DeclaredTooLarge, BodyTooLarge };

struct Exchange {
  std::chrono::steady_clock::time_point start;
  // Set only at the blank line of a final head. A transfer that fails while this is false never
  // received a complete response head, and perform reports it as a transport error.
  bool head_done = false;
  // Stays 0 until the final head is complete, so failures before that point carry 0.
  std::uint64_t head_ms = 0;
  long status = 0;
  Stop stop = Stop::None;
  std::string body;
  // Borrowed from the unique_ptr in perform; on_header needs it to ask for the response code.
  CURL* curl = nullptr;
};

// Only the line is folded to lower case, so the second argument must be lower case already. The
// folding covers ASCII letters and does not depend on the locale.
bool iequals_prefix(std::string_view line, std::string_view lower) {
  if (line.size() < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    char c = line[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

// "Content-Length: 12" followed by a line end is trimmed to "12" and compared with the limit; a
// length equal to the limit passes. Digits that overflow 64 bits count as too large. A malformed
// value such as "12abc" is not judged here, and the count in on_body still applies to that
// response.
bool declares_too_much(std::string_view line) {
  constexpr std::string_view kName = "content-length:";
  if (!iequals_prefix(line, kName)) return false;
  const std::string_view value = trim(line.substr(kName.size()));
  std::uint64_t length = 0;
  // from_chars skips no leading blanks, so the value has to be trimmed first.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error == std::errc::result_out_of_range) return true;
  return error == std::errc() && end == value.data() + value.size() && length > kBodyLimit;
}

// The blank line ends a head; an interim (1xx) head is followed by another.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  const std::string_view line(data, bytes);
  // A status line opens a new head, so a verdict drawn from the Content-Length of an interim head
  // is dropped.
  if (iequals_prefix(line, "http/")) exchange->stop = Stop::None;
  if (declares_too_much(line)) exchange->stop = Stop::DeclaredTooLarge;
  // The length verdict waits for the blank line, because the status takes precedence: a 404 that
  // declares a huge body is reported as status 404, not as too large.
  if (line != "\r\n" && line != "\n") return bytes;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return bytes;
  exchange->head_done = true;
  exchange->status = status;
  const auto elapsed = std::chrono::steady_clock::now() - exchange->start;
  exchange->head_ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
  if (status < 200 || status > 299) {
    exchange->stop = Stop::Status;
    // Any count other than the one passed in makes curl abort, here before the body is read.
    return 0;
  }
  return exchange->stop == Stop::DeclaredTooLarge ? 0 : bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const std::size_t bytes = size * count;
  // Checked before the append, so the stored body never exceeds the limit. With a limit of 10 and
  // 8 bytes held, a chunk of 3 gives 11 and ends the transfer; a chunk of 2 is still accepted.
  // This also covers responses that declare no length.
  if (exchange->body.size() + bytes > kBodyLimit) {
    exchange->stop = Stop::BodyTooLarge;
    return 0;
  }
  exchange->body.append(data, bytes);
  return bytes;
}

Failure failed(ContributionsError error, const Exchange& exchange) { return Failure{std::move(error), exchange.head_ms}; }

// The roots the session's TLS trusts.
bool set_roots(CURL* c) {
  const auto named = qel_exec_proto::named_roots();
  // With no named roots curl keeps its own defaults. Otherwise both options must be accepted, or
  // perform gives up before sending.
  if (!named) return true;
  return curl_easy_setopt(c, CURLOPT_CAINFO, named->file_or_null()) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_CAPATH, named->dir_or_null()) == CURLE_OK;
}

}  // namespace

bool available() { return global_ready(); }

std::expected<Answer, Failure> perform(const HttpRequest& request, std::chrono::milliseconds time_limit) {
  Exchange exchange;
  exchange.start = std::chrono::steady_clock::now();
  // Captures by reference and builds the failure when called. Each use comes before a final head
  // has arrived, so head_ms is 0 in it.
  const auto transport = [&] { return failed(ContributionsError::transport(std::string(kRequestFailed)), exchange); };
  if (request.failed || !global_ready()) return std::unexpected(transport());
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(transport());
  CURL* c = easy.get();
  exchange.curl = c;

  // curl does not copy the header list, so it must stay alive until curl_easy_perform has
  // returned.
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  for (const auto& [name, value] : request.headers) {
    headers.reset(curl_slist_append(headers.release(), (name + ": " + value).c_str()));
  }
  // Without it curl may wait for a "100 Continue" before sending the body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (!headers) return std::unexpected(transport());

  // After the first refused option the && chain skips the rest, and the single check below turns
  // that into a transport failure.
  bool set = curl_easy_setopt(c, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  // Keeps curl from using signals for its timeouts, which is unsuited to a process with several
  // threads.
  set = set && curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  // The limit covers the whole transfer, head and body together. curl takes 0 as no limit.
  set = set && curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit.count())) == CURLE_OK;
  // A redirect is not followed, so a 302 reaches on_header as a final head and ends as
  // Stop::Status.
  set = set && curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  set = set && set_roots(c);
  set = set && curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK;
  set = set && curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange) == CURLE_OK;
  if (request.method == "POST") {
    // The reference may be bound to a temporary that dies at the end of this block, before the
    // transfer runs. That is why curl is told to copy the data.
    const std::string& body = request.body ? *request.body : std::string();
    set = set && curl_easy_setopt(c, CURLOPT_POST, 1L) == CURLE_OK;
    // The size must be set before COPYPOSTFIELDS, which copies that many bytes; this way a body
    // with zero bytes in it is sent whole.
    set = set && curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) == CURLE_OK;
    set = set && curl_easy_setopt(c, CURLOPT_COPYPOSTFIELDS, body.c_str()) == CURLE_OK;
  } else {
    // Any method other than exactly "POST" goes out as GET, and a request body is then ignored.
    set = set && curl_easy_setopt(c, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  }
  if (!set) return std::unexpected(transport());

  const CURLcode rc = curl_easy_perform(c);
  if (exchange.stop == Stop::Status) {
    return std::unexpected(failed(ContributionsError::http(static_cast<std::uint16_t>(exchange.status)), exchange));
  }
  if (exchange.stop == Stop::DeclaredTooLarge || exchange.stop == Stop::BodyTooLarge) {
    return std::unexpected(failed(ContributionsError::parse(std::string(kTooLarge)), exchange));
  }
  // Without a final head only a timeout is told apart; any other outcome becomes the general
  // transport failure.
  if (!exchange.head_done) {
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return std::unexpected(failed(ContributionsError::transport(std::string(kTimedOut)), exchange));
    }
    return std::unexpected(transport());
  }
  // The head was a 2xx but the body did not arrive whole. A time limit that expires at this stage
  // also lands here, not under kTimedOut.
  if (rc != CURLE_OK) return std::unexpected(failed(ContributionsError::parse(std::string(kUnreadable)), exchange));
  return Answer{static_cast<std::uint16_t>(exchange.status), std::move(exchange.body), exchange.head_ms};
}

}  // namespace qel_exec_wiki::contributions_http::transfer
