// Where keldane-client gets the access token from.
#include "access_token.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>

#include "terminal_guard.h"

namespace keldane::client {

std::optional<std::string> TokenFromEnvironment(const std::string& variable) {
  const char* value = std::getenv(variable.c_str());
  if (value == nullptr || *value == '\0') return std::nullopt;
  // Copied, since getenv's pointer may not survive a later change to the environment.
  return std::string(value);
}

std::optional<std::string> PromptForToken(const std::string& user) {
  const int tty = open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  const std::string prompt = "Access token for " + user + ": ";
  (void)!write(tty, prompt.data(), prompt.size());
  std::string token;
  {
    // Puts echo back and ends the prompt's line, also after Ctrl-C.
    TerminalGuard guard(tty, tty, "\n");
    if (const std::optional<termios>& saved = guard.Saved()) {
      // Echo is cleared in a copy, so the guard's saved settings stay as they were.
      termios hidden = *saved;
      hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      // TCSAFLUSH also discards input typed but not yet read, so earlier keystrokes do not end up
      // in the token.
      tcsetattr(tty, TCSAFLUSH, &hidden);
    }
    char c = 0;
    while (read(tty, &c, 1) == 1 && c != '\n') token += c;
  }
  // Closed only after the guard's scope, since the guard works on this descriptor.
  close(tty);
  return token;
}

}  // namespace keldane::client
