#include "ws_transport_tls.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>

#include <boost/asio/ip/address.hpp>

namespace qel_exec_proto::ws_transport_detail {

namespace ssl = boost::asio::ssl;

namespace {

const char* env_path(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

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
  const char* file = env_path("SSL_CERT_FILE");
  const char* dir = env_path("SSL_CERT_DIR");
  if (file || dir) {
    if (SSL_CTX_load_verify_locations(ctx.native_handle(), file, dir) != 1) {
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
