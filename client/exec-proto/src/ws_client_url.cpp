/*
 * Refuses service URLs that would send the access key over plain ws to a host that is not
 * loopback. Anything else succeeds, including text that does not parse, so success does not mean
 * that the URL is well formed.
 */
#include <boost/url/parse.hpp>

#include "qel_exec_proto/ws_client.hpp"

namespace qel_exec_proto {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

bool is_loopback(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4:
      return url.host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      // The host is compared in its encoded form, so %6Cocalhost does not match and counts as
      // non-loopback.
      return iequals(url.encoded_host(), "localhost");
    default:
      return false;
  }
}

}  // namespace

std::expected<void, std::string> check_service_url(std::string_view url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !iequals(parsed->scheme(), "ws") || is_loopback(*parsed)) return {};
  return std::unexpected(std::string(
      "refusing plain ws:// to a non-loopback host: the access key is sent only over wss:// "
      "(ws:// is allowed for 127.0.0.0/8, ::1 and localhost)"));
}

}  // namespace qel_exec_proto
