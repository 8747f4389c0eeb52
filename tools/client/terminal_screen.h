#pragma once

#include <optional>

#include "frame.h"
#include "terminal_guard.h"

namespace keldane::client {

// The terminal while the live map owns it: keys arrive one by one without
// echo (Ctrl-C still interrupts; Ctrl-Z and Ctrl-S are off), the map shows
// on the alternate screen with the cursor hidden, and a resize interrupts
// the program's wait so it can redraw. Everything is put back when the
// screen goes or a signal ends the program. One at a time; main thread only.
class TerminalScreen {
 public:
  // Takes over the terminal on `input_fd` and `output_fd`; colours only when
  // `colour`.
  TerminalScreen(int input_fd, int output_fd, bool colour);
  ~TerminalScreen();
  TerminalScreen(const TerminalScreen&) = delete;
  TerminalScreen& operator=(const TerminalScreen&) = delete;

  // The terminal's size now, in columns and rows.
  std::pair<int, int> Size() const;

  // Shows the frame, rewriting only the rows that changed since the last one.
  void Show(const Frame& frame);

 private:
  int output_fd_;
  bool colour_;
  TerminalGuard guard_;
  struct sigaction previous_resize_action_ {};
  std::optional<Frame> shown_;
};

}  // namespace keldane::client
