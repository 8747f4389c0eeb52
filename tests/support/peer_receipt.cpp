#include "support/peer_receipt.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

namespace keldane::testing {

namespace {

// A netlink socket for one question, closed when it goes.
class DiagnosticsSocket {
 public:
  DiagnosticsSocket() : fd_(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~DiagnosticsSocket() {
    if (fd_ >= 0) close(fd_);
  }
  DiagnosticsSocket(const DiagnosticsSocket&) = delete;
  DiagnosticsSocket& operator=(const DiagnosticsSocket&) = delete;
  int Fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<PeerReceipt> ReadPeerReceipt(int fd) {
  sockaddr_in near{};
  sockaddr_in far{};
  socklen_t length = sizeof(near);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&near), &length) != 0) return std::nullopt;
  length = sizeof(far);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&far), &length) != 0) return std::nullopt;
  if (near.sin_family != AF_INET || far.sin_family != AF_INET) return std::nullopt;

  // The far socket, looked up by its own address and port and its peer's.
  struct Request {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_ext = 1 << (INET_DIAG_INFO - 1);
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = far.sin_port;
  request.body.id.idiag_dport = near.sin_port;
  request.body.id.idiag_src[0] = far.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = near.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  DiagnosticsSocket diagnostics;
  if (diagnostics.Fd() < 0) return std::nullopt;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(diagnostics.Fd(), &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel),
             sizeof(kernel)) != static_cast<ssize_t>(sizeof(request))) {
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<char, 8192> answer;
  const ssize_t size = recv(diagnostics.Fd(), answer.data(), answer.size(), 0);
  if (size <= 0) return std::nullopt;

  const auto* message = reinterpret_cast<const nlmsghdr*>(answer.data());
  if (!NLMSG_OK(message, static_cast<unsigned>(size)) ||
      message->nlmsg_type != SOCK_DIAG_BY_FAMILY) {
    return std::nullopt;
  }
  const auto* socket_info = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
  PeerReceipt receipt;
  receipt.unread = socket_info->idiag_rqueue;
  int left = static_cast<int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(*socket_info)));
  for (auto* attribute = reinterpret_cast<const rtattr*>(socket_info + 1); RTA_OK(attribute, left);
       attribute = RTA_NEXT(attribute, left)) {
    if (attribute->rta_type != INET_DIAG_INFO) continue;
    tcp_info info{};
    std::memcpy(&info, RTA_DATA(attribute),
                std::min<std::size_t>(RTA_PAYLOAD(attribute), sizeof(info)));
    receipt.received = info.tcpi_bytes_received;
    return receipt;
  }
  return std::nullopt;
}

bool WaitUntilPeerHasRead(int fd, std::uint64_t bytes, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const std::optional<PeerReceipt> receipt = ReadPeerReceipt(fd);
    if (receipt && receipt->received >= bytes && receipt->unread == 0) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace keldane::testing
