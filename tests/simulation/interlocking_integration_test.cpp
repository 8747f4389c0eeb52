#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "interlocking/safety_plc.h"
#include "simulation/railway_physics.h"
#include "support/log_capture.h"
#include "support/manual_scheduler.h"
#include "support/scoped_env.h"

namespace keldane {
namespace {

// A real world judged by a real controller, SWITCH_DELAY unset (200 ms).
class WorldInterlockingTest : public ::testing::Test {
 protected:
  // Pending work is dropped in the destructor body, while the controller and the world still
  // exist; members are destroyed only afterwards.
  ~WorldInterlockingTest() override { scheduler_->DropPending(); }

  // Declared ahead of plc_ because members are built in declaration order: the variable is already
  // unset when the controller is constructed.
  testing::ScopedEnv delay_{"SWITCH_DELAY", std::nullopt};
  std::shared_ptr<testing::ManualScheduler> scheduler_ =
      std::make_shared<testing::ManualScheduler>();
  std::shared_ptr<SafetyPLC> plc_ = std::make_shared<SafetyPLC>(scheduler_);
  std::shared_ptr<RailwayPhysics> world_ = std::make_shared<RailwayPhysics>(*plc_);
  testing::LogCapture log_;
};

struct OccupiedCase {
  std::int32_t switch_id;
  std::int32_t occupied_target;
};

void PrintTo(const OccupiedCase& c, std::ostream* os) { *os << "switch " << c.switch_id; }

class OccupiedTargetTest : public WorldInterlockingTest,
                           public ::testing::WithParamInterface<OccupiedCase> {};

TEST_P(OccupiedTargetTest, DivergingOntoATrackWithATrainIsDenied) {
  const OccupiedCase& c = GetParam();
  ASSERT_FALSE(plc_->RequestSwitchChange(c.switch_id, true, world_));
  scheduler_->AdvanceTo(std::chrono::milliseconds(200));
  EXPECT_FALSE(plc_->CommittedStates.Get(c.switch_id));
  EXPECT_EQ(log_.Lines().back(), "[INFO] [PLC] Safety Interlock: Target Track " +
                                     std::to_string(c.occupied_target) +
                                     " is OCCUPIED. Request Denied.");
}

// Switch 3 leads onto track 3 (train B), switch -6 onto track 2 (train A).
INSTANTIATE_TEST_SUITE_P(Level, OccupiedTargetTest,
                         ::testing::Values(OccupiedCase{3, 3}, OccupiedCase{-6, 2}),
                         [](const ::testing::TestParamInfo<OccupiedCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in a
                           // parameter name, so the minus sign is spelled out.
                           return info.param.switch_id < 0 ? "SwitchMinus6" : "Switch3";
                         });

TEST_F(WorldInterlockingTest, AcceptedChangeReachesTheWorldOnTheNextTick) {
  ASSERT_FALSE(plc_->RequestSwitchChange(-1, true, world_));  // judged at once; track 1 is free
  scheduler_->AdvanceTo(std::chrono::milliseconds(200));
  ASSERT_TRUE(plc_->CommittedStates.Get(-1));
  constexpr std::size_t kSwitchMinus1 = 1;  // its place in the level's list
  EXPECT_FALSE(world_->State.IsSwitched[kSwitchMinus1]);
  world_->Update();
  EXPECT_TRUE(world_->State.IsSwitched[kSwitchMinus1]);
}

}  // namespace
}  // namespace keldane
