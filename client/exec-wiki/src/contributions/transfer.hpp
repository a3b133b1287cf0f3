// One blocking HTTP exchange over libcurl: the head decides whether the body
// is read at all, and the body is capped while it arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>

#include "qel_exec_wiki/contributions_http.hpp"

namespace qel_exec_wiki::contributions_http::transfer {

struct Answer {
  std::uint16_t status = 0;
  std::string body;
  // Whole milliseconds from the start to the arrival of the head.
  std::uint64_t head_ms = 0;
};

// Whether libcurl can be used at all in this process.
bool available();

// Transport for a request not sent or timed out before the head; Http for
// a status outside 200–299 (the body unread);
// Parse for a body over the cap or cut short.
struct Failure {
  ContributionsError error;
  std::uint64_t head_ms = 0;
};

std::expected<Answer, Failure> perform(const HttpRequest& request, std::chrono::milliseconds time_limit);

}  // namespace qel_exec_wiki::contributions_http::transfer
