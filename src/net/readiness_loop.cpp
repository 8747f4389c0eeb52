#include "net/readiness_loop.h"

#include <unistd.h>

#include <array>
#include <asio/execution_context.hpp>
#include <stdexcept>

namespace keldane {
namespace {

// Most news one epoll_wait takes; more waits for the next turn.
constexpr int kBatch = 256;

// The worker's ReadinessLoop, as a service of its io_context.
class ReadinessLoopService : public asio::execution_context::service {
 public:
  using key_type = ReadinessLoopService;
  inline static asio::execution_context::id id;

  explicit ReadinessLoopService(asio::execution_context& context)
      : service(context), loop(static_cast<asio::io_context&>(context)) {}

  ReadinessLoop loop;

 private:
  void shutdown() override { loop.Shutdown(); }
};

int NewEpoll() {
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) throw std::runtime_error("cannot make an epoll set for a worker");
  return epoll;
}

}  // namespace

ReadinessLoop& ReadinessLoop::Of(asio::io_context& context) {
  return asio::use_service<ReadinessLoopService>(context).loop;
}

// The waiter holds a duplicate, so that the set outlives its closing.
ReadinessLoop::ReadinessLoop(asio::io_context& context)
    : epoll_(NewEpoll()), waiter_(context.get_executor(), ::dup(epoll_)) {}

ReadinessLoop::~ReadinessLoop() { ::close(epoll_); }

bool ReadinessLoop::Watch(int fd, Watcher& watcher) {
  epoll_event event{.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP | EPOLLET, .data = {.ptr = &watcher}};
  if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watchers_.insert(&watcher);
  return true;
}

void ReadinessLoop::Forget(int fd, Watcher& watcher) {
  epoll_ctl(epoll_, EPOLL_CTL_DEL, fd, nullptr);
  watchers_.erase(&watcher);
  for (epoll_event& news : batch_) {
    if (news.data.ptr == &watcher) news.data.ptr = nullptr;
  }
}

void ReadinessLoop::WaitBegins() {
  ++waiting_;
  if (!armed_ && !dispatching_) Arm();
}

void ReadinessLoop::WaitEnds() {
  --waiting_;
  asio::error_code ignored;
  if (waiting_ == 0 && armed_ && !dispatching_) waiter_.cancel(ignored);
}

void ReadinessLoop::Shutdown() {
  asio::error_code ignored;
  waiter_.close(ignored);
  // Abandoning a wait may end other watchers, which then leave the set.
  while (!watchers_.empty()) {
    Watcher* watcher = *watchers_.begin();
    watchers_.erase(watchers_.begin());
    watcher->Abandon();
  }
}

void ReadinessLoop::Arm() {
  if (!waiter_.is_open()) return;
  armed_ = true;
  waiter_.async_wait(asio::posix::descriptor_base::wait_read, [this](const asio::error_code& ec) {
    armed_ = false;
    if (ec == asio::error::operation_aborted) {
      if (waiting_ > 0) Arm();  // a wait began after the last one ended
      return;
    }
    if (!ec) Dispatch();
    if (waiting_ > 0) Arm();
  });
}

void ReadinessLoop::Dispatch() {
  std::array<epoll_event, kBatch> news;
  const int count = epoll_wait(epoll_, news.data(), kBatch, 0);
  if (count <= 0) return;
  dispatching_ = true;
  batch_ = std::span<epoll_event>(news.data(), static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < batch_.size(); ++i) {
    if (auto* watcher = static_cast<Watcher*>(batch_[i].data.ptr)) {
      batch_[i].data.ptr = nullptr;
      watcher->Ready(batch_[i].events);
    }
  }
  batch_ = {};
  dispatching_ = false;
}

}  // namespace keldane
