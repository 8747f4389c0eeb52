#pragma once

#include <asio/basic_stream_socket.hpp>
#include <asio/buffer.hpp>
#include <asio/detail/epoll_reactor.hpp>
#include <asio/detail/reactor.hpp>
#include <asio/detail/reactor_op.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <cstddef>
#include <type_traits>
#include <utility>

namespace keldane {

// A TCP socket whose receive knows when it has emptied the socket.
//
// asio's receive tries the socket at once and waits for the reactor only when
// that finds nothing. A client that sends a short line and waits for the
// answer therefore costs a recv(2) that fails with EAGAIN on every request:
// the first try of the receive that follows it. The kernel tells each read
// what it left in the socket (TCP_INQ), counting an end of input not yet read
// as something left; and the reactor hears of every later arrival (it
// watches sockets edge-triggered). So when a read leaves nothing, ReceiveSome
// tells the reactor the socket is empty, and the receive after it goes
// straight to waiting. Where the kernel does not tell, ReceiveSome behaves
// as asio's receive does.
//
// A waiting receive holds one allocation of its own size, for as long as the
// client idles; asio's would recycle whatever block its thread freed last.
//
// Written against asio's epoll reactor, beneath asio's public interface; the
// static_assert stops the build on any other. ReceiveSome has no
// per-operation cancellation: closing the socket ends it, with
// operation_aborted. The socket is non-blocking from the start.
class DrainingSocket
    : public asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type> {
 public:
  using Base = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;
  static_assert(std::is_same_v<asio::detail::reactor, asio::detail::epoll_reactor>);

  // Makes the socket non-blocking, and asks the kernel to tell each read
  // what it left (TCP_INQ).
  explicit DrainingSocket(Base socket);

  // Receives into `buffer` (not empty), then calls `handler(ec, count)` on
  // the socket's io_context, never inside this call. The end of input comes
  // as asio::error::eof.
  template <class Handler>
  void ReceiveSome(asio::mutable_buffer buffer, Handler handler) {
    auto& socket = impl_.get_implementation();
    reactor_->start_op(asio::detail::reactor::read_op, socket.socket_, socket.reactor_data_,
                       new ReceiveOp<Handler>(socket.socket_, buffer, std::move(handler)),
                       /*is_continuation=*/false, /*allow_speculative=*/true);
  }

 private:
  using Status = asio::detail::reactor_op::status;

  // One read of `descriptor` into `buffer`, its outcome in `ec` and `count`.
  // not_done: there was nothing to read. done_and_exhausted: the read was the
  // end of input, or the kernel says it left nothing (an end of input still
  // to read counts as something). done otherwise.
  static Status ReceiveOnce(int descriptor, asio::mutable_buffer buffer, asio::error_code& ec,
                            std::size_t& count);

  template <class Handler>
  class ReceiveOp : public asio::detail::reactor_op {
   public:
    ReceiveOp(int descriptor, asio::mutable_buffer buffer, Handler handler)
        : reactor_op(asio::error_code(), &Perform, &Complete),
          descriptor_(descriptor),
          buffer_(buffer),
          handler_(std::move(handler)) {}

   private:
    static Status Perform(asio::detail::reactor_op* base) {
      auto* op = static_cast<ReceiveOp*>(base);
      return ReceiveOnce(op->descriptor_, op->buffer_, op->ec_, op->bytes_transferred_);
    }

    // Frees the operation, then answers the handler. `owner` is null when
    // the io_context is destroyed with the receive still waiting: the
    // handler goes unanswered then.
    static void Complete(void* owner, asio::detail::operation* base, const asio::error_code&,
                         std::size_t) {
      auto* op = static_cast<ReceiveOp*>(base);
      Handler handler = std::move(op->handler_);
      const asio::error_code ec = op->ec_;
      const std::size_t count = op->bytes_transferred_;
      delete op;
      if (owner != nullptr) handler(ec, count);
    }

    int descriptor_;
    asio::mutable_buffer buffer_;
    Handler handler_;
  };

  asio::detail::reactor* reactor_;  // of the socket's io_context
};

}  // namespace keldane
