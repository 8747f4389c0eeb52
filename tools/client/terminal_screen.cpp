// The live map's hold on the terminal.
#include "terminal_screen.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "screen_paint.h"

namespace keldane::client {
namespace {

// Alternate screen on, cursor hidden, screen cleared; and the way back.
constexpr std::string_view kEnter = "\x1b[?1049h\x1b[?25l\x1b[2J";
constexpr const char* kLeave = "\x1b[0m\x1b[?25h\x1b[?1049l";

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;  // the terminal is gone; nothing to show it on
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Does nothing; being there makes SIGWINCH cut the program's poll short.
extern "C" void NoticeResize(int) {}

}  // namespace

TerminalScreen::TerminalScreen(int input_fd, int output_fd, bool colour)
    : output_fd_(output_fd), colour_(colour), guard_(input_fd, output_fd, kLeave) {
  if (const std::optional<termios>& saved = guard_.Saved()) {
    termios keys = *saved;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
    keys.c_cc[VSUSP] = _POSIX_VDISABLE;
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    tcsetattr(input_fd, TCSANOW, &keys);
  }
  struct sigaction resize {};
  resize.sa_handler = NoticeResize;  // no SA_RESTART: the poll returns EINTR
  sigaction(SIGWINCH, &resize, &previous_resize_action_);
  WriteAll(output_fd_, kEnter);
}

TerminalScreen::~TerminalScreen() { sigaction(SIGWINCH, &previous_resize_action_, nullptr); }

std::pair<int, int> TerminalScreen::Size() const {
  winsize size{};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) {
    return {80, 24};
  }
  return {size.ws_col, size.ws_row};
}

void TerminalScreen::Show(const Frame& frame) {
  WriteAll(output_fd_, RepaintSequence(shown_ ? &*shown_ : nullptr, frame, colour_));
  shown_ = frame;
}

}  // namespace keldane::client
