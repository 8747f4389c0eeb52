#pragma once

#include <signal.h>
#include <termios.h>

#include <optional>
#include <string>

namespace keldane::client {

// Keeps a terminal usable whatever ends the program. It writes `restore` to
// `output_fd` (say, the sequences that leave a full-screen view) and puts the
// settings of `settings_fd` back as they were when the guard was made: when
// the guard goes, and when SIGINT, SIGTERM, SIGHUP or SIGQUIT ends the process
// while it lives; the signal's default action then runs, so the exit status
// still shows the signal. One guard at a time per process; main thread only.
class TerminalGuard {
 public:
  TerminalGuard(int settings_fd, int output_fd, std::string restore);
  ~TerminalGuard();
  TerminalGuard(const TerminalGuard&) = delete;
  TerminalGuard& operator=(const TerminalGuard&) = delete;

  // The settings that will be put back; nullopt when `settings_fd` is not a
  // terminal.
  const std::optional<termios>& Saved() const { return saved_; }

 private:
  std::optional<termios> saved_;
  std::string restore_;
};

}  // namespace keldane::client
