// The parts of the service URL that a connect needs, checked up front so
// that nothing is sent for a URL or key that cannot be used.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <boost/url/url.hpp>

namespace qel_exec_proto::ws_transport_detail {

struct ServiceTarget {
  bool secure = false;
  std::string host;         // for resolution and the certificate check (IPv6 without brackets)
  std::string port;
  std::string host_header;  // the authority without user information
  std::string resource;     // path and query; "/" at least
};

// A URI with a non-empty host, else "invalid url: ...".
std::expected<boost::urls::url, std::string> parse_service_url(std::string_view url);
// The authorization value must be a valid HTTP header value.
std::expected<void, std::string> check_header_value(std::string_view value);
// ws or wss; ws only to a loopback host (check_service_url).
std::expected<ServiceTarget, std::string> make_target(const boost::urls::url& url);

}  // namespace qel_exec_proto::ws_transport_detail
