#include "net/admission.h"

#include <array>
#include <asio/error.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/system_error.hpp>
#include <asio/use_awaitable.hpp>
#include <optional>
#include <string>

#include "metrics/counters.h"
#include "net/connection_log.h"
#include "net/participant.h"

namespace keldane {
namespace {

constexpr auto kAsTuple = asio::experimental::as_tuple(asio::use_awaitable);

}  // namespace

asio::awaitable<bool> Admission::Enter(std::shared_ptr<Participant> connection,
                                       std::chrono::seconds login_timeout) {
  deadline_ = std::make_unique<Timer>(connection->Executor(), login_timeout);
  deadline_->async_wait([weak = std::weak_ptr<Participant>(connection),
                         login_timeout](const asio::error_code& ec) {
    const std::shared_ptr<Participant> late = weak.lock();
    if (ec || !late) return;
    if (late->Entry().AwaitingProxyHeader()) {
      LogProxyHeaderFailure(late->PeerAddress(),
                            "none arrived within " + std::to_string(login_timeout.count()) + " s");
    }
    if (late->CloseIfAwaitingLogin()) ServerMetrics().login_timeouts.Add();
  });
  if (!awaiting_proxy_header_) co_return true;
  co_return co_await TakeProxyHeader(connection->Socket());
}

asio::awaitable<bool> Admission::TakeProxyHeader(TcpSocket& socket) {
  const std::string proxy = address_;
  ProxyHeaderReader header;
  co_await ReadProxyHeader(socket, header);
  if (header.Invalid()) {
    LogProxyHeaderFailure(proxy, header.Problem());
    co_return false;
  }
  if (!header.Complete()) {
    if (header.BytesRead() > 0) LogProxyHeaderFailure(proxy, "it ended inside the header");
    co_return false;
  }
  awaiting_proxy_header_ = false;
  if (header.Source()) {
    Peer client = Peer::Of(*header.Source());
    address_ = std::move(client.address);
    port_ = client.port;
  }
  if (const std::optional<ConnectionBudget::Refusal> refusal = slot_.SetAddress(address_)) {
    LogRefusedConnection(address_, slot_.Explain(*refusal));
    co_return false;
  }
  co_return true;
}

void Admission::LoginLineArrived() {
  awaiting_login_ = false;
  deadline_.reset();
  slot_.LoginLineArrived();
}

void Admission::Leave() {
  left_ = true;
  deadline_.reset();
  slot_ = ConnectionBudget::Slot();
}

asio::awaitable<void> ReadProxyHeader(TcpSocket& socket, ProxyHeaderReader& header) {
  std::array<char, proxy_header::kMaxBytes> bytes;
  while (!header.Complete() && !header.Invalid()) {
    auto [ec] = co_await socket.async_wait(TcpSocket::wait_read, kAsTuple);
    // A look first: of what the socket holds, only the header's bytes are
    // taken.
    std::size_t count = 0;
    if (!ec) {
      count = socket.receive(asio::buffer(bytes.data(), bytes.size() - header.BytesRead()),
                             TcpSocket::message_peek, ec);
    }
    if (WouldBlock(ec)) continue;
    if (ec == asio::error::eof) co_return;
    if (ec) throw asio::system_error(ec);
    const std::size_t taken = header.Feed(std::span<const char>(bytes.data(), count));
    socket.receive(asio::buffer(bytes.data(), taken), 0, ec);
    if (ec) throw asio::system_error(ec);
  }
}

}  // namespace keldane
