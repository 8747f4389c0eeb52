#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace keldane {

// One OpenSSL context, shared: every connection made from it keeps its own
// reference, so a context that is replaced lives on for the connections
// that still use it.
using SslContext = std::shared_ptr<SSL_CTX>;

// What LoadServerContext made: the context, or why there is none.
struct LoadedContext {
  SslContext context;
  // Names the file that failed and how, never a byte of its contents.
  std::string problem;
};

// A server context with the certificate chain of `cert_file` (PEM: the
// server's certificate first, then any intermediates) and the private key
// of `key_file` (PEM), checked against each other.
//
// It speaks Mozilla's "intermediate" server-side TLS profile (version 5):
// TLS 1.2 and 1.3 only; for 1.2 the ECDHE and DHE suites with AES-GCM and
// ChaCha20-Poly1305 alone, the client's choice among them; the groups
// X25519, P-256 and P-384. No compression, no renegotiation, no session
// cache on the server (TLS 1.3 tickets need none). Connections read ahead,
// release their buffers while idle, take partial writes, and see an end of
// input without close_notify as an end of input.
LoadedContext LoadServerContext(const std::string& cert_file, const std::string& key_file);

// Whether the file's mode lets its group or others read it.
bool ReadableByOthers(const std::string& path);

// The reason of the latest OpenSSL error of this thread ("wrong version
// number"), or `otherwise` when there is none; the thread's error queue is
// empty afterwards. The reasons are OpenSSL's fixed texts: they never carry
// a peer's bytes.
std::string TakeTlsError(const std::string& otherwise = "unknown TLS error");

}  // namespace keldane
