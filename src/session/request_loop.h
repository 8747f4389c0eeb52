#pragma once

#include <functional>
#include <memory>

#include "log/logger.h"
#include "net/connection.h"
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
// Returns at once: the loop runs on call-backs on the connection's executor,
// so that between two lines a session holds no coroutine, only the read that
// waits for its next bytes. It calls `ended` once, when the connection ends,
// a line does not decode or is too long, or a read or write fails; it never
// throws.
void InternalHandleClient(std::shared_ptr<Connection> connection,
                          std::shared_ptr<SimulationContext> session, LogSource source,
                          const SessionLimits& limits, std::function<void()> ended);

}  // namespace keldane
