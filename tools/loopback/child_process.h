#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace keldane {

// A program running as a child process, and the read end of a pipe that
// carries its standard output. The caller reads the pipe, closes it, and
// reaps the child.
struct ChildProcess {
  pid_t pid = -1;
  int output = -1;
};

// Starts `path` with exactly `environment` (NAME=value entries) and no
// arguments. The kernel kills the child when the thread that started it ends,
// however that ends. Throws std::runtime_error when the child cannot be made.
ChildProcess StartChildProcess(const char* path, std::vector<std::string> environment);

}  // namespace keldane
