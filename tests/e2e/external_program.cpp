/*
 * Runs outside programs as child processes for tests, with files rather than pipes for their input
 * and output, so a child with much to say never blocks on a reader. Both ways in go through one
 * fork-and-exec helper: a long-lived program is started by its constructor, polled, and stopped by
 * its destructor, while a one-shot run waits for the end and then reads the output file. Both turn
 * the wait status into one number the same way.
 */
#include "e2e/external_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace keldane::testing {
namespace {

using namespace std::chrono_literals;

// How long a stopped program has to exit before it is killed.
constexpr auto kStopGrace = 10s;

// A plain exit with code 3 gives 3; a death by SIGTERM (15) gives 128 + 15 = 143, as a shell
// reports it.
int StatusOf(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Starts `arguments` with standard input from `input_fd` (or /dev/null when
// negative) and standard output and error to `output_path`. The kernel
// stops the child (SIGTERM) when the thread that started it ends, however
// the test ends.
pid_t Spawn(const std::vector<std::string>& arguments, int input_fd,
            const std::filesystem::path& output_path) {
  // The pointers borrow from `arguments`, which must outlive the exec, and execvp needs the
  // closing null.
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const int output = open(output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const int null_input = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (output < 0 || null_input < 0) throw std::runtime_error("cannot open the program's files");
  const pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // dup2 leaves close-on-exec off on the copies, so the program keeps just these and the
    // originals close at exec.
    dup2(input_fd >= 0 ? input_fd : null_input, STDIN_FILENO);
    dup2(output, STDOUT_FILENO);
    dup2(output, STDERR_FILENO);
    execvp(argv[0], argv.data());
    // _exit, not exit: the child must not run the test's exit handlers or flush its copied stdio
    // buffers.
    _exit(127);
  }
  close(output);
  close(null_input);
  if (pid < 0) throw std::runtime_error("cannot start " + arguments.front());
  return pid;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream file(path);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

TempDirectory::TempDirectory() {
  std::string pattern = (std::filesystem::temp_directory_path() / "keldane-test-XXXXXX").string();
  // mkdtemp replaces the X's in place, so `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temp folder");
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::optional<std::string> FindProgram(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

ExternalProgram::ExternalProgram(std::vector<std::string> arguments, std::filesystem::path log_file)
    : log_file_(std::move(log_file)) {
  pid_ = Spawn(arguments, -1, log_file_);
}

ExternalProgram::~ExternalProgram() {
  if (!Running()) return;
  kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kStopGrace;
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  if (Running()) {
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
}

// The waitpid that sees the end also reaps the child, and works once; the saved status answers
// later calls and keeps the destructor from signalling a pid that may have been reused.
bool ExternalProgram::Running() {
  if (exit_status_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exit_status_ = StatusOf(status);
  return false;
}

std::string ExternalProgram::Log() const { return ReadFile(log_file_); }

ProgramResult RunProgram(const std::vector<std::string>& arguments, std::string_view input) {
  const TempDirectory folder;
  const std::filesystem::path input_path = folder.Path() / "input";
  const std::filesystem::path output_path = folder.Path() / "output";
  // The temporary stream closes at the end of this statement, so the input is flushed before the
  // file is reopened for reading.
  std::ofstream(input_path) << input;
  const int input_fd = open(input_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (input_fd < 0) throw std::runtime_error("cannot open the program's input");
  const pid_t pid = Spawn(arguments, input_fd, output_path);
  close(input_fd);
  int status = 0;
  waitpid(pid, &status, 0);
  return ProgramResult{StatusOf(status), ReadFile(output_path)};
}

}  // namespace keldane::testing
