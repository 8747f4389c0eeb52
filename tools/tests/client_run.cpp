#include "client_run.h"

#include <gtest/gtest.h>

#include "credentials.h"

namespace keldane::testing {

harness::Environment ClientEnvironment(const harness::Environment& more) {
  harness::Environment environment = {{"ACCESS_USER", harness::kTestUser},
                                      {"ACCESS_TOKEN", harness::kTestToken}};
  environment.insert(more.begin(), more.end());
  return environment;
}

harness::ProcessResult RunClient(std::uint16_t port, std::vector<std::string> arguments,
                                 const harness::Environment& environment,
                                 const std::string& input) {
  arguments.insert(arguments.begin(), {"--port", std::to_string(port)});
  return harness::RunProcess(KELDANE_CLIENT_PATH, arguments, environment, input,
                             harness::kPatience);
}

void ExpectOneErrorLine(const harness::ProcessResult& run, const std::string& start) {
  EXPECT_TRUE(run.Err.starts_with("keldane-client: " + start)) << run.Err;
  EXPECT_EQ(run.Err.find('\n'), run.Err.size() - 1) << run.Err;
}

}  // namespace keldane::testing
