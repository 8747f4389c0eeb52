#pragma once

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "net/connection_budget.h"
#include "net/peer.h"
#include "net/proxy_header.h"
#include "net/tcp_socket.h"

namespace keldane {

class Participant;

// A connection's way in to a session: its place in the connection budget,
// the PROXY header that a trusted proxy sends before anything else, and the
// login deadline, which covers everything up to the login line (that header,
// a transport's handshake, the line itself). The login asks it three things
// in turn: Enter, LoginLineArrived and StartSession; a refusal comes back as
// a value, never as an exception.
//
// Part of its connection, and used only on the connection's executor (the
// accept loop sets it up before handing the connection over).
class Admission {
 public:
  // `from_proxy`: the peer is a trusted proxy, whose PROXY header comes
  // first.
  Admission(Peer peer, bool from_proxy)
      : address_(std::move(peer.address)), port_(peer.port), awaiting_proxy_header_(from_proxy) {}

  // Takes the connection's place in the budget, given back by Leave.
  void HoldSlot(ConnectionBudget::Slot slot) { slot_ = std::move(slot); }

  // Starts the login deadline: once `login_timeout` has passed, a connection
  // whose login line has not arrived is closed (quietly, and counted as a
  // login time-out; a proxy's connection still without its header gets its
  // WARN line). Then, for a connection from a trusted proxy, reads the PROXY
  // header off `connection`'s socket, exactly its bytes, and counts the
  // connection under the client it names. False, after its log line, when
  // the header is not valid or the budget refuses that client; false,
  // quietly, when the proxy closed the connection without a byte (as a
  // health check does). Throws asio::system_error when a read fails.
  asio::awaitable<bool> Enter(std::shared_ptr<Participant> connection,
                              std::chrono::seconds login_timeout);
  // The login line has arrived (or the input ended first): the connection
  // leaves its pending place in the budget, and the deadline is off.
  void LoginLineArrived();
  // Counts the connection as a session of its address, whose last activity
  // `activity` tells; see ConnectionBudget::Slot::StartSession.
  ConnectionBudget::SessionStart StartSession(ConnectionBudget::ActivityTime activity) {
    return slot_.StartSession(std::move(activity));
  }

  // Gives back the place in the budget and stops the deadline: the
  // connection is closed here.
  void Leave();
  bool Left() const { return left_; }

  bool AwaitingProxyHeader() const { return awaiting_proxy_header_; }
  bool AwaitingLogin() const { return awaiting_login_; }
  // Why the budget refused the connection, as the log says it.
  std::string Explain(ConnectionBudget::Refusal refusal) const { return slot_.Explain(refusal); }
  // The peer: the one at accept time, or the client a PROXY header named.
  Peer Who() const { return Peer{address_, port_}; }
  const std::string& Address() const { return address_; }

 private:
  using Timer = asio::basic_waitable_timer<std::chrono::steady_clock,
                                           asio::wait_traits<std::chrono::steady_clock>,
                                           asio::io_context::executor_type>;

  // Reads the header and makes the connection the client's it names; see
  // Enter.
  asio::awaitable<bool> TakeProxyHeader(TcpSocket& socket);

  // The peer, and the states, side by side: a connection holds one of these
  // for its whole life.
  std::string address_;
  std::uint16_t port_;
  bool awaiting_proxy_header_ = false;
  bool awaiting_login_ = true;
  bool left_ = false;
  ConnectionBudget::Slot slot_;
  std::unique_ptr<Timer> deadline_;  // only until the login line
};

// Reads one PROXY header from `socket` into `header`, until it is complete
// or invalid or the peer has closed the connection (then it is neither). It
// takes off the socket only the bytes the header is made of: whatever
// follows stays for the transport that comes after (a TLS handshake, the
// first line). Throws asio::system_error when a read fails.
asio::awaitable<void> ReadProxyHeader(TcpSocket& socket, ProxyHeaderReader& header);

}  // namespace keldane
