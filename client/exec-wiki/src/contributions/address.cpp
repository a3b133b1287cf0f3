// The contributions service's base address, taken from the session address.
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include "qel_base/hex.hpp"
#include "qel_exec_wiki/contributions_http.hpp"

namespace qel_exec_wiki::contributions_http {
namespace {

// Turns the session's WebSocket address into an HTTP base address and builds the client context
// around it. base_url_from_session checks scheme, host, key and path in turn, and a failed check
// ends in the same refusal; only then is the address rewritten. build_contributions_context passes
// the result on to the client factory.
constexpr std::string_view kSessionPath = "/ws/session";
constexpr int kMaxSearches = 8;

bool is_loopback_name(const boost::urls::url_view& url) {
  switch (url.host_type()) {
    case boost::urls::host_type::ipv4: return url.host_ipv4_address().to_uint() == 0x7f000001u;
    case boost::urls::host_type::ipv6: return url.host_ipv6_address().is_loopback();
    case boost::urls::host_type::name: return url.host() == "localhost";
    default: return false;
  }
}


// The key in the text or in any of its decoded forms; a text that keeps
// changing past the last search counts as holding it.
bool holds_key(std::string_view address, std::string_view key) {
  // An empty key counts as held, so the caller refuses the address when there is no key.
  if (key.empty()) return true;
  std::string text(address);
  for (int search = 0; search < kMaxSearches; ++search) {
    if (text.find(key) != std::string::npos) return true;
    // Each round peels one layer of percent-encoding: with the key a/b, the text a%252Fb becomes
    // a%2Fb, then a/b, and the third search finds it.
    std::string decoded = qel_base::hex::percent_decode(text);
    if (decoded == text) return false;
    text = std::move(decoded);
  }
  return true;
}

ContributionsError refused() { return ContributionsError::transport(std::string(kInvalidAddress)); }

}  // namespace

std::expected<std::string, ContributionsError> base_url_from_session(std::string_view session_url,
                                                                     std::string_view access_key) {
  const auto parsed = boost::urls::parse_absolute_uri(session_url);
  if (!parsed) return std::unexpected(refused());
  boost::urls::url url(*parsed);
  const std::string scheme = url.scheme();
  std::string mapped;
  if (scheme == "wss") {
    mapped = "https";
  } else if (scheme == "ws" && url.has_authority() && is_loopback_name(url)) {
    mapped = "http";
  } else {
    return std::unexpected(refused());
  }
  if (url.has_userinfo() || url.has_query() || url.has_fragment() || url.host().empty()) {
    return std::unexpected(refused());
  }
  if (holds_key(session_url, access_key)) return std::unexpected(refused());
  const std::string path(url.encoded_path());
  if (!path.ends_with(kSessionPath)) return std::unexpected(refused());
  try {
    url.set_scheme(mapped);
    // Cuts the suffix and keeps what stands before it: /app/ws/session becomes /app, while
    // /ws/session leaves an empty path, to which a slash is added below.
    url.set_encoded_path(path.substr(0, path.size() - kSessionPath.size()));
  } catch (const std::exception&) {
    return std::unexpected(refused());
  }
  std::string base(url.buffer());
  if (url.encoded_path().empty()) base += "/";
  return base;
}

std::expected<ContributionsContext, ContributionsError> build_contributions_context(
    qel_keyring::SecretStoreHandle secret_store, std::string tenant_id, std::string_view session_url,
    std::string access_key, ClientSettings settings) {
  auto base = base_url_from_session(session_url, access_key);
  if (!base) return std::unexpected(std::move(base.error()));
  auto client = new_contributions_client(std::move(*base), std::move(settings));
  if (!client) return std::unexpected(std::move(client.error()));
  // The key is moved only here, since the address check above still had to read it.
  return ContributionsContext{std::move(tenant_id), std::move(access_key), std::move(*client), std::move(secret_store)};
}

}  // namespace qel_exec_wiki::contributions_http
