/*
 * Instantiates refuse, the plain HTTP answer with the scripted status, for TLS.
 */
#include "serve_ws_upgrade.hpp"

namespace qel_fakes::serving {

template asio::awaitable<void> refuse<TlsWs>(WsPeer<TlsWs>& peer, const http::request<http::string_body>& request,
                                             const ServeTarget& target);

}  // namespace qel_fakes::serving
