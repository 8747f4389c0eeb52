#include "tls/tls_context.h"

#include <openssl/err.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace keldane {
namespace {

// Mozilla's intermediate configuration, version 5.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:"
    "ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-RSA-AES256-GCM-SHA384:"
    "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305:"
    "DHE-RSA-AES128-GCM-SHA256:DHE-RSA-AES256-GCM-SHA384:DHE-RSA-CHACHA20-POLY1305";
constexpr const char* kTls13Suites =
    "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";
constexpr const char* kGroups = "X25519:prime256v1:secp384r1";

// Why `path` cannot be opened for reading, or empty when it can.
std::string UnreadableBecause(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::strerror(errno);
  std::fclose(file);
  return {};
}

}  // namespace

std::string TakeTlsError(const std::string& otherwise) {
  const unsigned long error = ERR_peek_last_error();
  const char* reason = error == 0 ? nullptr : ERR_reason_error_string(error);
  ERR_clear_error();
  return reason != nullptr ? reason : otherwise;
}

LoadedContext LoadServerContext(const std::string& cert_file, const std::string& key_file) {
  ERR_clear_error();
  for (const auto& [name, path] :
       {std::pair{"TLS_CERT_FILE", &cert_file}, std::pair{"TLS_KEY_FILE", &key_file}}) {
    if (const std::string why = UnreadableBecause(*path); !why.empty()) {
      return {nullptr, std::string(name) + " " + *path + ": cannot read it (" + why + ")"};
    }
  }
  SslContext context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context) return {nullptr, "cannot make a TLS context: " + TakeTlsError()};
  SSL_CTX* ctx = context.get();
  const bool profile = SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1 &&
                       SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) == 1 &&
                       SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) == 1 &&
                       SSL_CTX_set_ciphersuites(ctx, kTls13Suites) == 1 &&
                       SSL_CTX_set1_groups_list(ctx, kGroups) == 1 &&
                       SSL_CTX_set_dh_auto(ctx, 1) == 1;
  if (!profile) return {nullptr, "cannot set the TLS profile: " + TakeTlsError()};
  SSL_CTX_set_options(
      ctx, SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_clear_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS | SSL_MODE_ENABLE_PARTIAL_WRITE |
                            SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  // A read takes whatever the socket holds, a record's header and body and
  // any record behind them, in one system call.
  SSL_CTX_set_read_ahead(ctx, 1);

  if (SSL_CTX_use_certificate_chain_file(ctx, cert_file.c_str()) != 1) {
    return {nullptr,
            "TLS_CERT_FILE " + cert_file + ": no certificate chain in it (" + TakeTlsError() + ")"};
  }
  if (SSL_CTX_use_PrivateKey_file(ctx, key_file.c_str(), SSL_FILETYPE_PEM) != 1) {
    return {nullptr,
            "TLS_KEY_FILE " + key_file + ": no private key in it (" + TakeTlsError() + ")"};
  }
  if (SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return {nullptr, "TLS_KEY_FILE " + key_file + " does not match the certificate of " +
                         "TLS_CERT_FILE " + cert_file};
  }
  return {std::move(context), {}};
}

bool ReadableByOthers(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
}

}  // namespace keldane
