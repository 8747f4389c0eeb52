#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.h"

namespace keldane::harness {

// A throw-away certificate authority and server certificates signed by it,
// as PEM files in a new folder under the system's temporary folder, removed
// (with everything in it) when the object goes. Made with OpenSSL's API, no
// external program. Throws std::runtime_error with OpenSSL's error text when
// a step fails.
class TestCertificates {
 public:
  enum class KeyType { EcP256, Rsa2048 };

  // Makes a CA ("Keldane Test CA") and, signed by it, a server certificate
  // for the DNS name "localhost" and the IP address 127.0.0.1 (common name
  // "localhost"), with key type `key_type`; also an unrelated second CA that
  // signed nothing here.
  explicit TestCertificates(KeyType key_type = KeyType::EcP256);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& Folder() const { return folder_; }
  std::string CaFile() const;       // the CA's certificate
  std::string CertFile() const;     // the server's chain: its certificate, then the CA's
  std::string KeyFile() const;      // its private key (PKCS#8 PEM, unencrypted), file mode 0600
  std::string OtherCaFile() const;  // the unrelated CA's certificate

  // Another server certificate, signed by the same CA, for `names` (each a
  // DNS name, or an IPv4/IPv6 address which goes in as an IP address; the
  // first is the common name), written as <stem>.crt (chain: leaf then CA)
  // and <stem>.key (0600) in Folder(). Returns {cert path, key path}.
  std::pair<std::string, std::string> Issue(const std::string& stem,
                                            const std::vector<std::string>& names,
                                            KeyType key_type = KeyType::EcP256);

 private:
  struct Authority;  // the CA's key and certificate

  std::string Path(const std::string& name) const { return folder_ + "/" + name; }

  std::string folder_;
  std::unique_ptr<Authority> ca_;
};

// The server's settings for a TLS port on `tls_port` with `certificates`'
// server certificate and key, and whatever else `more` adds or overrides.
Environment TlsSettings(const TestCertificates& certificates, std::uint16_t tls_port,
                        const Environment& more = {});

}  // namespace keldane::harness
