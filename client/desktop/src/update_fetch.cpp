#include "qel_desktop/update_fetch.hpp"

#include <curl/curl.h>

#include <memory>

namespace qel_desktop {
namespace {

struct Body {
  std::string bytes;
  std::size_t max = 0;
  bool too_large = false;
};

std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t n = size * count;
  if (body->bytes.size() + n > body->max) {
    body->too_large = true;
    return 0;
  }
  body->bytes.append(data, n);
  return n;
}

}  // namespace

std::expected<std::string, std::string> fetch_https(const std::string& url, std::size_t max_bytes,
                                                   std::chrono::seconds limit) {
  if (url.rfind("https://", 0) != 0) return std::unexpected("updates come only over https: " + url);
  const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return std::unexpected(std::string("the HTTP client cannot be built"));
  Body body{.max = max_bytes};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, static_cast<long>(limit.count()));
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(curl.get());
  if (body.too_large) return std::unexpected("the download is larger than " + std::to_string(max_bytes) + " bytes");
  if (rc != CURLE_OK) return std::unexpected(std::string("download failed: ") + curl_easy_strerror(rc));
  long status = 0;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) return std::unexpected("download failed: HTTP " + std::to_string(status));
  return std::move(body.bytes);
}

}  // namespace qel_desktop
