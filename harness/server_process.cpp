/*
 * Runs the server as a child process and turns its standard output into counts, kept lines and
 * tallies that other threads can query or wait on. The constructor starts the child and then a
 * reader thread, which alone consumes the pipe: Read cuts the bytes into lines, OnLine records
 * them under mutex_, and changed_ wakes the waits. The exit status lands in wait_status_, through
 * Reap when the child ended by itself or through Stop after a kill, and questions about the exit
 * go through Reap first. Stop joins the reader, which has to happen before the members it uses go.
 */
#include "server_process.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "credentials.h"
#include "loopback.h"

namespace keldane::harness {
namespace {

// The options each sanitizer reads from the environment, and what the harness
// adds to this process's own: stop at the first report, with an exit status
// that says so.
struct SanitizerOptions {
  const char* variable;
  const char* added;
};

constexpr SanitizerOptions kSanitizerOptions[] = {
    {"ASAN_OPTIONS", "exitcode=86"},
    {"UBSAN_OPTIONS", "exitcode=86:halt_on_error=1"},
    {"LSAN_OPTIONS", "exitcode=86"},
    {"TSAN_OPTIONS", "exitcode=86:halt_on_error=1"},
};
// The literals cannot take in the constant, so changing it alone has to fail here; otherwise Reap
// would look for a status the sanitizers do not use.
static_assert(kSanitizerExitCode == 86, "the options above spell the exit code");

void AddSanitizerOptions(Environment& environment) {
  for (const auto& [variable, added] : kSanitizerOptions) {
    const char* own = std::getenv(variable);
    // The added part goes last because a later sanitizer setting overrides an earlier one:
    // detect_leaks=0 in this process's ASAN_OPTIONS becomes detect_leaks=0:exitcode=86 for the
    // child.
    std::string value = own ? std::string(own) + ":" : std::string();
    environment[variable] = value + added;
  }
}

}  // namespace

Environment TestEnvironment(std::uint16_t port, const Environment& extra) {
  Environment environment{
      {"PORT", std::to_string(port)},
      {"ACCESS_USER", kTestUser},
      {"ACCESS_TOKEN", kTestToken},
  };
  for (const auto& [name, value] : extra) environment[name] = value;
  return environment;
}

ServerProcess::ServerProcess(Options options)
    : keep_lines_(options.keep_lines),
      on_line_(std::move(options.on_line)),
      on_crash_(std::move(options.on_crash)) {
  // The tallied texts are complete before the reader starts and none is removed later, which lets
  // WaitForTally keep an iterator while its wait releases the mutex.
  for (std::string& text : options.tallied) tallies_.emplace(std::move(text), LineTally{});
  AddSanitizerOptions(options.environment);
  const StartedProcess child = StartProcess(KELDANE_SERVER_PATH, options.environment, {},
                                            options.error_output, options.cpus);
  pid_ = child.pid;
  reader_ = std::thread([this, fd = child.output] { Read(fd); });
  if (options.listening_port) WaitUntilListening(*options.listening_port);
}

ServerProcess::~ServerProcess() { Stop(); }

void ServerProcess::WaitUntilListening(std::uint16_t port) {
  const auto deadline = Clock::now() + kPatience;
  while (!CanConnect(port)) {
    std::string failure;
    if (Reap()) {
      failure = "the server exited with " + Ending() + " before it listened on port " +
                std::to_string(port);
    } else if (Clock::now() > deadline) {
      failure = "the server did not listen on port " + std::to_string(port) + " in time";
    }
    if (!failure.empty()) {
      // No destructor runs for an object whose constructor throws, so the child and the joinable
      // thread are dealt with here. Once Stop has joined the reader, last_line_ is final; Stop
      // locks mutex_ itself, so the lock comes after it.
      Stop();
      std::lock_guard lock(mutex_);
      if (!last_line_.empty()) failure += "; its last line: " + last_line_;
      throw std::runtime_error(failure);
    }
    std::this_thread::sleep_for(20ms);
  }
}

bool ServerProcess::Reap() {
  int status = 0;
  {
    std::lock_guard lock(mutex_);
    if (wait_status_) return true;
    // Collected under the lock, so that two threads cannot both wait for the child: the second
    // waitpid would fail and make an exited server look like a running one.
    if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
    wait_status_ = status;
  }
  const bool crashed = WIFSIGNALED(status) || WEXITSTATUS(status) == kSanitizerExitCode;
  // Called without the lock, so the observer may query this object, and not repeated, since later
  // calls return at the stored status above.
  if (crashed && on_crash_) {
    on_crash_("the server crashed or a sanitizer stopped it (exit status " +
              std::to_string(ExitStatus(status)) + "); its report is on standard error");
  }
  return true;
}

void ServerProcess::Stop() {
  // A crash that came first is still reported by this Reap; the SIGKILL below bypasses it, so the
  // harness's own kill is not told to on_crash_.
  if (!Reap()) {
    std::lock_guard lock(mutex_);
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    wait_status_ = status;
  }
  {
    std::lock_guard lock(mutex_);
    // A held reader would never reach the end of the output, and the join below would block
    // forever.
    output_held_ = false;
    read_rate_ = 0;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

bool ServerProcess::Running() { return !Reap(); }

// One deadline covers two stages: polling for the exit, then waiting for the reader to reach the
// end of the pipe. If the output is held before its end, the result is nullopt although the
// process has gone.
std::optional<int> ServerProcess::WaitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (!Reap()) {
    if (Clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(10ms);
  }
  std::unique_lock lock(mutex_);
  if (!changed_.wait_until(lock, deadline, [&] { return output_ended_; })) return std::nullopt;
  return ExitStatus(*wait_status_);
}

std::string ServerProcess::Ending() {
  if (Running()) return {};
  std::lock_guard lock(mutex_);
  const int status = *wait_status_;
  if (WIFSIGNALED(status)) {
    return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
  }
  return "exit status " + std::to_string(WEXITSTATUS(status));
}

void ServerProcess::HoldOutput(bool held) {
  {
    std::lock_guard lock(mutex_);
    output_held_ = held;
  }
  changed_.notify_all();
}

void ServerProcess::LimitReadRate(std::size_t bytes_per_second) {
  std::lock_guard lock(mutex_);
  read_rate_ = bytes_per_second;
}

void ServerProcess::Read(int fd) {
  std::string pending;
  char chunk[8192];
  for (;;) {
    std::size_t rate;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !output_held_; });
      rate = read_rate_;
    }
    // A slowed reader takes a tenth of a second's worth at a time.
    const std::size_t most =
        rate == 0 ? sizeof(chunk) : std::clamp<std::size_t>(rate / 10, 1, sizeof(chunk));
    // Blocks without the lock, so queries and waits go on while the server is silent.
    const ssize_t count = read(fd, chunk, most);
    if (count <= 0) break;
    pending.append(chunk, static_cast<std::size_t>(count));
    {
      std::lock_guard lock(mutex_);
      bytes_read_ += static_cast<std::uint64_t>(count);
      std::size_t start = 0, end;
      while ((end = pending.find('\n', start)) != std::string::npos) {
        OnLine(std::string_view(pending).substr(start, end - start));
        start = end + 1;
      }
      // An unfinished line waits for the next read: "ab\ncd" yields the line ab and leaves cd
      // pending.
      pending.erase(0, start);
    }
    changed_.notify_all();
    // The pause is the time the bytes just read are worth. At a rate of 50,000 a full read of
    // 5,000 bytes is followed by 100 ms; at 5 the tenth rounds down to 0, is raised to 1 byte, and
    // the pause is 200 ms.
    if (rate > 0) std::this_thread::sleep_for(std::chrono::microseconds(1'000'000 * count / rate));
  }
  close(fd);
  {
    std::lock_guard lock(mutex_);
    // A last line without a line feed still counts, and is recorded before output_ended_ lets the
    // waits give up.
    if (!pending.empty()) OnLine(pending);
    output_ended_ = true;
  }
  changed_.notify_all();
}

