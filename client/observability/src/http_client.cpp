/*
 * Sends blocking POSTs through one libcurl easy handle that is set up once and reused.
 * Client::create applies the options that stay fixed; Client::post checks the URL and headers
 * before touching the handle, then sets what changes with each request. Failures come back as an
 * Error with a kind, while an HTTP status such as 500 is a result, which status_text can put into
 * words. Successive posts share the handle and its error buffer, so calls on one client must not
 * overlap.
 */
#include "http_client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <string_view>

namespace qel_observability::http {

namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// libcurl takes a return other than the number of bytes offered as a write error, so the full
// amount is reported as consumed.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// A nonzero result makes curl_easy_perform stop with an error, which post reports as Transfer. A
// null flag means the caller gave none, and the transfer runs on.
int abort_when_cancelled(void* cancel, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* flag = static_cast<const std::atomic<bool>*>(cancel);
  return flag != nullptr && flag->load() ? 1 : 0;
}

bool is_token_char(char c) {
  constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         extra.find(c) != std::string_view::npos;
}

// A CR or LF inside a value would let it start a header or a body of its own.
bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty() || !std::ranges::all_of(name, is_token_char)) return false;
  return std::ranges::none_of(value, [](char c) {
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and fall below 0x20; the
    // cast makes it 195 and lets it through.
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t') || u == 0x7f;
  });
}

std::expected<void, Error> check_url(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed) return std::unexpected(Error{ErrorKind::Setup, "out of memory"});
  if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return std::unexpected(Error{ErrorKind::InvalidUrl, fmt::format("invalid URL: {}", curl_url_strerror(rc))});
  }
  char* scheme = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) {
    return std::unexpected(Error{ErrorKind::InvalidUrl, "invalid URL: no scheme"});
  }
  const std::string s = scheme;
  curl_free(scheme);
  if (s != "http" && s != "https") {
    return std::unexpected(Error{ErrorKind::InvalidUrl, fmt::format("invalid URL: unsupported scheme {}", s)});
  }
  return {};
}

}  // namespace

struct Client::Handle {
  CURL* curl = nullptr;
  // libcurl keeps this buffer's address, so it lives in the heap-allocated Handle: moving a Client
  // moves only the pointer and the address stays valid.
  char error_buffer[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
};

Client::Client(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
// A moved-from client holds no handle, so post must not be called on it.
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

std::expected<Client, Error> Client::create(Timeouts timeouts) {
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (handle->curl == nullptr) return std::unexpected(Error{ErrorKind::Setup, "libcurl could not create a handle"});
  CURL* c = handle->curl;
  // Each setting is tried even after one fails, and the loop below reports the first failure.
  // NOPROGRESS must be 0 or libcurl does not call abort_when_cancelled. A zero timeout means
  // libcurl's default for connecting and no limit for the whole request.
  const CURLcode codes[] = {
      curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L),
      curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count())),
      curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.whole_request.count())),
      curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L),
      curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https"),
      curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard_body),
      curl_easy_setopt(c, CURLOPT_ERRORBUFFER, handle->error_buffer),
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, abort_when_cancelled),
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L),
  };
  for (const CURLcode code : codes) {
    if (code != CURLE_OK) return std::unexpected(Error{ErrorKind::Setup, curl_easy_strerror(code)});
  }
  return Client(std::move(handle));
}

std::expected<long, Error> Client::post(const Request& request, const std::atomic<bool>* cancel) {
  if (auto ok = check_url(request.url); !ok) return std::unexpected(ok.error());
  Slist headers;
  for (const auto& [name, value] : request.headers) {
    if (!valid_header(name, value)) {
      return std::unexpected(Error{ErrorKind::InvalidHeader, fmt::format("invalid value for header {}", name)});
    }
    // Ownership is released first because the append returns the head of the same list, which
    // reset would otherwise free. libcurl copies the string, so the temporary may go.
    headers.reset(curl_slist_append(headers.release(), fmt::format("{}: {}", name, value).c_str()));
  }
  // Without this curl may wait for a "100 Continue" before sending the body.
  headers.reset(curl_slist_append(headers.release(), "Expect:"));
  if (!headers) return std::unexpected(Error{ErrorKind::Setup, "out of memory"});

  CURL* c = handle_->curl;
  // A failed transfer may leave the buffer unwritten, and text from an earlier post would then
  // pass for this one's.
  handle_->error_buffer[0] = '\0';
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl reads the body in place during the transfer, and the explicit size lets it contain
  // zero bytes. Setting POSTFIELDS also makes the request a POST.
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);
  const CURLcode rc = curl_easy_perform(c);
  // The list is freed on return and the body belongs to the caller, so the reused handle must not
  // keep pointers to them.
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  if (rc != CURLE_OK) {
    const std::string_view detail = handle_->error_buffer;
    return std::unexpected(Error{ErrorKind::Transfer, detail.empty() ? curl_easy_strerror(rc) : std::string(detail)});
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

std::string status_text(long status) {
  struct Reason {
    long code;
    std::string_view text;
  };
  static constexpr Reason reasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"}, {202, "Accepted"},
      {203, "Non Authoritative Information"}, {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"}, {400, "Bad Request"},
      {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {425, "Too Early"}, {426, "Upgrade Required"},
      {428, "Precondition Required"}, {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"}, {501, "Not Implemented"},
      {502, "Bad Gateway"}, {503, "Service Unavailable"}, {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"}, {507, "Insufficient Storage"}, {511, "Network Authentication Required"},
  };
  // A code outside the table keeps its number: 418 gives "418 <unknown status code>".
  const auto* it = std::ranges::find(reasons, status, &Reason::code);
  const std::string_view reason = it != std::end(reasons) ? it->text : "<unknown status code>";
  return fmt::format("{} {}", status, reason);
}

}  // namespace qel_observability::http
