#include "qel_fakes/test_pki.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <vector>

#include <boost/asio/buffer.hpp>

namespace qel_fakes {

namespace {

struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;
using Bio = std::unique_ptr<BIO, Free>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key make_key() {
  Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  check(key != nullptr, "key generation");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

struct Signer {
  X509* cert;  // nullptr: self-signed
  EVP_PKEY* key;
};

Cert make_cert(EVP_PKEY* key, const char* common_name, long serial, const Signer& signer,
               const std::vector<std::pair<int, const char*>>& extensions) {
  Cert cert(X509_new());
  check(cert != nullptr, "allocation");
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1,
                             0);
  X509* issuer = signer.cert ? signer.cert : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
  for (const auto& [nid, value] : extensions) add_extension(cert.get(), issuer, nid, value);
  check(X509_sign(cert.get(), signer.key, EVP_sha256()) > 0, "signing");
  return cert;
}

Cert make_ca(EVP_PKEY* key, const char* common_name, long serial) {
  return make_cert(key, common_name, serial, Signer{nullptr, key},
                   {{NID_basic_constraints, "critical,CA:TRUE"},
                    {NID_key_usage, "critical,keyCertSign,cRLSign"},
                    {NID_subject_key_identifier, "hash"}});
}

std::string bio_text(BIO* bio) {
  char* data = nullptr;
  long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string cert_pem(X509* cert) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_X509(bio.get(), cert) == 1, "certificate PEM");
  return bio_text(bio.get());
}

std::string key_pem(EVP_PKEY* key) {
  Bio bio(BIO_new(BIO_s_mem()));
  check(bio && PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "key PEM");
  return bio_text(bio.get());
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  check(static_cast<bool>(out), "writing a PEM file");
}

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qel-tls-XXXXXX").string();
  check(::mkdtemp(pattern.data()) != nullptr, "temporary folder");
  return pattern;
}

}  // namespace

TestPki::TestPki(const std::string& server_names) : dir_(make_temp_dir()) {
  Key ca_key = make_key();
  Cert ca = make_ca(ca_key.get(), "qel test CA", 1);
  Key server_key = make_key();
  Cert server = make_cert(server_key.get(), "localhost", 2, Signer{ca.get(), ca_key.get()},
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_alt_name, server_names.c_str()},
                           {NID_authority_key_identifier, "keyid"}});
  Key other_key = make_key();
  Cert other_ca = make_ca(other_key.get(), "qel unrelated CA", 3);

  const std::string ca_pem = cert_pem(ca.get());
  ca_file_ = dir_ / "ca.pem";
  write_file(ca_file_, ca_pem);
  ca_dir_ = dir_ / "roots";
  std::filesystem::create_directory(ca_dir_);
  char hashed[16];
  std::snprintf(hashed, sizeof hashed, "%08lx.0", X509_subject_name_hash(ca.get()));
  write_file(ca_dir_ / hashed, ca_pem);
  unrelated_ca_file_ = dir_ / "unrelated-ca.pem";
  write_file(unrelated_ca_file_, cert_pem(other_ca.get()));

  server_cert_pem_ = cert_pem(server.get());
  server_key_pem_ = key_pem(server_key.get());
}

TestPki::~TestPki() {
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

boost::asio::ssl::context TestPki::server_context() const {
  boost::asio::ssl::context ctx(boost::asio::ssl::context::tls_server);
  ctx.use_certificate_chain(boost::asio::buffer(server_cert_pem_));
  ctx.use_private_key(boost::asio::buffer(server_key_pem_), boost::asio::ssl::context::pem);
  return ctx;
}

}  // namespace qel_fakes
