// The harness's throw-away certificates: files that OpenSSL reads, a leaf
// that verifies for its names against its own CA and against no other.
#include "test_certificates.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace keldane::testing {
namespace {

using harness::TestCertificates;
using KeyType = TestCertificates::KeyType;

struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Certificate = std::unique_ptr<X509, FreeCertificate>;

// Every certificate in the PEM file at `path`, in order.
std::vector<Certificate> ReadCertificates(const std::string& path) {
  std::vector<Certificate> certificates;
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (file == nullptr) return certificates;
  while (X509* certificate = PEM_read_X509(file.get(), nullptr, nullptr, nullptr)) {
    certificates.emplace_back(certificate);
  }
  return certificates;
}

std::unique_ptr<EVP_PKEY, FreeKey> ReadKey(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
  if (file == nullptr) return nullptr;
  return std::unique_ptr<EVP_PKEY, FreeKey>(
      PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr));
}

// How OpenSSL judges `leaf` as a TLS server's certificate, trusting only the
// CA in `ca_file` (the chain's own CA copy is not trusted for this).
int VerifyAsServer(X509* leaf, const std::string& ca_file) {
  std::unique_ptr<X509_STORE, void (*)(X509_STORE*)> store(X509_STORE_new(), &X509_STORE_free);
  for (Certificate& ca : ReadCertificates(ca_file)) X509_STORE_add_cert(store.get(), ca.get());
  std::unique_ptr<X509_STORE_CTX, void (*)(X509_STORE_CTX*)> context(X509_STORE_CTX_new(),
                                                                     &X509_STORE_CTX_free);
  X509_STORE_CTX_init(context.get(), store.get(), leaf, nullptr);
  X509_STORE_CTX_set_purpose(context.get(), X509_PURPOSE_SSL_SERVER);
  X509_verify_cert(context.get());
  return X509_STORE_CTX_get_error(context.get());
}

void ExpectPrivateFile(const std::string& path) {
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0) << path;
  EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
}

// A chain file of leaf then CA, and a key file, for a server with `names`.
void ExpectServerFiles(const TestCertificates& certificates, const std::string& cert_file,
                       const std::string& key_file, const std::vector<std::string>& names,
                       int key_id) {
  const std::vector<Certificate> chain = ReadCertificates(cert_file);
  ASSERT_EQ(chain.size(), 2u) << cert_file;
  X509* leaf = chain[0].get();
  const std::vector<Certificate> ca = ReadCertificates(certificates.CaFile());
  ASSERT_EQ(ca.size(), 1u);
  EXPECT_EQ(X509_cmp(chain[1].get(), ca[0].get()), 0);
  EXPECT_EQ(X509_get_version(leaf), X509_VERSION_3);
  EXPECT_EQ(X509_check_ca(leaf), 0);
  EXPECT_EQ(VerifyAsServer(leaf, certificates.CaFile()), X509_V_OK);
  EXPECT_EQ(VerifyAsServer(leaf, certificates.OtherCaFile()),
            X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  for (const std::string& name : names) {
    const bool address = name.find_first_not_of("0123456789.:abcdef") == std::string::npos;
    EXPECT_EQ(address ? X509_check_ip_asc(leaf, name.c_str(), 0)
                      : X509_check_host(leaf, name.data(), name.size(), 0, nullptr),
              1)
        << name;
  }
  EXPECT_EQ(X509_check_host(leaf, "wrong.example", 0, 0, nullptr), 0);

  const auto key = ReadKey(key_file);
  ASSERT_NE(key, nullptr) << key_file;
  EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), key_id);
  EXPECT_EQ(X509_check_private_key(leaf, key.get()), 1);
  ExpectPrivateFile(key_file);
}

struct KeyCase {
  const char* name;
  KeyType type;
  int key_id;
};

class TestCertificatesTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(TestCertificatesTest, MakesAServerCertificateForLocalhostSignedByTheCa) {
  TestCertificates certificates(GetParam().type);
  const std::vector<Certificate> ca = ReadCertificates(certificates.CaFile());
  ASSERT_EQ(ca.size(), 1u);
  EXPECT_EQ(X509_check_ca(ca[0].get()), 1);
  ASSERT_EQ(ReadCertificates(certificates.OtherCaFile()).size(), 1u);
  EXPECT_NE(X509_cmp(ca[0].get(), ReadCertificates(certificates.OtherCaFile())[0].get()), 0);
  ExpectServerFiles(certificates, certificates.CertFile(), certificates.KeyFile(),
                    {"localhost", "127.0.0.1"}, GetParam().key_id);
}

TEST_P(TestCertificatesTest, IssuesMoreForOtherNames) {
  TestCertificates certificates;
  const std::vector<std::string> names = {"relay.example", "10.1.2.3", "::1"};
  const auto [cert_file, key_file] = certificates.Issue("relay", names, GetParam().type);
  EXPECT_EQ(cert_file, certificates.Folder() + "/relay.crt");
  EXPECT_EQ(key_file, certificates.Folder() + "/relay.key");
  ExpectServerFiles(certificates, cert_file, key_file, names, GetParam().key_id);
  const std::vector<Certificate> chain = ReadCertificates(cert_file);
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(X509_check_host(chain[0].get(), "localhost", 0, 0, nullptr), 0);
}

INSTANTIATE_TEST_SUITE_P(KeyTypes, TestCertificatesTest,
                         ::testing::Values(KeyCase{"EcP256", KeyType::EcP256, EVP_PKEY_EC},
                                           KeyCase{"Rsa2048", KeyType::Rsa2048, EVP_PKEY_RSA}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TestCertificates, TheFolderGoesWithTheObject) {
  std::string folder;
  {
    TestCertificates certificates;
    folder = certificates.Folder();
    EXPECT_TRUE(std::filesystem::exists(certificates.CertFile()));
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace keldane::testing
