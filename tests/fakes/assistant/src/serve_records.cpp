/*
 * Turns Beast's request and close reason into the plain types of the journal.
 */
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "serve_ws.hpp"

namespace qel_fakes::serving {

// Copies the strings, as Beast's views point into the request. A repeated header stays as separate
// pairs, which UpgradeRequest::count relies on.
UpgradeRequest record_of(const http::request<http::string_body>& request) {
  UpgradeRequest record;
  record.target = std::string(request.target());
  for (const auto& field : request.base()) {
    record.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  return record;
}

// A close frame without a code gives nullopt; 1000 stays 1000.
std::optional<std::uint16_t> close_code_of(const websocket::close_reason& reason) {
  if (reason.code == websocket::close_code::none) return std::nullopt;
  return static_cast<std::uint16_t>(reason.code);
}

}  // namespace qel_fakes::serving
