#include "ws_transport_target.hpp"

#include <algorithm>

#include <boost/url/parse.hpp>

#include "qel_exec_proto/ws_client.hpp"

namespace qel_exec_proto::ws_transport_detail {

namespace urls = boost::urls;

namespace {

std::string resource_of(const urls::url& url) {
  std::string resource(url.encoded_target());
  if (resource.empty() || resource.front() != '/') resource.insert(0, "/");
  return resource;
}

}  // namespace

std::expected<urls::url, std::string> parse_service_url(std::string_view text) {
  auto parsed = urls::parse_uri(text);
  if (!parsed) return std::unexpected("invalid url: " + parsed.error().message());
  if (!parsed->has_authority() || parsed->encoded_host().empty()) return std::unexpected("invalid url: empty host");
  return urls::url(*parsed);
}

std::expected<void, std::string> check_header_value(std::string_view value) {
  const bool bad = std::ranges::any_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
  if (bad) return std::unexpected("invalid api_key header: invalid HTTP header value");
  return {};
}

std::expected<ServiceTarget, std::string> make_target(const urls::url& url) {
  ServiceTarget target;
  switch (url.scheme_id()) {
    case urls::scheme::wss:
      target.secure = true;
      break;
    case urls::scheme::ws:
      if (auto allowed = check_service_url(url.buffer()); !allowed) return std::unexpected(allowed.error());
      break;
    default:
      return std::unexpected("unsupported url scheme: " + std::string(url.scheme()));
  }
  target.host = url.host_address();
  target.port = url.has_port() && !url.port().empty() ? std::string(url.port()) : (target.secure ? "443" : "80");
  target.host_header = url.encoded_host_and_port();
  target.resource = resource_of(url);
  return target;
}

}  // namespace qel_exec_proto::ws_transport_detail
