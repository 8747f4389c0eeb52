#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace keldane::bench {

// Sessions that each keep one snapshot request outstanding: a session sends
// its login at once on connecting and its first request as soon as the
// login's answer is in, and every answer from then on is followed at once
// by the next request. The logins go as fast as the server takes them: each
// loop keeps a set number of logins unanswered, and opens a new connection
// whenever one of them is answered.
//
// The sessions come from 127.0.0.1 and up (200 an address, see
// source_address.h) and are spread over loops, each an epoll loop on a
// thread of its own, so that the driver can use every CPU it has. They start
// when the object is made and close when it goes. Any line the server sends
// counts as an answer (the floor answers every line; ours answers a login
// and a snapshot request with one line each and sends nothing of its own on
// this level, whose trains never meet while no switch is asked for).
//
// A loop waits in epoll_wait for its sessions' answers, or with `poll`
// never sleeps: it asks epoll over and over, so that a server's send never
// finds a loop asleep. On loopback the sender's CPU wakes a receiver's
// sleeping thread (a client across a network costs the server no such
// wake-up), and a server whose answers find the loops asleep more often
// pays more of them. A polling loop's CPU is always full; the share of its
// polls that found nothing tells how busy it is.
//
// A loop fails (a connection refused or closed, an answer that does not
// come within a minute) by ending; Stop rethrows its failure. The counts may
// be read from any thread.
class ClosedLoop {
 public:
  ClosedLoop(std::uint16_t port, std::size_t sessions, std::size_t loops, bool poll);
  ~ClosedLoop();
  ClosedLoop(const ClosedLoop&) = delete;
  ClosedLoop& operator=(const ClosedLoop&) = delete;

  // Sessions whose login has been answered so far.
  std::size_t LoggedIn() const;
  // Snapshot requests answered so far (logins not counted).
  std::uint64_t Answered() const;
  // The loops' waits so far, and those that found nothing.
  struct Polls {
    std::uint64_t made = 0;
    std::uint64_t empty = 0;
  };
  Polls PollsMade() const;
  // Whether a loop has failed; Stop says why.
  bool Failed() const { return failed_.load(); }

  // Stops the loops and closes every connection; throws std::runtime_error
  // with a loop's failure, if one failed.
  void Stop();

 private:
  class Loop;

  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::exception_ptr failure_;
  std::thread runner_;
};

}  // namespace keldane::bench
