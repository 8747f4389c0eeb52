#pragma once

#include <asio/buffer.hpp>
#include <asio/error.hpp>
#include <asio/error_code.hpp>
#include <asio/post.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "net/readiness_loop.h"
#include "net/tcp_socket.h"

namespace keldane {

// A connection's socket once asio has handed it over (Take) to its worker's
// ReadinessLoop: non-blocking receives and sends, and waits for the socket
// to be readable or writable that cost no system call.
//
// Readable means that bytes may be there: from the first news of bytes
// until a receive finds the socket empty or takes less than it asked for;
// for good once the peer has ended its side or the socket has failed, as a
// receive then always has something to say.
// A wait while the socket is readable ends at once; otherwise it ends with
// the socket's next news. Writable likewise, until a send finds no room.
//
// A wait's handler is called on the socket's executor, never inside the
// call that begins it; Close ends the waits with operation_aborted. One
// wait each way at a time. Used only from the socket's executor; it moves
// only before Take.
class WatchedSocket final : public ReadinessLoop::Watcher {
 public:
  WatchedSocket() = default;
  WatchedSocket(WatchedSocket&& other) noexcept;
  WatchedSocket& operator=(WatchedSocket&&) = delete;
  ~WatchedSocket();

  // Takes `socket`'s descriptor out of asio's reactor into its worker's
  // loop, leaving `socket` closed. False, with both closed, when it cannot;
  // waits then end with bad_descriptor.
  bool Take(TcpSocket& socket);
  bool IsOpen() const { return fd_ >= 0; }

  // What the socket holds or takes now, at once; would_block when it has
  // nothing, or no room. The end of input comes as asio::error::eof.
  std::size_t Receive(asio::mutable_buffer buffer, asio::error_code& ec);
  std::size_t Send(asio::const_buffer bytes, asio::error_code& ec);

  // Calls `handler(ec)` once the socket is readable (or writable).
  template <class Handler>
  void AwaitReadable(Handler handler) {
    Await(read_, readable_, std::move(handler));
  }
  template <class Handler>
  void AwaitWritable(Handler handler) {
    Await(write_, writable_, std::move(handler));
  }

  // Shuts both ways and closes the descriptor.
  void Close();

  void Ready(std::uint32_t events) override;
  void Abandon() override;

 private:
  // A wait's handler, at its own size.
  struct Wait {
    virtual ~Wait() = default;
    virtual void Complete(const asio::error_code& ec) = 0;
  };
  template <class Handler>
  struct WaitFor final : Wait {
    explicit WaitFor(Handler h) : handler(std::move(h)) {}
    void Complete(const asio::error_code& ec) override { handler(ec); }
    Handler handler;
  };

  template <class Handler>
  void Await(std::unique_ptr<Wait>& slot, bool ready, Handler handler);
  // Makes `call`, a receive or a send of `asked` bytes, again while a
  // signal interrupts it, and gives its count, with `ready` ended when the
  // socket had less than that.
  template <class Call>
  std::size_t Move(Call call, std::size_t asked, bool& ready, asio::error_code& ec);

  ReadinessLoop* loop_ = nullptr;  // once taken
  int fd_ = -1;
  // Until the loop's first news, which joining it gives of a socket ready
  // either way already.
  bool readable_ = false;
  bool writable_ = false;
  bool input_ended_ = false;  // the peer's end or a failure: readable for good
  std::unique_ptr<Wait> read_;
  std::unique_ptr<Wait> write_;
};

template <class Handler>
void WatchedSocket::Await(std::unique_ptr<Wait>& slot, bool ready, Handler handler) {
  if (!IsOpen() || ready) {
    const asio::error_code ec = IsOpen() ? asio::error_code() : asio::error::bad_descriptor;
    asio::post(loop_->Executor(), [handler = std::move(handler), ec]() mutable { handler(ec); });
    return;
  }
  slot = std::make_unique<WaitFor<Handler>>(std::move(handler));
  loop_->WaitBegins();
}

}  // namespace keldane
