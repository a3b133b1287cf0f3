#include "ws_transport_tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/ip/address.hpp>

#include "qel_exec_proto/trusted_roots.hpp"

namespace qel_exec_proto::ws_transport_detail {

namespace ssl = boost::asio::ssl;

namespace {

std::string openssl_error(std::string_view what) {
  char text[256] = "unknown error";
  if (unsigned long code = ERR_get_error()) ERR_error_string_n(code, text, sizeof text);
  ERR_clear_error();
  return std::string(what) + ": " + text;
}

}  // namespace

std::expected<ssl::context, std::string> make_client_tls_context() {
  ssl::context ctx(ssl::context::tls_client);
  ctx.set_verify_mode(ssl::verify_peer);
  if (const auto named = named_roots()) {
    if (SSL_CTX_load_verify_locations(ctx.native_handle(), named->file_or_null(), named->dir_or_null()) != 1) {
      return std::unexpected(openssl_error("no usable root certificates"));
    }
    return ctx;
  }
  if (SSL_CTX_set_default_verify_paths(ctx.native_handle()) != 1) {
    return std::unexpected(openssl_error("no usable root certificates"));
  }
  return ctx;
}

std::expected<void, std::string> expect_peer_host(SSL* ssl, const std::string& host) {
  boost::system::error_code not_ip;
  boost::asio::ip::make_address(host, not_ip);
  if (!not_ip) {
    if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) != 1) {
      return std::unexpected(openssl_error("certificate host check"));
    }
    return {};
  }
  if (SSL_set1_host(ssl, host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
    return std::unexpected(openssl_error("certificate host check"));
  }
  return {};
}

}  // namespace qel_exec_proto::ws_transport_detail
