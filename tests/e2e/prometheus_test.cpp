// The metrics endpoint read by the real Prometheus tools: promtool's checker
// and a Prometheus server scraping it, each run as a process on loopback.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "child_process.h"
#include "credentials.h"
#include "e2e/metrics_scrape.h"
#include "external_program.h"
#include "loopback.h"
#include "support/http_get.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// The path of a program that scripts/setup installs, or a failure that says so.
std::string Installed(const char* program, const char* package) {
  const std::optional<std::string> path = FindProgram(program);
  if (!path) {
    ADD_FAILURE() << program << " is missing: scripts/setup installs it (Debian package " << package
                  << ")";
  }
  return path.value_or(program);
}

class Prometheus : public ::testing::Test {
 protected:
  const std::uint16_t port_ = FreeLoopbackPort();
  const std::uint16_t metrics_port_ = FreeLoopbackPort();
  TestServer server_{TestEnvironment(port_, {{"METRICS_PORT", std::to_string(metrics_port_)}}),
                     port_};
};

TEST_F(Prometheus, PromtoolPassesAScrape) {
  TestClient client(port_);
  client.Login();
  client.Snapshot();
  TestClient wrong(port_, 2);
  wrong.SendLogin(kTestUser, kWrongToken);
  EXPECT_TRUE(wrong.WaitForClose(kPatience));

  const std::optional<std::string> scrape = Scrape(metrics_port_);
  ASSERT_TRUE(scrape);
  const ProcessResult check =
      RunProcess(Installed("promtool", "prometheus"), {"check", "metrics"}, std::nullopt, *scrape);
  EXPECT_EQ(check.Status, 0) << check.Out << check.Err;
  EXPECT_EQ(check.Out + check.Err, "");
}

// The value of the one series a query for `metric` returns, from Prometheus'
// HTTP API on `port`, or nullopt when it has none yet.
std::optional<std::string> QueryValue(std::uint16_t port, const std::string& metric) {
  const std::optional<HttpReply> reply = HttpGet(port, "/api/v1/query?query=" + metric);
  if (!reply || reply->status != 200) return std::nullopt;
  // {"status":"success","data":{"resultType":"vector","result":[{"metric":{...},
  //  "value":[1700000000.123,"3"]}]}}
  static const std::regex kValue(R"re("value":\[[0-9.e+]+,"([^"]*)"\])re");
  std::smatch match;
  if (!std::regex_search(reply->body, match, kValue)) return std::nullopt;
  return match[1].str();
}

TEST_F(Prometheus, ReportsTheLoggedInSessions) {
  const std::string prometheus = Installed("prometheus", "prometheus");
  const TempDirectory folder;
  const std::filesystem::path config = folder.Path() / "prometheus.yml";
  std::ofstream(config) << "global:\n"
                           "  scrape_interval: 1s\n"
                           "scrape_configs:\n"
                           "  - job_name: keldane\n"
                           "    static_configs:\n"
                           "      - targets: ['127.0.0.1:"
                        << metrics_port_ << "']\n";
  const std::uint16_t web_port = FreeLoopbackPort();
  ExternalProgram server(
      prometheus,
      {"--config.file=" + config.string(),
       "--storage.tsdb.path=" + (folder.Path() / "data").string(),
       "--web.listen-address=127.0.0.1:" + std::to_string(web_port), "--log.level=warn"},
      {});

  std::vector<std::unique_ptr<TestClient>> clients;
  for (std::uint8_t host = 1; host <= 3; ++host) {
    clients.push_back(std::make_unique<TestClient>(port_, host));
    clients.back()->Login();
  }
  TestClient refused(port_, 4);
  refused.SendLogin(kTestUser, kWrongToken);
  EXPECT_TRUE(refused.WaitForClose(kPatience));

  // Prometheus takes a few seconds to start and scrapes once a second.
  std::optional<std::string> value;
  const auto deadline = std::chrono::steady_clock::now() + 3 * kPatience;
  while (value != "3" && server.Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    value = QueryValue(web_port, "keldane_sessions");
  }
  EXPECT_EQ(value, "3") << "Prometheus printed: " << server.Output();
}

}  // namespace
}  // namespace keldane::testing
