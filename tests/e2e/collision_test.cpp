// A collision over TCP: the race of the immediate-check path, then exactly one
// flag packet with the configured flag text.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "e2e/collision_driver.h"
#include "loopback.h"
#include "server_log.h"
#include "simulation/level.h"
#include "test_client.h"
#include "test_server.h"

namespace keldane::testing {

using namespace harness;

namespace {

// An unset FLAG gives the built-in text, while an empty one must arrive empty and not fall back to
// it.
struct FlagCase {
  const char* name;
  std::optional<std::string> flag;  // nullopt: FLAG unset
  std::string expected;
};

class CollisionTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CollisionTest, SendsExactlyOneFlagPacket) {
  const FlagCase& c = GetParam();
  std::uint16_t port = FreeLoopbackPort();
  Environment environment = TestEnvironment(port, {{"TICK_RATE", "1000"}, {"SWITCH_DELAY", "10"}});
  // The unset case leaves the key out altogether; an empty string is still entered.
  if (c.flag) environment["FLAG"] = *c.flag;
  TestServer server(environment, port);

  TestClient client(port);
  client.Login();
  DriveTrainsIntoCollision(client);

  // Both commits must be in the log, since the collision needs switches -3 and -1 to be DIVERGING
  // together.
  EXPECT_TRUE(server.WaitForLine(CommittedLine(-3, true)));
  EXPECT_TRUE(server.WaitForLine(CommittedLine(-1, true, /*after_delay=*/true)));

  // The world is frozen and keeps ticking; more snapshots bring no second flag.
  ClientGameStateUpdate frozen = client.Snapshot();
  for (int i = 0; i < 20; ++i) {
    ClientGameStateUpdate later = client.Snapshot();
    EXPECT_TRUE(later.IsCriticalFailure);
    // Stops the test on a different count, as the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(later.Trains.size(), frozen.Trains.size());
    for (std::size_t t = 0; t < later.Trains.size(); ++t) {
      // Exact equality is right here: a crashed train no longer moves, so its point is worked out
      // from the same distance each time.
      EXPECT_EQ(later.Trains[t].X, frozen.Trains[t].X);
      EXPECT_EQ(later.Trains[t].Y, frozen.Trains[t].Y);
    }
  }
  EXPECT_EQ(level::CircleOf(frozen.Trains[0].X, frozen.Trains[0].Y), 1);
  EXPECT_EQ(level::CircleOf(frozen.Trains[1].X, frozen.Trains[1].Y), 1);

  // Counted after the twenty extra snapshots, so a second flag packet arriving among them would
  // show.
  EXPECT_EQ(client.FlagPacketsSeen(), 1);
  ASSERT_TRUE(client.LastFlag().has_value());
  EXPECT_EQ(client.LastFlag()->Message,
            std::optional<std::string>("Critical failure (core dumped)"));
  EXPECT_EQ(client.LastFlag()->Flag, std::optional<std::string>(c.expected));
}

// The quotes and angle brackets in the "Set" row must come through the packet unchanged.
INSTANTIATE_TEST_SUITE_P(Flags, CollisionTest,
                         ::testing::Values(FlagCase{"Unset", std::nullopt, "demo_prize{abc}"},
                                           FlagCase{"Set", "keldane{\"train\" <wreck>}",
                                                    "keldane{\"train\" <wreck>}"},
                                           FlagCase{"Empty", "", ""}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace keldane::testing
