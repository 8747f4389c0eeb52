// A server that dies of a fatal signal says so on standard error, with a
// backtrace, and dies of that same signal. The signal is sent from outside,
// with kill(), which needs no way into the server that a client could use.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "loopback.h"
#include "server_process.h"

namespace keldane::testing {

using namespace harness;

namespace {

struct FatalSignalCase {
  int number;
  const char* report;  // how the report line names it
};

// Everything written to a temporary file, which is gone once closed.
std::string Contents(std::FILE* file) {
  std::rewind(file);
  std::string text;
  char chunk[4096];
  while (const std::size_t count = std::fread(chunk, 1, sizeof(chunk), file)) {
    text.append(chunk, count);
  }
  return text;
}

TEST(CrashReport, AFatalSignalIsNamedWithABacktraceAndEndsTheProcess) {
  const FatalSignalCase cases[] = {
      {SIGSEGV, "SIGSEGV (segmentation fault"},
      {SIGBUS, "SIGBUS (bus error"},
      {SIGFPE, "SIGFPE (arithmetic exception"},
      {SIGILL, "SIGILL (illegal instruction"},
      {SIGABRT, "SIGABRT (abort"},
  };
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer keeps SIGSEGV to itself whatever handler the program
  // installs: told to leave it to the server, as an uninstrumented one has it.
  // The harness passes this process's sanitizer options on to the server.
  const char* own = std::getenv("TSAN_OPTIONS");
  setenv("TSAN_OPTIONS", ((own ? std::string(own) + ":" : "") + "handle_segv=0").c_str(), 1);
#endif
  for (const FatalSignalCase& fatal : cases) {
    SCOPED_TRACE(fatal.report);
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> errors(std::tmpfile(), &std::fclose);
    ASSERT_TRUE(errors);
    const std::uint16_t port = FreeLoopbackPort();
    std::string crash;
    ServerProcess server({.environment = TestEnvironment(port),
                          .listening_port = port,
                          .on_crash = [&crash](const std::string& what) { crash = what; },
                          .error_output = fileno(errors.get())});

    kill(server.Pid(), fatal.number);
    EXPECT_EQ(server.WaitForExit(), 128 + fatal.number);
    EXPECT_FALSE(crash.empty()) << "the harness sees a death by a signal";

    std::istringstream report(Contents(errors.get()));
    std::string first;
    std::getline(report, first);
    EXPECT_EQ(first.rfind(std::string("[FATAL] Caught ") + fatal.report + ", sent by process " +
                              std::to_string(getpid()) + ") in thread ",
                          0),
              0u)
        << first;
    EXPECT_TRUE(first.ends_with("; backtrace:")) << first;
    std::vector<std::string> frames;
    for (std::string line; std::getline(report, line);) frames.push_back(line);
    EXPECT_GE(frames.size(), 3u);
    // A frame of the server's own, by name: ".../keldane-server(name+0x1f) [0x...]".
    bool names_a_function = false;
    for (const std::string& frame : frames) {
      const std::size_t open = frame.find("keldane-server(");
      names_a_function |= open != std::string::npos && frame.size() > open + 15 &&
                          frame[open + 15] != '+' && frame[open + 15] != ')';
    }
    EXPECT_TRUE(names_a_function) << "the backtrace names the server's functions";
  }
}

}  // namespace
}  // namespace keldane::testing
