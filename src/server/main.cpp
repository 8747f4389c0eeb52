#include "log/logger.h"
#include "server/program.h"

// Command-line arguments are ignored: the environment is the whole
// configuration.
int main() {
  const int status = keldane::RunServer();
  keldane::Logger::Flush();  // the reason start-up failed, at least, is written
  return status;
}
