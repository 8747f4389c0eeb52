#include "metrics/health.h"

#include <gtest/gtest.h>

namespace keldane {
namespace {

// One process, one health: the steps follow a server's life in order.
TEST(Health, ReadyOnlyWhileAcceptingAndNotDraining) {
  EXPECT_FALSE(Health::Ready());  // before the listener is up
  Health::SetAccepting(true);
  EXPECT_TRUE(Health::Ready());
  EXPECT_FALSE(Health::Draining());
  Health::SetDraining();
  EXPECT_FALSE(Health::Ready());
  EXPECT_TRUE(Health::Draining());
  Health::SetAccepting(false);
  EXPECT_FALSE(Health::Ready());
}

}  // namespace
}  // namespace keldane
