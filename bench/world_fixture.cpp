/*
 * Builds a world whose physics works on the PLC it is returned with, and swaps the logger's sink
 * for an object's lifetime.
 */
#include "world_fixture.h"

namespace keldane::bench {

BenchWorld MakeWorld() {
  auto plc = std::make_shared<SafetyPLC>(std::make_shared<DroppingScheduler>());
  auto physics = std::make_shared<RailwayPhysics>(*plc);
  return BenchWorld{std::move(plc), std::move(physics)};
}

SilencedLog::SilencedLog() : previous_(Logger::SetSink(&sink_)) {}

SilencedLog::~SilencedLog() { Logger::SetSink(previous_); }

}  // namespace keldane::bench
