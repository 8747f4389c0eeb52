#pragma once

#include <cstdint>
#include <optional>

#include "server_process.h"

namespace keldane::harness {

// The server as a GoogleTest test runs it: every line kept, and a crash or a
// sanitizer report in the server fails the running test (its report is on
// standard error). Thread-safe, as ServerProcess.
class TestServer : public ServerProcess {
 public:
  // Starts the server with `environment`; with a `listening_port`, also waits
  // until it accepts connections there (see ServerProcess).
  TestServer(Environment environment, std::optional<std::uint16_t> listening_port);
};

}  // namespace keldane::harness
