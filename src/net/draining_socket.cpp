/*
 * Reads from the socket with recvmsg, so that the kernel's count of what is left can travel beside
 * the data, and turns the outcome into a status for the reactor. The constructor switches that
 * count on, and LeftInSocket picks it out of the control messages of each read that brought data.
 */
#include "net/draining_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <asio/error.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

namespace keldane {
namespace {

// What the kernel says a read left in the socket, or nothing when it did not
// say.
std::optional<int> LeftInSocket(msghdr& message) {
  for (cmsghdr* control = CMSG_FIRSTHDR(&message); control != nullptr;
       control = CMSG_NXTHDR(&message, control)) {
    if (control->cmsg_level == SOL_TCP && control->cmsg_type == TCP_CM_INQ) {
      int left = 0;
      std::memcpy(&left, CMSG_DATA(control), sizeof left);
      return left;
    }
  }
  return std::nullopt;
}

}  // namespace

DrainingSocket::DrainingSocket(Base socket)
    : Base(std::move(socket)),
      reactor_(&asio::use_service<asio::detail::reactor>(
          static_cast<asio::execution_context&>(get_executor().context()))) {
  asio::error_code ignored;
  non_blocking(true, ignored);
  // The result goes unchecked: without TCP_INQ no count arrives, and reads simply report done.
  const int on = 1;
  ::setsockopt(native_handle(), SOL_TCP, TCP_INQ, &on, sizeof on);
}

DrainingSocket::Status DrainingSocket::ReceiveOnce(int descriptor, asio::mutable_buffer buffer,
                                                   asio::error_code& ec, std::size_t& count) {
  iovec bytes{.iov_base = buffer.data(), .iov_len = buffer.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
  for (;;) {
    // Built afresh for each try, because recvmsg overwrites the header's control length and flags.
    msghdr message{};
    message.msg_iov = &bytes;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = ::recvmsg(descriptor, &message, 0);
    if (received > 0) {
      count = static_cast<std::size_t>(received);
      // A missing count is nullopt, which never equals 0, so it gives done. With 100 bytes waiting
      // and a 64-byte buffer, 36 are left: done. With a 100-byte buffer, 0 are left:
      // done_and_exhausted.
      return LeftInSocket(message) == 0 ? Status::done_and_exhausted : Status::done;
    }
    if (received == 0) {
      ec = asio::error::eof;
      return Status::done_and_exhausted;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::not_done;
    ec = asio::error_code(errno, asio::error::get_system_category());
    return Status::done;
  }
}

}  // namespace keldane
