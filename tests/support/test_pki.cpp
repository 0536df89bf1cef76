// The certificate authority of the tests, made with OpenSSL at run time.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "support/tls_server.h"

namespace testsupport {
namespace {

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test PKI: ") + what);
}

Key newKey() {
  Key k(EVP_EC_gen("P-256"));
  check(k != nullptr, "EC key generation failed");
  return k;
}

// A certificate for key, signed by issuer (itself when issuer is null).
// A certificate for key, signed by issuer (itself when issuer is null),
// valid from an hour before now for a week unless expired is set, then from
// ten days ago to yesterday.
Cert makeCert(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
              const std::vector<std::pair<int, const char*>>& extensions, bool expired = false) {
  Cert x(X509_new());
  check(x != nullptr, "X509_new failed");
  X509_set_version(x.get(), 2);
  unsigned char serial[8];
  check(RAND_bytes(serial, sizeof serial) == 1, "RAND_bytes failed");
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(x.get()));
  BN_free(bn);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), expired ? -10L * 24 * 3600 : -3600);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), expired ? -24L * 3600 : 7L * 24 * 3600);
  X509_set_pubkey(x.get(), key);
  X509_NAME* name = X509_get_subject_name(x.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("orvanthe-browser tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                             -1, -1, 0);
  X509* signer = issuer ? issuer : x.get();
  X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, signer, x.get(), nullptr, nullptr, 0);
  for (const auto& [nid, value] : extensions) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "bad certificate extension");
    X509_add_ext(x.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  check(X509_sign(x.get(), issuerKey ? issuerKey : key, EVP_sha256()) > 0, "signing failed");
  return x;
}

void writePEM(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  check(f != nullptr, "cannot write a PEM file");
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  check(ok, "PEM output failed");
}

}  // namespace

TestPKI::TestPKI() : TestPKI(Leaf::Valid) {}

TestPKI::TestPKI(const std::vector<std::string>& hostNames) : TestPKI(Leaf::Valid, hostNames) {}

TestPKI::TestPKI(Leaf leaf, const std::vector<std::string>& hostNames) {
  char dir[] = "/tmp/ovb-pki-XXXXXX";
  check(mkdtemp(dir) != nullptr, "mkdtemp failed");
  dir_ = dir;
  caFile_ = dir_ + "/ca.pem";
  certFile_ = dir_ + "/server.pem";
  keyFile_ = dir_ + "/server.key";

  Key caKey = newKey();
  Cert ca = makeCert(caKey.get(), "orvanthe-browser test CA", nullptr, nullptr,
                     {{NID_basic_constraints, "critical,CA:TRUE"},
                      {NID_key_usage, "critical,keyCertSign,cRLSign"},
                      {NID_subject_key_identifier, "hash"}});
  const bool self = leaf == Leaf::SelfSigned;
  const bool other = leaf == Leaf::OtherHost;
  std::string altNames = other ? "DNS:other.example" : "IP:127.0.0.1,DNS:localhost";
  for (const std::string& name : hostNames) altNames += ",DNS:" + name;
  Key serverKey = newKey();
  Cert server = makeCert(serverKey.get(), other ? "other.example" : "127.0.0.1", self ? nullptr : ca.get(),
                         self ? nullptr : caKey.get(),
                         {{NID_basic_constraints, "critical,CA:FALSE"},
                          {NID_key_usage, "critical,digitalSignature"},
                          {NID_ext_key_usage, "serverAuth"},
                          {NID_subject_alt_name, altNames.c_str()},
                          {NID_subject_key_identifier, "hash"},
                          {NID_authority_key_identifier, self ? "keyid" : "keyid:always"}},
                         leaf == Leaf::Expired);
  writePEM(caFile_, ca.get(), nullptr);
  writePEM(certFile_, server.get(), nullptr);
  writePEM(keyFile_, nullptr, serverKey.get());
}

TestPKI::~TestPKI() {
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

const TestPKI& SharedPKI() {
  static const TestPKI pki;  // removed when the test program ends
  return pki;
}

fetch::Options TestOptions(const TestPKI& pki) {
  fetch::Options o;
  o.caFile = pki.caFile();
  o.connectTimeout = std::chrono::seconds(5);
  o.headerTimeout = std::chrono::seconds(5);
  o.requestTimeout = std::chrono::seconds(30);
  o.getenv = Variables({});
  return o;
}

std::shared_ptr<fetch::Client> TestClient(const TestPKI& pki) {
  return std::make_shared<fetch::Client>(TestOptions(pki));
}

}  // namespace testsupport
