#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>

namespace keldane {

// A session's one-shot stop signal. The handler raises it at teardown; the
// tick loop tests it at every pass and waits between ticks through it, so
// raising it also cuts a pending wait short. Used only from the session's
// executor.
class StopSignal {
 public:
  explicit StopSignal(asio::any_io_executor executor) : wait_timer_(std::move(executor)) {}

  bool Raised() const { return raised_; }

  void Raise() {
    raised_ = true;
    wait_timer_.cancel();
  }

  // Waits for `delay`, or until the signal is raised, whichever comes first.
  asio::awaitable<void> WaitFor(std::chrono::milliseconds delay) {
    wait_timer_.expires_after(delay);
    co_await wait_timer_.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
  }

 private:
  bool raised_ = false;
  asio::steady_timer wait_timer_;
};

}  // namespace keldane
