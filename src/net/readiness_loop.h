#pragma once

#include <sys/epoll.h>

#include <asio/io_context.hpp>
#include <asio/posix/basic_stream_descriptor.hpp>
#include <cstdint>
#include <span>
#include <unordered_set>

namespace keldane {

// A worker's own epoll set for the sockets of its connections. A socket
// joins it once, edge-triggered, for reading and writing, so that waiting
// for its next bytes costs no system call: asio's reactor makes one for
// every wait (an epoll_ctl, or a receive that finds the socket empty). The
// set itself is one descriptor in asio's reactor, waited on while any
// watcher waits, and each time it is ready one epoll_wait tells every
// socket's news at once.
//
// One per io_context (Of), used only from the thread that runs it.
class ReadinessLoop {
 public:
  // A socket in the set, told what its socket became: EPOLLIN, EPOLLOUT,
  // EPOLLRDHUP, EPOLLHUP or EPOLLERR. It may end itself while it is told.
  class Watcher {
   public:
    virtual void Ready(std::uint32_t events) = 0;
    // The io_context is going away: drop every wait, calling none.
    virtual void Abandon() = 0;

   protected:
    ~Watcher() = default;
  };

  // The loop of the io_context `context`, made on first use.
  static ReadinessLoop& Of(asio::io_context& context);

  explicit ReadinessLoop(asio::io_context& context);
  ~ReadinessLoop();
  ReadinessLoop(const ReadinessLoop&) = delete;
  ReadinessLoop& operator=(const ReadinessLoop&) = delete;

  asio::io_context::executor_type Executor() { return waiter_.get_executor(); }

  // Adds `fd` for `watcher`; false when epoll refuses it.
  bool Watch(int fd, Watcher& watcher);
  // Takes `fd` out, before it is closed; `watcher` is told nothing more,
  // not even of news already read.
  void Forget(int fd, Watcher& watcher);

  // A watcher has begun, or ended, a wait: while any waits, the loop waits
  // for the set, and so keeps its io_context running.
  void WaitBegins();
  void WaitEnds();

  // The io_context is shutting down: every watcher abandons its waits.
  void Shutdown();

 private:
  void Arm();
  // Tells every watcher its news, then waits on for the set if anyone waits.
  void Dispatch();

  int epoll_;
  asio::posix::basic_stream_descriptor<asio::io_context::executor_type> waiter_;
  std::unordered_set<Watcher*> watchers_;
  std::span<epoll_event> batch_;  // the news being told, during Dispatch
  int waiting_ = 0;
  bool armed_ = false;
  bool dispatching_ = false;
};

}  // namespace keldane
