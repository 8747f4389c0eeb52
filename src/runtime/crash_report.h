#pragma once

#include <cstddef>

namespace keldane {

// A death that says why. InstallCrashReport makes SIGSEGV, SIGBUS, SIGFPE,
// SIGILL and SIGABRT write one line naming the signal, then a backtrace, to
// standard error, and then end the process by that same signal, so that a
// supervisor sees it (and the kernel writes a core dump where that is on).
// It also makes std::terminate write an uncaught exception's type and what()
// to standard error before it aborts.
//
// Call it once, early in main, before other threads start. The report is
// written by the thread that caught the signal, with write(2) and
// backtrace_symbols_fd only (async-signal-safe; backtrace() is warmed up at
// installation so that it allocates nothing later). Log lines still queued
// are lost: a process in that state cannot take the log's locks.
void InstallCrashReport();

// An alternate signal stack for the thread that makes it, for as long as it
// lives, so that the report is written even when that thread dies of a stack
// overflow. A thread that already has one (the sanitizers give every thread
// theirs) keeps it, and the object then does nothing.
class SignalStack {
 public:
  SignalStack();
  ~SignalStack();
  SignalStack(const SignalStack&) = delete;
  SignalStack& operator=(const SignalStack&) = delete;

 private:
  static constexpr std::size_t kBytes = 64 * 1024;
  void* memory_ = nullptr;
};

}  // namespace keldane
