#pragma once

#include <memory>
#include <string>

#include "log/logger.h"
#include "net/participant.h"
#include "net/request_pacer.h"
#include "session/session_limits.h"
#include "session/simulation_context.h"

namespace keldane {

// The request loop of a logged-in connection. Takes the connection's lines
// one by one, each at a turn of the connection's executor of its own: sets
// the session's activity for every line that decodes, hands a switch request
// to the controller, answers a snapshot request with a snapshot to the
// session's connections (and reads on only once it has gone out), and
// ignores every other type. Its lines are read at most at the request rate of
// `limits` after its burst, a line counting once for every KiB it has begun:
// past that it waits before it reads on. What it logs is caused by `source`.
//
// The loop runs on call-backs on the connection's executor, not as a
// coroutine, so that between two lines a session holds no coroutine frame,
// only the read that waits for its next bytes. It ends when the connection
// ends, a line does not decode or is too long, or a read or write fails, and
// then calls Ended, once; it never throws.
//
// A session's handler derives from it with what its teardown needs, and is
// made by std::make_shared: each step of the loop holds it alive until the
// next, and the last until Ended has returned.
class RequestLoop : public std::enable_shared_from_this<RequestLoop>,
                    public Participant::InputListener {
 public:
  RequestLoop(const RequestLoop&) = delete;
  RequestLoop& operator=(const RequestLoop&) = delete;

  // Starts the loop and returns; its first line may be handled here, when
  // the connection holds one already.
  void InternalHandleClient() { Step(); }

 protected:
  RequestLoop(std::shared_ptr<Participant> connection, std::shared_ptr<SimulationContext> session,
              LogSource source, const SessionLimits& limits);
  ~RequestLoop() = default;

  // The loop has ended, on the connection's executor.
  virtual void Ended() = 0;

  const std::shared_ptr<Participant>& Client() const { return connection_; }
  const LogSource& Source() const { return source_; }

 private:
  // Handles the next line the connection holds, or waits for one.
  void Step();
  // The wait for input is over: on with the next line, or the end.
  void InputArrived(const asio::error_code& ec) override { ec ? End() : Step(); }
  // Handles one line read at `now`; false when the loop must end.
  bool Handle(const std::string& line, RequestPacer::Clock::time_point now);
  // Takes the turn of a line of `bytes` at `now`, then goes on with the next.
  void Pace(std::size_t bytes, RequestPacer::Clock::time_point now);
  void End();

  const std::shared_ptr<Participant> connection_;
  const std::shared_ptr<SimulationContext> session_;
  const LogSource source_;
  RequestPacer pacer_;
  bool ended_ = false;
};

}  // namespace keldane
