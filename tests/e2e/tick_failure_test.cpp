// A session whose tick pass fails is closed rather than left without ticks
// and without its idle time-out. The test-only fault of builds with the
// tests (KELDANE_TEST_FAULT=tick-after-switch) makes a session's pass throw
// once one of its switches is DIVERGING: that session alone ends, with one
// ERROR line, the usual teardown and a count in /metrics, while another
// session on the same worker goes on ticking.
#include <gtest/gtest.h>

#include <string>

#include "loopback.h"
#include "metrics_scrape.h"
#include "server_log.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

TEST(TickFailure, ClosesThatSessionAloneWithAnErrorLineAndCountsIt) {
  const std::uint16_t port = FreeLoopbackPort();
  const std::uint16_t metrics_port = FreeLoopbackPort();
  TestServer server(TestEnvironment(port, {{"KELDANE_TEST_FAULT", "tick-after-switch"},
                                           {"SWITCH_DELAY", "0"},
                                           {"WORKERS", "1"},
                                           {"METRICS_PORT", std::to_string(metrics_port)}}),
                    port);
  TestClient failing(port);
  const std::string id = failing.Login();
  TestClient other(port);
  other.Login();

  failing.SetSwitch(-3, true);
  EXPECT_TRUE(failing.WaitForClose(kPatience));
  EXPECT_TRUE(server.WaitForLine("[ERROR] [Session] " + id +
                                 " tick failed: test fault: a switch is DIVERGING. Closing "
                                 "connection."));
  EXPECT_TRUE(server.WaitForLine(SessionRemovedLine(id)));

  // The other session's trains still move.
  const double first_x = other.Snapshot().Trains.at(0).X;
  EXPECT_TRUE(other.PollSnapshots(
      [first_x](const ClientGameStateUpdate& state) { return state.Trains.at(0).X != first_x; }));
  std::string last;
  EXPECT_TRUE(WaitForSamples(metrics_port,
                             {{"keldane_tick_failures_total", 1},
                              {R"(keldane_sessions_ended_total{reason="tick_failure"})", 1},
                              {"keldane_sessions", 1}},
                             &last))
      << last;
  EXPECT_EQ(server.LinesStartingWith(kErrorLines).size(), 1u);
}

}  // namespace
}  // namespace keldane::testing
