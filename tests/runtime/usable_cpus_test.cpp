/*
 * Checks how a quota text becomes a number of CPUs and how many CPUs the process counts as usable.
 * The first half is a table run through CpuQuotaOf. The second half calls UsableCpus against the
 * live affinity mask, so one test checks bounds only, and the other narrows the mask itself to get
 * an exact answer.
 */
#include "runtime/usable_cpus.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>
#include <string>

namespace keldane {
namespace {

struct QuotaCase {
  const char* cpu_max;
  std::optional<double> cpus;
};

class CpuQuotaOfTest : public ::testing::TestWithParam<QuotaCase> {};

// Comparing optionals covers both outcomes in one line. The quotients chosen, such as 150000 /
// 100000 = 1.5, are exact in a double, so plain equality holds.
TEST_P(CpuQuotaOfTest, ReadsQuotaOverPeriod) {
  EXPECT_EQ(CpuQuotaOf(GetParam().cpu_max), GetParam().cpus);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CpuQuotaOfTest,
    ::testing::Values(QuotaCase{"200000 100000\n", 2.0}, QuotaCase{"150000 100000", 1.5},
                      QuotaCase{"50000 100000\n", 0.5},
                      // No quota, or nothing that parses: no limit.
                      QuotaCase{"max 100000\n", std::nullopt}, QuotaCase{"", std::nullopt},
                      QuotaCase{"100000", std::nullopt}, QuotaCase{"0 100000", std::nullopt},
                      QuotaCase{"100000 0", std::nullopt}, QuotaCase{"-1 100000", std::nullopt},
                      QuotaCase{"1e5 100000", std::nullopt}));

TEST(UsableCpus, IsAtLeastOneAndNoMoreThanTheAffinityMaskAllows) {
  cpu_set_t mask;
  CPU_ZERO(&mask);
  ASSERT_EQ(sched_getaffinity(0, sizeof mask, &mask), 0);
  const std::size_t cpus = UsableCpus();
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, static_cast<std::size_t>(CPU_COUNT(&mask)));
}

// A process allowed one CPU gets one worker, however many the host has.
TEST(UsableCpus, FollowsANarrowedAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  // Takes the lowest CPU the process may already use; asking for one it is not allowed could make
  // sched_setaffinity fail.
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  const std::size_t cpus = UsableCpus();
  // The mask outlives the test, so it is put back as soon as the count is taken.
  sched_setaffinity(0, sizeof saved, &saved);
  EXPECT_EQ(cpus, 1u);
}

}  // namespace
}  // namespace keldane
