/*
 * Hands the environment and the optional port on to ServerProcess and installs a crash callback
 * that records a non-fatal GoogleTest failure carrying the callback's text.
 */
#include "test_server.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace keldane::harness {

TestServer::TestServer(Environment environment, std::optional<std::uint16_t> listening_port)
    : ServerProcess(Options{
          .environment = std::move(environment),
          .listening_port = listening_port,
          .on_crash = [](const std::string& what) { ADD_FAILURE() << what; },
      }) {}

}  // namespace keldane::harness
