#pragma once

#include <asio/awaitable.hpp>
#include <asio/error_code.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "metrics/counters.h"
#include "net/admission.h"
#include "net/tcp_socket.h"

namespace keldane {

// Why this side closes a connection, for a framing that tells its peer.
enum class Ending {
  Closed,     // the session is over: the client closed, idled, or was refused
  GoingAway,  // the server drains
};

// What a session sees of one of its connections, whatever carries the bytes
// (plain TCP, TLS) and however they are framed: messages in, whole frames out
// through a single writer, the connection's way in (its Admission), and its
// end. Behind it stands a Connection of one transport and one framing
// (connection.h), which does all of that without a virtual call of its own.
//
// Frames reach a connection from the request loop (snapshots) and from the
// tick loop (the flag packet), both on the session's executor. A frame goes
// out whole, in order, never interleaved with another: SendFrame writes what
// the transport takes at once, and keeps what it does not take, and every
// later frame, for a write that finishes them once there is room. So a frame
// usually costs one send(2) and nothing else; only a client that does not
// keep up holds a buffer.
//
// Used only from the connection's executor (the accept loop sets it up
// before handing it over). Owned by a shared_ptr: a read or a frame that has
// to wait keeps its connection alive until it is done.
class Participant : public std::enable_shared_from_this<Participant> {
 public:
  using Clock = std::chrono::steady_clock;
  // Told, on the connection's executor, that the frames waiting to go out
  // have gone, or that the connection failed first (IsLive tells which).
  using Sent = std::function<void()>;

  // Told, on the connection's executor and never inside AwaitInput, that
  // bytes have arrived for NextMessage (or that the input ended), or, with
  // `ec` set, that the read failed or the connection was closed here.
  class InputListener {
   public:
    virtual void InputArrived(const asio::error_code& ec) = 0;

   protected:
    ~InputListener() = default;
  };

  virtual ~Participant() = default;
  Participant(const Participant&) = delete;
  Participant& operator=(const Participant&) = delete;

  // The way in: the budget's slot, the PROXY header, the login deadline.
  Admission& Entry() { return admission_; }
  // Whatever comes before the first message, within the login deadline: the
  // transport's handshake (TLS), the framing's opening (a web port's HTTP
  // request, which may be a page's file and the end). False, after at most
  // one WARN line, when the connection carries no session and is to be
  // closed; true at once for plain TCP.
  virtual asio::awaitable<bool> Open() = 0;

  // The next message the connection holds, or nullopt when it needs more
  // input or the input is over (InputEnded tells which). Throws DecodeError
  // when a message is too long, and on every call after that.
  virtual std::optional<std::string> NextMessage() = 0;
  // The peer has closed its side and every message has been taken.
  virtual bool InputEnded() const = 0;
  // Bytes are held that may make another message.
  virtual bool HoldsInput() const = 0;
  // Waits for the peer's next bytes, takes them (or notes the end of input),
  // then tells `listener`. For a caller whose NextMessage gave nullopt before
  // the input ended.
  virtual void AwaitInput(std::shared_ptr<InputListener> listener) = 0;
  // NextMessage and AwaitInput as one coroutine, for the login: the next
  // message, or nullopt once the input is over. Throws asio::system_error
  // when the read fails and DecodeError when a message is too long.
  virtual asio::awaitable<std::optional<std::string>> ReadMessage() = 0;

  // Sends one whole frame after those still waiting. True when it has gone
  // out, or when the connection is not live (nothing goes out then); false
  // when part of it waits for room (see WhenSent).
  virtual bool SendFrame(std::string_view frame) = 0;
  // Nothing this connection was sent waits to go out.
  virtual bool AllSent() const = 0;
  // Calls `sent` once every frame waiting now has gone out or the
  // connection has failed; at once, here, when none waits.
  virtual void WhenSent(Sent sent) = 0;
  // SendFrame and WhenSent as one coroutine. Throws asio::system_error when
  // the connection is not live afterwards: the error that failed it, or
  // bad_descriptor once it is closed here.
  virtual asio::awaitable<void> WriteFrame(std::string_view frame) = 0;

  // Closes the connection on this side and gives back its place in the
  // budget; pending reads and writes end. A framing that can say why (a
  // WebSocket's close frame) says `ending`, if the socket takes it at once.
  virtual void Close(Ending ending = Ending::Closed) = 0;
  // Closes the connection if its login line has not arrived: at the login
  // deadline, or when it gives way to a newcomer. True when it closed it.
  bool CloseIfAwaitingLogin() {
    if (!admission_.AwaitingLogin()) return false;
    Close();
    return true;
  }
  // From now on, a frame that has been going out for `limit` (the peer does
  // not read) ends the connection as a failed write would: it is closed
  // here, and counted as ended by the write time-out. For a session's
  // connection.
  virtual void LimitWrites(Clock::duration limit) = 0;

  // Open on this side, and its last read or write did not fail.
  virtual bool IsLive() const = 0;
  // Closed by this side (Close was called).
  bool ClosedHere() const { return admission_.Left(); }

  // The peer's address and port (see Peer::Text), and its address alone.
  std::string PeerText() const { return admission_.Who().Text(); }
  const std::string& PeerAddress() const { return admission_.Address(); }

  // What the metrics count of the connection's transport.
  virtual TransportCounters& Counters() = 0;

  // The socket under the transport: for the PROXY header, which comes
  // before anything the transport reads.
  virtual TcpSocket& Socket() = 0;
  // The executor of the connection's worker.
  asio::io_context::executor_type Executor() { return Socket().get_executor(); }

 protected:
  explicit Participant(Admission admission) : admission_(std::move(admission)) {}

  Admission admission_;
};

}  // namespace keldane
