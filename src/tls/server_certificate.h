#pragma once

#include <optional>
#include <string>

#include "tls/tls_context.h"

namespace keldane {

// The server's certificate and key, as the files TLS_CERT_FILE and
// TLS_KEY_FILE hold them, loaded into the context that new TLS connections
// take. Reload reads the files again for a renewal: connections already open
// keep the context they were made with, so none is dropped.
//
// Used on one thread: the main thread, which accepts TLS connections and
// takes the signal that reloads.
class ServerCertificate {
 public:
  // Loads the pair, with one WARN line when the key file can be read by its
  // group or others. Returns nullopt, after one ERROR line naming the file
  // that failed (never its contents), when a file is missing or unreadable,
  // holds no certificate or key, or the key does not match.
  static std::optional<ServerCertificate> Load(const std::string& cert_file,
                                               const std::string& key_file);

  // Loads the pair again. On success new connections take it, and one INFO
  // line says so; on failure the pair loaded before stays, and one ERROR
  // line says why. Returns whether it succeeded.
  bool Reload();

  // The context for a new connection.
  const SslContext& Current() const { return current_; }
  const std::string& CertFile() const { return cert_file_; }

 private:
  ServerCertificate(std::string cert_file, std::string key_file, SslContext context)
      : cert_file_(std::move(cert_file)),
        key_file_(std::move(key_file)),
        current_(std::move(context)) {}

  std::string cert_file_;
  std::string key_file_;
  SslContext current_;
};

}  // namespace keldane
