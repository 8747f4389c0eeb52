/*
 * Builds a controller and the world that refers to it, and swaps the log's sink for an object's
 * lifetime.
 */
#include "world_fixture.h"

#include <cstdint>

namespace keldane::bench {

BenchWorld MakeWorld(std::int32_t max_pending_changes) {
  auto plc = std::make_shared<SafetyPLC>(std::make_shared<DroppingScheduler>(), LogSource{},
                                         max_pending_changes);
  auto physics = std::make_shared<RailwayPhysics>(*plc);
  return BenchWorld{std::move(plc), std::move(physics)};
}

// sink_ is declared before previous_, so it is constructed before the logger gets its address.
SilencedLog::SilencedLog() : previous_(Logger::SetSink(&sink_)) {}

SilencedLog::~SilencedLog() { Logger::SetSink(previous_); }

}  // namespace keldane::bench
