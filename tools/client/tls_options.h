#pragma once

#include <string>

namespace keldane::client {

// How keldane-client speaks TLS to the server, from its command line.
struct TlsOptions {
  bool Enabled = false;    // --tls
  std::string CaFile;      // --ca: trust only these CAs; empty: the system's
  std::string ServerName;  // --server-name: the name the certificate must carry; empty: --host

  bool operator==(const TlsOptions&) const = default;
};

}  // namespace keldane::client
