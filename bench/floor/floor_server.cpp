// The floor: a bare epoll server that answers each line it reads with one
// ready frame of a snapshot's size, and does nothing else. What it costs per
// request is the least any server doing the same I/O can cost, and so the
// yardstick for the real server's request cost (keldane-request-cost).
//
// One thread by default; THREADS (from the environment) runs that many, and
// 0 one per CPU it may run on (its affinity), for the throughput a host's
// cores give. Each thread has its own listener on 127.0.0.1 at PORT (with
// SO_REUSEPORT, so the kernel spreads new connections over them) and its own
// epoll loop, level-triggered, which reads what each of its connections
// sends, counts the line feeds, and for each writes the frame: FRAME_BYTES
// bytes (1,477 by default, the level's snapshot frame), ending in a line
// feed. Runs until it is killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

constexpr std::size_t kDefaultFrameBytes = 1477;

// A connection's bytes still to send when its socket buffer was full.
using Pending = std::unordered_map<int, std::string>;

[[noreturn]] void Fail(const char* what) {
  std::perror(what);
  std::exit(1);
}

int Listen(std::uint16_t port) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) Fail("socket");
  const int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  setsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("bind");
  }
  if (listen(listener, SOMAXCONN) != 0) Fail("listen");
  return listener;
}

void Close(int epoll, int fd, Pending& pending) {
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, nullptr);
  pending.erase(fd);
  close(fd);
}

// Sends `bytes`, keeping what the socket does not take for later. False when
// the connection has failed.
bool Send(int epoll, int fd, std::string_view bytes, Pending& pending) {
  auto queued = pending.find(fd);
  if (queued != pending.end()) {
    queued->second.append(bytes);
    return true;
  }
  while (!bytes.empty()) {
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pending.emplace(fd, std::string(bytes));
      epoll_event event{.events = EPOLLIN | EPOLLOUT, .data = {.fd = fd}};
      epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
      return true;
    } else {
      return false;
    }
  }
  return true;
}

// Sends what waited for room; false when the connection has failed.
bool Flush(int epoll, int fd, Pending& pending) {
  auto queued = pending.find(fd);
  if (queued == pending.end()) return true;
  std::string rest = std::move(queued->second);
  pending.erase(queued);
  epoll_event event{.events = EPOLLIN, .data = {.fd = fd}};
  epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &event);
  return Send(epoll, fd, rest, pending);
}

// The threads THREADS asks for: 1 when unset, one per CPU of the affinity
// mask for 0.
std::size_t ThreadCount() {
  const char* text = std::getenv("THREADS");
  if (text == nullptr) return 1;
  const long count = std::strtol(text, nullptr, 10);
  if (count > 0) return static_cast<std::size_t>(count);
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) != 0) Fail("sched_getaffinity");
  return static_cast<std::size_t>(std::max(1, CPU_COUNT(&mask)));
}

// One thread's loop: answers the connections `listener` accepts, for ever.
[[noreturn]] void Serve(int listener, const std::string& frame) {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) Fail("epoll_create1");
  epoll_event listening{.events = EPOLLIN, .data = {.fd = listener}};
  epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &listening);

  Pending pending;
  epoll_event events[256];
  char chunk[16384];
  for (;;) {
    const int ready = epoll_wait(epoll, events, 256, -1);
    if (ready < 0 && errno != EINTR) Fail("epoll_wait");
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (;;) {
          const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (client < 0) break;
          epoll_event event{.events = EPOLLIN, .data = {.fd = client}};
          epoll_ctl(epoll, EPOLL_CTL_ADD, client, &event);
        }
        continue;
      }
      if ((events[i].events & EPOLLOUT) != 0 && !Flush(epoll, fd, pending)) {
        Close(epoll, fd, pending);
        continue;
      }
      if ((events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0) continue;
      const ssize_t count = recv(fd, chunk, sizeof chunk, 0);
      if (count == 0 || (count < 0 && errno != EAGAIN && errno != EINTR)) {
        Close(epoll, fd, pending);
        continue;
      }
      const auto lines = std::count(chunk, chunk + std::max<ssize_t>(count, 0), '\n');
      for (std::ptrdiff_t line = 0; line < lines; ++line) {
        if (!Send(epoll, fd, frame, pending)) {
          Close(epoll, fd, pending);
          break;
        }
      }
    }
  }
}

}  // namespace

int main() {
  const char* port_text = std::getenv("PORT");
  if (port_text == nullptr) {
    std::fprintf(stderr, "keldane-floor: set PORT\n");
    return 2;
  }
  const char* frame_text = std::getenv("FRAME_BYTES");
  const std::size_t frame_bytes = std::max<std::size_t>(
      1, frame_text ? std::strtoul(frame_text, nullptr, 10) : kDefaultFrameBytes);
  std::string frame(frame_bytes - 1, 'x');
  frame.push_back('\n');

  const auto port = static_cast<std::uint16_t>(std::atoi(port_text));
  // Every listener is bound before any thread serves, so that a client that
  // can connect finds them all.
  std::vector<int> listeners;
  for (std::size_t i = ThreadCount(); i > 0; --i) listeners.push_back(Listen(port));
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < listeners.size(); ++i) {
    others.emplace_back([listener = listeners[i], &frame] { Serve(listener, frame); });
  }
  Serve(listeners.front(), frame);
}
