// A throwaway certificate authority and a server certificate signed by it
// (for "localhost" and 127.0.0.1 unless told otherwise), made fresh for each test and written as PEM
// files into a temporary folder that is removed again.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/ssl/context.hpp>

namespace qel_fakes {

class TestPki {
 public:
  // `server_names` is the server certificate's subjectAltName value.
  // Throws std::runtime_error when OpenSSL cannot make the certificates.
  explicit TestPki(const std::string& server_names = "DNS:localhost,IP:127.0.0.1");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  // The temporary folder holding the files below.
  const std::filesystem::path& dir() const { return dir_; }
  // The CA certificate as a PEM file (for SSL_CERT_FILE).
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // A folder holding the CA certificate under its subject hash (for SSL_CERT_DIR).
  const std::filesystem::path& ca_dir() const { return ca_dir_; }
  // A PEM file with a certificate of another CA that signed nothing here.
  const std::filesystem::path& unrelated_ca_file() const { return unrelated_ca_file_; }

  const std::string& server_cert_pem() const { return server_cert_pem_; }
  const std::string& server_key_pem() const { return server_key_pem_; }

  // A TLS server context presenting the server certificate.
  boost::asio::ssl::context server_context() const;

 private:
  std::filesystem::path dir_;
  std::filesystem::path ca_file_;
  std::filesystem::path ca_dir_;
  std::filesystem::path unrelated_ca_file_;
  std::string server_cert_pem_;
  std::string server_key_pem_;
};

}  // namespace qel_fakes
