#include "tls/server_certificate.h"

#include "log/logger.h"

namespace keldane {
namespace {

void WarnIfReadableByOthers(const std::string& key_file) {
  if (!ReadableByOthers(key_file)) return;
  Logger::LogWarn("[Server] TLS_KEY_FILE " + key_file +
                  " can be read by its group or others; make it readable by the server's user "
                  "alone (chmod 600).");
}

}  // namespace

std::optional<ServerCertificate> ServerCertificate::Load(const std::string& cert_file,
                                                         const std::string& key_file) {
  LoadedContext loaded = LoadServerContext(cert_file, key_file);
  if (!loaded.context) {
    Logger::LogError("[Server] Cannot start: " + loaded.problem + ".");
    return std::nullopt;
  }
  WarnIfReadableByOthers(key_file);
  return ServerCertificate(cert_file, key_file, std::move(loaded.context));
}

bool ServerCertificate::Reload() {
  LoadedContext loaded = LoadServerContext(cert_file_, key_file_);
  if (!loaded.context) {
    Logger::LogError("[Server] Cannot reload the TLS certificate: " + loaded.problem +
                     "; new connections keep the one loaded before.");
    return false;
  }
  WarnIfReadableByOthers(key_file_);
  current_ = std::move(loaded.context);
  Logger::LogInfo("[Server] Reloaded the TLS certificate and key from " + cert_file_ + " and " +
                  key_file_ + ".");
  return true;
}

}  // namespace keldane
