/*
 * Holds the TLS instance of accept, which serve_tls.cpp needs at link time.
 */
#include "serve_ws_accept.hpp"

namespace qel_fakes::serving {

template asio::awaitable<void> accept<TlsWs>(WsPeer<TlsWs>& peer, const http::request<http::string_body>& request,
                                             const ServeTarget& target);

}  // namespace qel_fakes::serving
