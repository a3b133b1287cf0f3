// A scripted HTTP/1.1 server on loopback that records every request: the
// stand-in for the crash-report service and the log server in tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel_fakes {

struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first header of that name, letter case ignored.
  std::optional<std::string> header(std::string_view name) const;
};

// One scripted answer: its status, headers and body, sent chunked or with a
// Content-Length that need not match the body.
struct ScriptedAnswer {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;
  std::optional<std::uint64_t> declared_length;
};

class HttpSink {
 public:
  // Listens on 127.0.0.1 at a port the system picks, on a thread of its own.
  HttpSink();
  HttpSink(const HttpSink&) = delete;
  HttpSink& operator=(const HttpSink&) = delete;
  ~HttpSink();

  std::uint16_t port() const;
  // "http://127.0.0.1:<port>"
  std::string url() const;

  // The status of every later answer; 200 until set.
  void respond_with(unsigned status);
  // Answers for the next requests, one each, in order; then the status above.
  void queue_answers(std::vector<ScriptedAnswer> answers);
  // Later requests are recorded at once but answered only after release().
  void stall();
  void release();

  // Waits until at least `count` requests were recorded; false when the bound passed first.
  bool wait_for_requests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10)) const;
  std::vector<RecordedRequest> requests() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qel_fakes
