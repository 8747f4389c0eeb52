#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include "interlocking/safety_plc.h"
#include "interlocking/scheduler.h"
#include "log/logger.h"
#include "simulation/railway_physics.h"

namespace keldane::bench {

// A Scheduler that destroys every task at once without running it, so a
// benchmark measures the request and not the commit. Single-threaded use.
class DroppingScheduler final : public Scheduler {
 public:
  void ScheduleAfter(std::chrono::milliseconds, std::function<void()>) override {}
};

// One session's simulation as the connection handler builds it: the
// controller first, then the world, which registers its switches with it.
struct BenchWorld {
  std::shared_ptr<SafetyPLC> Plc;
  std::shared_ptr<RailwayPhysics> Physics;
};

// Builds a fresh world whose controller drops its delayed commits. A dropped
// commit never gives back its place among the changes waiting for the
// hardware, so a benchmark that requests changes over and over passes a
// `max_pending_changes` it never reaches.
BenchWorld MakeWorld(std::int32_t max_pending_changes = settings::kMaxPendingChanges.fallback);

// While it lives, log lines are formatted as usual and then thrown away.
class SilencedLog {
 public:
  SilencedLog();
  ~SilencedLog();
  SilencedLog(const SilencedLog&) = delete;
  SilencedLog& operator=(const SilencedLog&) = delete;

 private:
  class DiscardingSink final : public LogSink {
   public:
    void Write(std::string_view) override {}
    bool WantsColour() const override { return true; }
  };

  DiscardingSink sink_;
  LogSink* previous_;
};

}  // namespace keldane::bench