void ServerProcess::OnLine(std::string_view line) {
  ++lines_read_;
  last_line_ = line;
  if (keep_lines_) lines_.emplace_back(line);
  if (on_line_) on_line_(line);
  for (auto& [text, tally] : tallies_) {
    if (!line.starts_with(text)) continue;
    ++tally.lines;
    std::uint64_t number = 0;
    // With the text "Suppressed ", the line "Suppressed 12 lines" adds 12; a line with no digit
    // right after the text adds 0 but is still counted.
    for (char c : line.substr(text.size())) {
      if (c < '0' || c > '9') break;
      number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    tally.number_sum += number;
    if (tally.first.size() < kExamples) tally.first.emplace_back(line);
  }
}

std::vector<std::string> ServerProcess::Lines() const {
  if (!keep_lines_) throw std::logic_error("the server's lines are not kept");
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<std::string> ServerProcess::LinesStartingWith(std::string_view prefix) const {
  std::vector<std::string> matching;
  for (const std::string& line : Lines()) {
    if (line.starts_with(prefix)) matching.push_back(line);
  }
  return matching;
}

bool ServerProcess::WaitForLine(std::string_view line, std::chrono::milliseconds timeout) const {
  return WaitForMatch([&](const std::string& candidate) { return candidate == line; }, timeout)
      .has_value();
}

std::optional<std::string> ServerProcess::WaitForLineStartingWith(
    std::string_view prefix, std::chrono::milliseconds timeout) const {
  return WaitForMatch([&](const std::string& line) { return line.starts_with(prefix); }, timeout);
}

std::optional<std::string> ServerProcess::WaitForMatch(
    const std::function<bool(const std::string&)>& matches,
    std::chrono::milliseconds timeout) const {
  if (!keep_lines_) throw std::logic_error("the server's lines are not kept");
  std::unique_lock lock(mutex_);
  std::optional<std::string> found;
  // A line that came before the call satisfies the wait at once, and the earliest match wins. The
  // lines are searched before output_ended_ is considered, so one that arrived with the end is
  // still found.
  changed_.wait_for(lock, timeout, [&] {
    auto line = std::find_if(lines_.begin(), lines_.end(), matches);
    if (line != lines_.end()) found = *line;
    return found || output_ended_;
  });
  return found;
}

std::uint64_t ServerProcess::LinesRead() const {
  std::lock_guard lock(mutex_);
  return lines_read_;
}

std::uint64_t ServerProcess::BytesRead() const {
  std::lock_guard lock(mutex_);
  return bytes_read_;
}

LineTally ServerProcess::Tally(std::string_view text) const {
  std::lock_guard lock(mutex_);
  auto it = tallies_.find(text);
  if (it == tallies_.end()) throw std::logic_error("not a tallied text");
  return it->second;
}

std::uint64_t ServerProcess::WaitForTally(std::string_view text, std::uint64_t count,
                                          std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  auto it = tallies_.find(text);
  if (it == tallies_.end()) throw std::logic_error("not a tallied text");
  changed_.wait_for(lock, timeout, [&] { return it->second.lines >= count; });
  return it->second.lines;
}

}  // namespace keldane::harness
