#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "log/logger.h"
#include "net/connection.h"
#include "protocol/records.h"
#include "runtime/worker_pool.h"
#include "session/session_limits.h"
#include "session/simulation_context.h"

namespace keldane {

// Serves one accepted connection from start to end on the connection's
// executor: the login handshake, then (for an accepted login) a new session
// with its tick loop on the engine of the connection's worker, the request
// loop, and the teardown. Never throws: a
// failure before the request loop is logged as one WARN line.
//
// A connection whose login line has not arrived within the login time-out
// of `limits` is closed, quietly, as one that ends before its first line. A
// login past the sessions its address may hold is refused as a client error.
// A login that comes once the session registry is closed (the process is
// ending) gets no reply and the connection is closed, quietly.
asio::awaitable<void> HandleClient(std::shared_ptr<Connection> connection, Worker& worker,
                                   const SessionLimits& limits);

// The request loop of a logged-in connection. Returns when the connection
// ends, when a line does not decode, or when a read or write fails. Never
// throws. Its lines are read at most at the request rate of `limits` after
// its burst, a line counting once for every KiB it has begun: past that it
// waits before it reads on. What it logs is caused by `source`.
asio::awaitable<void> InternalHandleClient(std::shared_ptr<Connection> connection,
                                           std::shared_ptr<SimulationContext> session,
                                           const LogSource& source, const SessionLimits& limits);

}  // namespace keldane
