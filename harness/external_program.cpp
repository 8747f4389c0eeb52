/*
 * Runs an outside program as a child process and gathers what it prints. A reader thread moves the
 * pipe's bytes into a buffer, under the same mutex that guards the reaped flag. Teardown has a
 * fixed order: stop and reap the child, join the reader, then close the descriptor it was reading.
 */
#include "external_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "patience.h"

namespace keldane::harness {
namespace {

// How long a stopped program has to exit before it is killed.
constexpr auto kStopGrace = 10s;

}  // namespace

TempDirectory::TempDirectory() {
  // mkdtemp replaces the X's in place, so afterwards the string holds the real name.
  std::string pattern = (std::filesystem::temp_directory_path() / "keldane-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(std::string(path != nullptr ? path : "/usr/bin:/bin") +
                             ":/usr/sbin:/sbin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    // An empty PATH entry leaves just `name`, which is looked up in the current directory.
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

ExternalProgram::ExternalProgram(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const Environment& environment)
    : ExternalProgram(StartProcess(program, environment, arguments)) {}

ExternalProgram::ExternalProgram(StartedProcess started)
    : pid_(started.pid), output_fd_(started.output) {
  // Started in the body, not the initializer list: the thread uses mutex_ and output_, which are
  // declared after reader_.
  reader_ = std::thread([this] {
    char chunk[4096];
    for (;;) {
      // Blocks without the lock, so a silent child never holds up Output() or Running().
      const ssize_t count = read(output_fd_, chunk, sizeof chunk);
      if (count <= 0) break;
      std::lock_guard lock(mutex_);
      output_.append(chunk, static_cast<std::size_t>(count));
    }
  });
}

ExternalProgram::~ExternalProgram() {
  if (Running()) {
    kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + kStopGrace;
    while (Running() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
    if (Running()) {
      kill(pid_, SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  reader_.join();
  close(output_fd_);
}

bool ExternalProgram::Running() {
  std::lock_guard lock(mutex_);
  if (exited_) return false;
  int status = 0;
  // waitpid gives 0 while the child runs and its pid only once; the flag stops later calls from
  // waiting on a reaped pid.
  exited_ = waitpid(pid_, &status, WNOHANG) == pid_;
  return !exited_;
}

std::string ExternalProgram::Output() const {
  std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace keldane::harness
