#include "session/broadcasts.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <string>

#include "net/connection.h"
#include "support/scoped_env.h"
#include "support/settings_map.h"
#include "support/socket_pair.h"

namespace keldane {
namespace {

using testing::ConnectedPair;
using testing::RunCoroutine;
using testing::ScopedEnv;
using testing::SocketPair;

// A flag of nullopt leaves the variable unset, which differs from an empty one: unset falls back
// to a built-in flag, while empty is sent as it is.
struct FlagCase {
  const char* name;
  std::optional<std::string> flag;
  std::string expected_payload;
};

class BuildFlagPacketTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(BuildFlagPacketTest, CarriesTheFlagReadNow) {
  ScopedEnv flag("FLAG", GetParam().flag);
  Packet packet = BuildFlagPacket();
  EXPECT_EQ(packet.Type, PacketType::Flag);
  EXPECT_EQ(packet.Payload, std::optional<std::string>(GetParam().expected_payload));
}

INSTANTIATE_TEST_SUITE_P(
    Flags, BuildFlagPacketTest,
    ::testing::Values(
        FlagCase{"Unset", std::nullopt,
                 R"j({"Message":"Critical failure (core dumped)","Flag":"demo_prize{abc}"})j"},
        FlagCase{"Set", "ctf{x}",
                 R"j({"Message":"Critical failure (core dumped)","Flag":"ctf{x}"})j"},
        FlagCase{"Empty", "", R"j({"Message":"Critical failure (core dumped)","Flag":""})j"},
        FlagCase{
            "Escaped", "<a&b>",
            R"j({"Message":"Critical failure (core dumped)","Flag":"\u003Ca\u0026b\u003E"})j"}),
    [](const auto& info) { return info.param.name; });

// Given settings of its own, the packet takes FLAG from them alone: unset
// there, the default holds whatever the environment says.
TEST(BuildFlagPacket, ReadsTheSettingsItIsGiven) {
  ScopedEnv flag("FLAG", "from the environment");
  testing::SettingsMap settings;
  EXPECT_EQ(BuildFlagPacket(settings).Payload,
            std::optional<std::string>(
                R"j({"Message":"Critical failure (core dumped)","Flag":"demo_prize{abc}"})j"));
  settings.Set("FLAG", "");
  EXPECT_EQ(
      BuildFlagPacket(settings).Payload,
      std::optional<std::string>(R"j({"Message":"Critical failure (core dumped)","Flag":""})j"));
}

// The snapshot a StateUpdate frame carries.
ClientGameStateUpdate SnapshotIn(const std::string& frame) {
  // The newline ends the frame and is not part of the packet, so it is cut off before decoding.
  EXPECT_TRUE(frame.ends_with('\n'));
  const std::optional<Packet> packet =
      DecodePacket(std::string_view(frame).substr(0, frame.size() - 1));
  EXPECT_TRUE(packet && packet->Type == PacketType::StateUpdate);
  // A fatal ASSERT cannot be used in a function that returns a value. If decoding failed, value()
  // throws here and ends the test.
  return packet.value().GetData<ClientGameStateUpdate>().value();
}

TEST(BuildStateFrame, ListsTrainsAndSwitchesInWorldOrder) {
  asio::io_context io;
  SimulationContext session(io.get_executor());
  session.Plc->CommittedStates.Set(-2, true);
  session.Physics->Update();

  ClientGameStateUpdate snapshot =
      SnapshotIn(BuildStateFrame(session, WorkerSnapshotFrames(session)));
  EXPECT_FALSE(snapshot.IsCriticalFailure);

  const GameState& state = session.Physics->State;
  ASSERT_EQ(snapshot.Trains.size(), state.Trains.size());
  for (std::size_t i = 0; i < state.Trains.size(); ++i) {
    EXPECT_EQ(snapshot.Trains[i].Id, state.Trains[i].Id);
    EXPECT_EQ(snapshot.Trains[i].X, state.Trains[i].Plane().X);
    EXPECT_EQ(snapshot.Trains[i].Y, state.Trains[i].Plane().Y);
  }
  ASSERT_EQ(snapshot.Switches.size(), state.Switches.size());
  for (std::size_t i = 0; i < state.Switches.size(); ++i) {
    EXPECT_EQ(snapshot.Switches[i].Id, state.Switches[i].Id);
    EXPECT_EQ(snapshot.Switches[i].IsSwitched, state.Switches[i].Id == -2);
    EXPECT_EQ(snapshot.Switches[i].X, state.Switches[i].X);
    EXPECT_EQ(snapshot.Switches[i].Y, state.Switches[i].Y);
  }
}

TEST(BuildStateFrame, ShowsTheCrash) {
  asio::io_context io;
  SimulationContext session(io.get_executor());
  session.Physics->State.IsCrash = true;
  EXPECT_TRUE(
      SnapshotIn(BuildStateFrame(session, WorkerSnapshotFrames(session))).IsCriticalFailure);
}

TEST(SendPacketToAll, SkipsAClosedConnectionAndServesTheOthers) {
  asio::io_context io;
  auto [closed_server, closed_client] = ConnectedPair(io);
  SocketPair live = ConnectedPair(io);
  auto session = std::make_shared<SimulationContext>(io.get_executor());
  session->Clients.push_back(MakeTcpConnection(std::move(closed_server)));
  session->Clients.push_back(MakeTcpConnection(std::move(live.server)));
  session->Clients.front()->Close();

  const Packet packet = BuildFlagPacket();
  const std::string frame = EncodeFrame(packet);
  std::string received(frame.size(), '\0');
  RunCoroutine(io, [&]() -> asio::awaitable<void> {
    EXPECT_TRUE(SendPacketToAll(*session, packet));
    co_await asio::async_read(live.client, asio::buffer(received), asio::use_awaitable);
  });
  EXPECT_EQ(received, frame);
}

}  // namespace
}  // namespace keldane
