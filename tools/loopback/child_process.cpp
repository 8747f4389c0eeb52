/*
 * Forks and execs a program whose standard output the caller reads from a pipe.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <stdexcept>

namespace keldane {

ChildProcess StartChildProcess(const char* path, std::vector<std::string> environment) {
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    throw std::runtime_error("fork failed");
  }
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent ended before prctl took effect, no signal would come, so the child checks for
    // that itself.
    if (getppid() != parent) _exit(127);
    // The copy dup2 makes lacks O_CLOEXEC, so standard output outlives execve.
    dup2(pipe_fds[1], STDOUT_FILENO);
    char* argv[] = {const_cast<char*>(path), nullptr};
    execve(path, argv, envp.data());
    _exit(127);
  }
  // While the parent held this end, its reads would never see end of file.
  close(pipe_fds[1]);
  return ChildProcess{pid, pipe_fds[0]};
}

}  // namespace keldane
