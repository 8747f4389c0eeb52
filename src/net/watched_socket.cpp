#include "net/watched_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>

namespace keldane {

// The loop knows a taken socket by its address, so only one not yet taken
// moves, and it has nothing to move but its loop.
WatchedSocket::WatchedSocket(WatchedSocket&& other) noexcept : loop_(other.loop_) {
  assert(!other.IsOpen());
}

WatchedSocket::~WatchedSocket() {
  if (!IsOpen()) return;
  loop_->Forget(fd_, *this);
  ::close(fd_);
  Abandon();
}

bool WatchedSocket::Take(TcpSocket& socket) {
  loop_ = &ReadinessLoop::Of(socket.get_executor().context());
  if (!socket.is_open()) return false;
  asio::error_code ec;
  socket.non_blocking(true, ec);
  const int fd = ec ? -1 : socket.release(ec);
  if (ec) {
    socket.close(ec);
    return false;
  }
  if (!loop_->Watch(fd, *this)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

template <class Call>
std::size_t WatchedSocket::Move(Call call, std::size_t asked, bool& ready, asio::error_code& ec) {
  if (!IsOpen()) {
    ec = asio::error::bad_descriptor;
    return 0;
  }
  ssize_t count = 0;
  do {
    count = call();
  } while (count < 0 && errno == EINTR);
  if (count == 0 && asked > 0) {
    ec = asio::error::eof;  // and ready still: another call says so again
    return 0;
  }
  if (count < 0) {
    ec = asio::error_code(errno, asio::error::get_system_category());
    if (ec == asio::error::try_again) ec = asio::error::would_block;
    if (ec == asio::error::would_block) ready = false;
    return 0;
  }
  const auto taken = static_cast<std::size_t>(count);
  if (taken < asked) ready = false;
  ec = {};
  return taken;
}

std::size_t WatchedSocket::Receive(asio::mutable_buffer buffer, asio::error_code& ec) {
  const std::size_t taken = Move([&] { return ::recv(fd_, buffer.data(), buffer.size(), 0); },
                                 buffer.size(), readable_, ec);
  // The peer's end, or a failure, is there behind whatever it sent last.
  if (input_ended_) readable_ = true;
  return taken;
}

std::size_t WatchedSocket::Send(asio::const_buffer bytes, asio::error_code& ec) {
  return Move([&] { return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }, bytes.size(),
              writable_, ec);
}

void WatchedSocket::Close() {
  if (!IsOpen()) return;
  loop_->Forget(fd_, *this);
  ::shutdown(fd_, SHUT_RDWR);
  ::close(fd_);
  fd_ = -1;
  for (std::unique_ptr<Wait>* slot : {&read_, &write_}) {
    if (!*slot) continue;
    loop_->WaitEnds();
    asio::post(loop_->Executor(),
               [wait = std::move(*slot)] { wait->Complete(asio::error::operation_aborted); });
  }
}

void WatchedSocket::Ready(std::uint32_t events) {
  // Either handler may end this socket, or wait again: both are taken out
  // before either is called, and nothing of this socket is touched after.
  const bool failed = (events & (EPOLLHUP | EPOLLERR)) != 0;
  if (failed || (events & EPOLLRDHUP) != 0) input_ended_ = true;
  std::unique_ptr<Wait> read;
  std::unique_ptr<Wait> write;
  if (input_ended_ || (events & EPOLLIN) != 0) {
    readable_ = true;
    read = std::move(read_);
  }
  if (failed || (events & EPOLLOUT) != 0) {
    writable_ = true;
    write = std::move(write_);
  }
  ReadinessLoop& loop = *loop_;
  if (write) {
    loop.WaitEnds();
    write->Complete({});
  }
  if (read) {
    loop.WaitEnds();
    read->Complete({});
  }
}

void WatchedSocket::Abandon() {
  std::unique_ptr<Wait> read = std::move(read_);
  std::unique_ptr<Wait> write = std::move(write_);
  if (read) loop_->WaitEnds();
  if (write) loop_->WaitEnds();
}

}  // namespace keldane
