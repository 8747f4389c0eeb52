/*
 * Keeps two process-wide flags, both false at start, so Ready holds only after SetAccepting(true)
 * and before SetDraining. Relaxed loads and stores order no other memory.
 */
#include "metrics/health.h"

#include <atomic>

namespace keldane {
namespace {

std::atomic<bool> accepting{false};
std::atomic<bool> draining{false};

}  // namespace

void Health::SetAccepting(bool value) { accepting.store(value, std::memory_order_relaxed); }

void Health::SetDraining() { draining.store(true, std::memory_order_relaxed); }

bool Health::Ready() {
  return accepting.load(std::memory_order_relaxed) && !draining.load(std::memory_order_relaxed);
}

bool Health::Draining() { return draining.load(std::memory_order_relaxed); }

}  // namespace keldane
