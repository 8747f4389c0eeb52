// The crash report, in child processes of the test (death tests): a real
// fault and an uncaught exception each end the process by their signal after
// the report. A fatal signal sent from outside is the end-to-end test's.
#include "runtime/crash_report.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

namespace keldane {

// Writes to a page that may only be read: a genuine segmentation fault, which
// neither sanitizer sees coming. Outside the unnamed namespace, and never
// inlined, so that the backtrace can name it.
[[gnu::noinline]] void WriteToAReadOnlyPage() {
  void* page = mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  *static_cast<volatile char*>(page) = 1;
}

namespace {

class CrashReportDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(CrashReportDeathTest, AFaultIsNamedWithItsAddressThenEndsTheProcessBySignal) {
  EXPECT_EXIT(
      {
        InstallCrashReport();
        const SignalStack stack;
        WriteToAReadOnlyPage();
      },
      ::testing::KilledBySignal(SIGSEGV),
      "^\\[FATAL\\] Caught SIGSEGV \\(segmentation fault at address 0x[0-9a-f]+\\) in thread "
      "[0-9]+; backtrace:\n.*WriteToAReadOnlyPage");
}

TEST_F(CrashReportDeathTest, AnUncaughtExceptionIsNamedThenTheProcessAborts) {
  EXPECT_EXIT(
      {
        InstallCrashReport();
        std::thread([] { throw std::runtime_error("the wheels came off"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT),
      "^\\[FATAL\\] Terminating: uncaught exception of type std::runtime_error: the wheels came "
      "off\n\\[FATAL\\] Caught SIGABRT \\(abort, raised by the process itself\\)");
  EXPECT_EXIT(
      {
        InstallCrashReport();
        std::thread([] { throw 42; }).join();
      },
      ::testing::KilledBySignal(SIGABRT),
      "^\\[FATAL\\] Terminating: uncaught exception of type int\n");
}

}  // namespace
}  // namespace keldane
