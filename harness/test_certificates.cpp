// The harness's test PKI, made with OpenSSL's X.509 API.
#include "test_certificates.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace keldane::harness {
namespace {

constexpr long kHour = 60 * 60;
constexpr long kValidity = 30 * 24 * kHour;

struct FreeKey {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct FreeCertificate {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct FreeBio {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FreeNumber {
  void operator()(BIGNUM* number) const { BN_free(number); }
};
using Key = std::unique_ptr<EVP_PKEY, FreeKey>;
using Certificate = std::unique_ptr<X509, FreeCertificate>;

// Throws unless `ok`, with what OpenSSL says went wrong while doing `what`.
void Check(bool ok, const char* what) {
  if (ok) return;
  std::string message = std::string("test certificates: cannot ") + what;
  char text[256];
  for (unsigned long error; (error = ERR_get_error()) != 0;) {
    ERR_error_string_n(error, text, sizeof(text));
    message += std::string(": ") + text;
  }
  throw std::runtime_error(message);
}

Key NewKey(TestCertificates::KeyType type) {
  Key key(type == TestCertificates::KeyType::Rsa2048 ? EVP_RSA_gen(2048) : EVP_EC_gen("P-256"));
  Check(key != nullptr, "make a key");
  return key;
}

bool IsAddress(const std::string& name) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, name.c_str(), address) == 1 ||
         inet_pton(AF_INET6, name.c_str(), address) == 1;
}

// Adds the extension `nid` with the value in OpenSSL's configuration syntax.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  Check(extension != nullptr, "make a certificate extension");
  const int added = X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
  Check(added == 1, "add a certificate extension");
}

// A certificate for `key` named `common_name`, valid from an hour ago for 30
// days, with a random serial number; issued by itself when `issuer` is null.
Certificate NewCertificate(EVP_PKEY* key, const std::string& common_name, X509* issuer) {
  Certificate certificate(X509_new());
  Check(certificate != nullptr, "make a certificate");
  X509* made = certificate.get();
  std::unique_ptr<BIGNUM, FreeNumber> serial(BN_new());
  Check(serial != nullptr && BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(made)) != nullptr,
        "make a serial number");
  X509_NAME* subject = X509_get_subject_name(made);
  Check(X509_set_version(made, X509_VERSION_3) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(made), -kHour) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(made), kValidity) != nullptr &&
            X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(common_name.c_str()),
                                       -1, -1, 0) == 1 &&
            X509_set_issuer_name(
                made, issuer != nullptr ? X509_get_subject_name(issuer) : subject) == 1 &&
            X509_set_pubkey(made, key) == 1,
        "fill in a certificate");
  X509* signer = issuer != nullptr ? issuer : made;
  AddExtension(made, signer, NID_subject_key_identifier, "hash");
  AddExtension(made, signer, NID_authority_key_identifier, "keyid:always");
  return certificate;
}

std::string Pem(const std::function<int(BIO*)>& write) {
  std::unique_ptr<BIO, FreeBio> bio(BIO_new(BIO_s_mem()));
  Check(bio != nullptr && write(bio.get()) == 1, "write PEM");
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string CertificatePem(X509* certificate) {
  return Pem([certificate](BIO* bio) { return PEM_write_bio_X509(bio, certificate); });
}

// Writes `text` to a new file at `path` with the permissions `mode`.
void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  bool ok = fd >= 0 && fchmod(fd, mode) == 0;
  for (std::size_t written = 0; ok && written < text.size();) {
    const ssize_t count = write(fd, text.data() + written, text.size() - written);
    ok = count > 0;
    if (ok) written += static_cast<std::size_t>(count);
  }
  const int error = errno;
  if (fd >= 0) close(fd);
  if (!ok) throw std::system_error(error, std::generic_category(), "cannot write " + path);
}

}  // namespace

struct TestCertificates::Authority {
  // A self-signed CA named `name`.
  explicit Authority(const std::string& name)
      : key(NewKey(KeyType::EcP256)), certificate(NewCertificate(key.get(), name, nullptr)) {
    AddExtension(certificate.get(), certificate.get(), NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate.get(), certificate.get(), NID_key_usage,
                 "critical,keyCertSign,cRLSign");
    Sign(certificate.get());
  }

  void Sign(X509* certificate) const {
    Check(X509_sign(certificate, key.get(), EVP_sha256()) > 0, "sign a certificate");
  }

  Key key;
  Certificate certificate;
};

TestCertificates::TestCertificates(KeyType key_type) {
  std::string folder = (std::filesystem::temp_directory_path() / "keldane-certs-XXXXXX").string();
  if (mkdtemp(folder.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "cannot make " + folder);
  }
  folder_ = folder;
  try {
    ca_ = std::make_unique<Authority>("Keldane Test CA");
    WriteFile(CaFile(), CertificatePem(ca_->certificate.get()), 0644);
    WriteFile(OtherCaFile(), CertificatePem(Authority("Keldane Other Test CA").certificate.get()),
              0644);
    Issue("server", {"localhost", "127.0.0.1"}, key_type);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    throw;
  }
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string TestCertificates::CaFile() const { return Path("ca.crt"); }
std::string TestCertificates::CertFile() const { return Path("server.crt"); }
std::string TestCertificates::KeyFile() const { return Path("server.key"); }
std::string TestCertificates::OtherCaFile() const { return Path("other-ca.crt"); }

std::pair<std::string, std::string> TestCertificates::Issue(const std::string& stem,
                                                            const std::vector<std::string>& names,
                                                            KeyType key_type) {
  if (names.empty()) throw std::invalid_argument("a server certificate needs a name");
  const Key key = NewKey(key_type);
  X509* issuer = ca_->certificate.get();
  const Certificate leaf = NewCertificate(key.get(), names.front(), issuer);
  std::string alternative_names;
  for (const std::string& name : names) {
    if (!alternative_names.empty()) alternative_names += ",";
    alternative_names += (IsAddress(name) ? "IP:" : "DNS:") + name;
  }
  AddExtension(leaf.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(leaf.get(), issuer, NID_key_usage,
               key_type == KeyType::Rsa2048 ? "critical,digitalSignature,keyEncipherment"
                                            : "critical,digitalSignature");
  AddExtension(leaf.get(), issuer, NID_ext_key_usage, "serverAuth");
  AddExtension(leaf.get(), issuer, NID_subject_alt_name, alternative_names);
  ca_->Sign(leaf.get());

  const std::pair<std::string, std::string> paths{Path(stem + ".crt"), Path(stem + ".key")};
  WriteFile(paths.first, CertificatePem(leaf.get()) + CertificatePem(issuer), 0644);
  WriteFile(paths.second, Pem([&key](BIO* bio) {
              return PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr,
                                              nullptr);
            }),
            0600);
  return paths;
}

Environment TlsSettings(const TestCertificates& certificates, std::uint16_t tls_port,
                        const Environment& more) {
  Environment settings{{"TLS_PORT", std::to_string(tls_port)},
                       {"TLS_CERT_FILE", certificates.CertFile()},
                       {"TLS_KEY_FILE", certificates.KeyFile()}};
  for (const auto& [name, value] : more) settings[name] = value;
  return settings;
}

}  // namespace keldane::harness
