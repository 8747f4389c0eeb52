#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <functional>
#include <memory>

#include "net/address_blocks.h"
#include "net/connection_budget.h"
#include "net/listener.h"
#include "net/participant.h"
#include "runtime/worker_pool.h"
#include "session/session_limits.h"

namespace keldane {

// A listener's accept loop: waits until the connection budget has room,
// accepts the next connection onto the next worker, readies its socket, makes
// it a connection of the listener's transport, and admits it to the budget
// (or refuses it, with a WARN line) before handing it to its connection
// handler. A connection from one of the trusted proxies is
// admitted under no address until its PROXY header names the client. An accept that fails is logged
// as one WARN line, and the loop pauses 100 ms before it accepts again.
//
// Runs on the acceptor's executor, and is used only from that executor's
// thread. The objects it is given must outlive it.
class AcceptLoop {
 public:
  // Makes an accepted socket a connection of the listener's transport; runs
  // on the acceptor's thread. `from_proxy`: the peer is a trusted proxy.
  using MakeConnection =
      std::function<std::shared_ptr<Participant>(TcpSocket socket, bool from_proxy)>;

  AcceptLoop(asio::ip::tcp::acceptor& acceptor, MakeConnection make, WorkerPool& workers,
             ConnectionBudget& budget, const AddressBlocks& proxies,
             const SessionLimits& session_limits, const SocketBuffers& buffers);

  // Starts accepting.
  void Start();

  // Stops accepting, for good: every connection the kernel has already queued
  // on the listener is accepted and served (as long as the budget has room),
  // so that closing the listener resets none of them; then the listener is
  // closed and the process no longer counts as accepting.
  void Stop();

 private:
  asio::awaitable<void> Run();
  // Returns once the budget has room, or the loop is stopped.
  asio::awaitable<void> WaitForRoom();
  // Readies an accepted socket and admits it, or refuses it.
  void Admit(TcpSocket socket, Worker& worker);

  asio::ip::tcp::acceptor& acceptor_;
  const MakeConnection make_;
  WorkerPool& workers_;
  ConnectionBudget& budget_;
  const AddressBlocks& proxies_;
  const SessionLimits& session_limits_;
  const SocketBuffers buffers_;
  // The pause after a failed accept.
  asio::steady_timer pause_;
  // Expires when the budget has room; shared with the budget's call-back,
  // which may come from any worker.
  std::shared_ptr<asio::steady_timer> room_;
  bool stopped_ = false;
};

}  // namespace keldane
