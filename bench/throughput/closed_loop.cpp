#include "closed_loop.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

#include "loopback.h"
#include "on_threads.h"
#include "process_stats.h"
#include "source_address.h"
#include "test_client.h"

namespace keldane::bench {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kLoginsInFlight = 100;  // per loop
constexpr auto kPatience = 60s;               // for any one answer

[[noreturn]] void Fail(const std::string& what) { throw std::runtime_error(what); }

}  // namespace

// One epoll loop and its sessions: client number index, index + loops, and
// so on, of the whole set. Run by one thread.
class ClosedLoop::Loop {
 public:
  Loop(std::uint16_t port, std::size_t index, std::size_t loops, std::size_t sessions, bool poll)
      : port_(port),
        index_(index),
        loops_(loops),
        sessions_(sessions),
        wait_ms_(poll ? 0 : 10),
        login_(harness::LoginFrame()),
        request_(harness::SnapshotRequestFrame()),
        epoll_(epoll_create1(EPOLL_CLOEXEC)) {
    if (epoll_ < 0) Fail("epoll_create1 failed");
    clients_.reserve(sessions_);
  }
  ~Loop() {
    for (const Client& client : clients_) close(client.fd);
    close(epoll_);
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  std::size_t LoggedIn() const { return logged_in_.load(std::memory_order_relaxed); }
  std::uint64_t Answered() const { return answered_.load(std::memory_order_relaxed); }
  Polls PollsMade() const {
    return {polls_.load(std::memory_order_relaxed), empty_polls_.load(std::memory_order_relaxed)};
  }

  // Serves the sessions until `stop` is set.
  void Run(const std::atomic<bool>& stop) {
    epoll_event events[256];
    char chunk[65536];
    Clock::time_point next_check = Clock::now() + 1s;
    while (!stop.load(std::memory_order_relaxed)) {
      while (clients_.size() < sessions_ && logins_unanswered_ < kLoginsInFlight) Open();
      const int ready = epoll_wait(epoll_, events, 256, wait_ms_);
      polls_.fetch_add(1, std::memory_order_relaxed);
      if (ready <= 0) empty_polls_.fetch_add(1, std::memory_order_relaxed);
      for (int i = 0; i < ready; ++i) Receive(clients_[events[i].data.u64], chunk, sizeof chunk);
      if (const Clock::time_point now = Clock::now(); now >= next_check) {
        for (const Client& client : clients_) {
          if (now - client.sent > kPatience) Fail("an answer took longer than a minute");
        }
        next_check = now + 1s;
      }
    }
  }

 private:
  struct Client {
    int fd = -1;
    bool logged_in = false;
    Clock::time_point sent;  // of the request (or login) outstanding
  };

  // Connects the next session and sends its login.
  void Open() {
    const std::size_t global = clients_.size() * loops_ + index_;
    const int fd = harness::ConnectLoopback(port_, SourceHostOf(global), 10s);
    if (fd < 0) Fail("connecting client " + std::to_string(global) + " failed");
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    epoll_event event{.events = EPOLLIN, .data = {.u64 = clients_.size()}};
    epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event);
    Client& client = clients_.emplace_back();
    client.fd = fd;
    ++logins_unanswered_;
    Send(client, login_);
  }

  void Send(Client& client, const std::string& frame) {
    client.sent = Clock::now();
    if (send(client.fd, frame.data(), frame.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(frame.size())) {
      Fail("a request could not be sent");
    }
  }

  // Takes what `client` has been sent (one read: an answer is far smaller
  // than `chunk`, and the loop is level-triggered) and follows each answer
  // in it with the next request.
  void Receive(Client& client, char* chunk, std::size_t size) {
    const ssize_t count = recv(client.fd, chunk, size, MSG_DONTWAIT);
    if (count == 0) Fail("the server closed a connection");
    if (count < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
      Fail("a read failed");
    }
    for (auto answers = std::count(chunk, chunk + count, '\n'); answers > 0; --answers) {
      if (client.logged_in) {
        answered_.fetch_add(1, std::memory_order_relaxed);
      } else {
        client.logged_in = true;
        --logins_unanswered_;
        logged_in_.fetch_add(1, std::memory_order_relaxed);
      }
      Send(client, request_);
    }
  }

  const std::uint16_t port_;
  const std::size_t index_;
  const std::size_t loops_;
  const std::size_t sessions_;  // of this loop
  const int wait_ms_;           // that an epoll_wait may sleep
  const std::string login_;
  const std::string request_;
  const int epoll_;
  std::vector<Client> clients_;
  std::size_t logins_unanswered_ = 0;
  std::atomic<std::size_t> logged_in_{0};
  std::atomic<std::uint64_t> answered_{0};
  std::atomic<std::uint64_t> polls_{0};
  std::atomic<std::uint64_t> empty_polls_{0};
};

ClosedLoop::ClosedLoop(std::uint16_t port, std::size_t sessions, std::size_t loops, bool poll) {
  loops = std::max<std::size_t>(1, loops);
  for (std::size_t i = 0; i < loops; ++i) {
    // Client c is in loop c % loops: this loop's share of the sessions.
    loops_.push_back(
        std::make_unique<Loop>(port, i, loops, (sessions + loops - 1 - i) / loops, poll));
  }
  runner_ = std::thread([this] {
    try {
      OnThreads(loops_.size(), [this](std::size_t i) {
        try {
          loops_[i]->Run(stop_);
        } catch (...) {
          failed_ = true;
          stop_ = true;  // the other loops end too
          throw;
        }
      });
    } catch (...) {
      failure_ = std::current_exception();
    }
  });
}

ClosedLoop::~ClosedLoop() {
  stop_ = true;
  if (runner_.joinable()) runner_.join();
}

std::size_t ClosedLoop::LoggedIn() const {
  std::size_t total = 0;
  for (const auto& loop : loops_) total += loop->LoggedIn();
  return total;
}

ClosedLoop::Polls ClosedLoop::PollsMade() const {
  Polls total;
  for (const auto& loop : loops_) {
    const Polls polls = loop->PollsMade();
    total.made += polls.made;
    total.empty += polls.empty;
  }
  return total;
}

std::uint64_t ClosedLoop::Answered() const {
  std::uint64_t total = 0;
  for (const auto& loop : loops_) total += loop->Answered();
  return total;
}

void ClosedLoop::Stop() {
  stop_ = true;
  if (runner_.joinable()) runner_.join();
  loops_.clear();
  if (failure_) std::rethrow_exception(failure_);
}

}  // namespace keldane::bench
