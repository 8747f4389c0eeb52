#include "log/logger.h"
#include "runtime/crash_report.h"
#include "server/program.h"

// Command-line arguments are ignored: the environment is the whole
// configuration.
int main() {
  keldane::InstallCrashReport();
  const keldane::SignalStack signal_stack;
  const int status = keldane::RunServer();
  keldane::Logger::Flush();  // the reason start-up failed, at least, is written
  return status;
}
