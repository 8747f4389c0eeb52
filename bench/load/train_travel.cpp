/*
 * Derives a tick rate from how far train A moves round its circle, by adding up the arcs between
 * noted snapshots.
 */
#include "train_travel.h"

#include <cmath>

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr double kTrainAUnitsPerTick = 8.0;
constexpr double kTrainARadius = 200.0;
constexpr double kCenterX = 400.0;
constexpr double kCenterY = 300.0;
constexpr auto kNoteInterval = 1500ms;
constexpr auto kShortestSpan = 2s;

}  // namespace

bool TrainTravel::Wants(Clock::time_point now) const {
  return !last_angle_ || now - last_seen_ >= kNoteInterval;
}

void TrainTravel::Note(const ClientGameStateUpdate& snapshot, Clock::time_point now) {
  if (snapshot.Trains.empty()) return;
  const ClientTrainState& a = snapshot.Trains.front();
  // A position off the circle has no usable angle. Returning before last_seen_ changes leaves
  // Wants true, so the next snapshot can be tried.
  if (std::abs(std::hypot(a.X - kCenterX, a.Y - kCenterY) - kTrainARadius) > 1e-6) return;
  const double angle = std::atan2(a.Y - kCenterY, a.X - kCenterX);
  if (last_angle_) {
    // Train A only runs forwards, less than a lap between two snapshots.
    double turned = std::fmod(angle - *last_angle_, 2 * M_PI);
    // atan2 jumps from pi to -pi: going from 3.0 to -3.0 gives -6.0, which becomes about 0.283
    // radians, or 56.6 units.
    if (turned < 0) turned += 2 * M_PI;
    travel_ += turned * kTrainARadius;
  } else {
    first_seen_ = now;
  }
  last_angle_ = angle;
  last_seen_ = now;
}

std::optional<double> TrainTravel::TicksPerSecond() const {
  if (!last_angle_ || last_seen_ - first_seen_ < kShortestSpan) return std::nullopt;
  return travel_ / kTrainAUnitsPerTick / Seconds(last_seen_ - first_seen_);
}

}  // namespace keldane::bench
