// A small blocking HTTP client over libcurl for what the observability layers
// send out (crash reports, log batches). One client serves one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qel_observability::http {

struct Timeouts {
  std::chrono::milliseconds connect{5000};
  std::chrono::milliseconds whole_request{5000};
};

struct Request {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

enum class ErrorKind {
  Setup,          // the client itself could not be built
  InvalidUrl,     // the address does not parse or is not http/https
  InvalidHeader,  // a header value would break the request framing
  Transfer,       // connection, time limit, protocol
};

struct Error {
  ErrorKind kind = ErrorKind::Transfer;
  std::string message;
};

class Client {
 public:
  // Fails only when libcurl cannot give a handle or refuses a setting.
  static std::expected<Client, Error> create(Timeouts timeouts);

  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // Sends a POST without following redirects and answers the status code;
  // the response body is not kept. `cancel`, when given, aborts a transfer in
  // flight once it turns true.
  std::expected<long, Error> post(const Request& request, const std::atomic<bool>* cancel = nullptr);

 private:
  struct Handle;
  explicit Client(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// "401 Unauthorized": the code and its standard reason phrase.
std::string status_text(long status);

}  // namespace qel_observability::http
