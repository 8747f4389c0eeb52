#include "world_fixture.h"

#include <cstdlib>

namespace keldane::bench {

BenchWorld MakeWorld() {
  auto plc = std::make_shared<SafetyPLC>(std::make_shared<DroppingScheduler>());
  auto physics = std::make_shared<RailwayPhysics>(*plc);
  return BenchWorld{std::move(plc), std::move(physics)};
}

void LiftPendingChangeCap() { setenv("MAX_PENDING_CHANGES", "2147483647", 1); }

SilencedLog::SilencedLog() : previous_(Logger::SetSink(&sink_)) {}

SilencedLog::~SilencedLog() { Logger::SetSink(previous_); }

}  // namespace keldane::bench
