#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>

#include "interlocking/safety_plc.h"
#include "simulation/position.h"
#include "simulation/railway_physics.h"
#include "support/manual_scheduler.h"

namespace keldane {

inline void PrintTo(const Position& p, std::ostream* os) {
  *os << "(" << p.TrackId << ", " << p.Distance << ", " << p.Speed << ")";
}

namespace testing {

// A new world with its own controller, whose scheduler only runs what a test advances.
class WorldTest : public ::testing::Test {
 protected:
  ~WorldTest() override { scheduler_->DropPending(); }

  TrainState& TrainA() { return world_.State.Trains[0]; }
  TrainState& TrainB() { return world_.State.Trains[1]; }

  std::shared_ptr<ManualScheduler> scheduler_ = std::make_shared<ManualScheduler>();
  std::shared_ptr<SafetyPLC> plc_ = std::make_shared<SafetyPLC>(scheduler_);
  RailwayPhysics world_{*plc_};
};

}  // namespace testing
}  // namespace keldane
