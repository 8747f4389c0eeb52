#pragma once

#include <stdexcept>

namespace keldane::client {

// keldane-client's exit statuses; scripts and health checks may rely on them.
enum class ExitCode {
  kOk = 0,
  kConnectionLost = 1,  // the server closed the session, or sent a line that is not a packet
  kUsage = 2,           // a bad command line, or no access token to be had
  kCannotConnect = 3,   // connection refused, unknown host, network unreachable
  kLoginRefused = 4,    // the server closed the connection instead of answering the login
  kNoReply = 5,         // no connection, login reply or snapshot before the deadline
  kSwitchNotSet = 6,    // `set --wait`: the switch did not show the position in time
  kCertificate = 7,     // --tls: the server's certificate did not verify
};

// A failure that ends the run: a one-line message for standard error and the
// exit status that goes with it.
class ClientError : public std::runtime_error {
 public:
  ClientError(ExitCode code, const std::string& message)
      : std::runtime_error(message), code_(code) {}

  ExitCode Code() const { return code_; }

 private:
  ExitCode code_;
};

}  // namespace keldane::client
