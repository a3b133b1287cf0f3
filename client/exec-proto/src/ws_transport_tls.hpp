// TLS settings of a secure connect: which roots are trusted and which name
// the service's certificate must carry.
#pragma once

#include <expected>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace qel_exec_proto::ws_transport_detail {

// A client context that verifies the peer against the system's roots, or
// the PEM roots named by SSL_CERT_FILE / SSL_CERT_DIR when either is set.
// Read anew on each call, so changed roots apply to the next connect.
std::expected<boost::asio::ssl::context, std::string> make_client_tls_context();

// Makes the handshake check the certificate for `host` (a name or an IP
// literal); names are also sent as SNI.
std::expected<void, std::string> expect_peer_host(SSL* ssl, const std::string& host);

}  // namespace qel_exec_proto::ws_transport_detail
