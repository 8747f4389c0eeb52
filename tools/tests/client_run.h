#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "child_process.h"

// keldane-client run as a child process, as its end-to-end tests do.
namespace keldane::testing {

// The client's environment: the test credentials, with `more`, and nothing
// else.
harness::Environment ClientEnvironment(const harness::Environment& more = {});

// Runs the client with `--port port` and `arguments`, within the patience.
harness::ProcessResult RunClient(std::uint16_t port, std::vector<std::string> arguments,
                                 const harness::Environment& environment = ClientEnvironment(),
                                 const std::string& input = "");

// Standard error holds exactly one line, which starts as given.
void ExpectOneErrorLine(const harness::ProcessResult& run, const std::string& start);

}  // namespace keldane::testing
