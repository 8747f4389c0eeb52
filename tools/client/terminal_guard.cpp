// Restoring the terminal on every way out, signals included.
#include "terminal_guard.h"

#include <signal.h>
#include <unistd.h>

#include <array>

namespace keldane::client {
namespace {

constexpr std::array kFatalSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the signal handler restores. Set before the handlers are installed and
// cleared after they are removed, so the handler only reads it.
struct Restoration {
  int settings_fd = -1;
  int output_fd = -1;
  const termios* settings = nullptr;
  const std::string* restore = nullptr;
};
Restoration g_restoration;
std::array<struct sigaction, kFatalSignals.size()> g_previous_actions;

// Async-signal-safe: write and tcsetattr only.
void Restore() {
  const std::string& text = *g_restoration.restore;
  (void)!write(g_restoration.output_fd, text.data(), text.size());
  if (g_restoration.settings != nullptr) {
    tcsetattr(g_restoration.settings_fd, TCSANOW, g_restoration.settings);
  }
}

extern "C" void RestoreAndDie(int signal_number) {
  Restore();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);  // delivered, with its default action, once this handler returns
}

}  // namespace

TerminalGuard::TerminalGuard(int settings_fd, int output_fd, std::string restore)
    : restore_(std::move(restore)) {
  termios settings{};
  if (tcgetattr(settings_fd, &settings) == 0) saved_ = settings;
  g_restoration = {settings_fd, output_fd, saved_ ? &*saved_ : nullptr, &restore_};
  struct sigaction action {};
  action.sa_handler = RestoreAndDie;
  sigfillset(&action.sa_mask);  // no second signal in the middle of restoring
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &action, &g_previous_actions[i]);
  }
}

TerminalGuard::~TerminalGuard() {
  // A signal that comes while restoring waits, then finds the old handler.
  sigset_t fatal, previous_mask;
  sigemptyset(&fatal);
  for (int signal_number : kFatalSignals) sigaddset(&fatal, signal_number);
  sigprocmask(SIG_BLOCK, &fatal, &previous_mask);
  Restore();
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    sigaction(kFatalSignals[i], &g_previous_actions[i], nullptr);
  }
  g_restoration = {};
  sigprocmask(SIG_SETMASK, &previous_mask, nullptr);
}

}  // namespace keldane::client
