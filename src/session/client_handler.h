#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "log/logger.h"
#include "net/connection.h"
#include "protocol/records.h"
#include "runtime/worker_pool.h"
#include "session/simulation_context.h"

namespace keldane {

// Serves one accepted connection from start to end on the connection's
// executor: the login handshake, then (for an accepted login) a new session
// with its tick loop on the engine of the connection's worker, the request
// loop, and the teardown. Never throws: a
// failure before the request loop is logged as one WARN line.
//
// A connection whose login line has not arrived LOGIN_TIMEOUT seconds (read
// now; 10 when unset or below 1) after it started is closed, quietly, as one
// that ends before its first line. With MAX_SESSIONS_PER_ADDRESS set, a login
// past that many sessions of one address is refused as a client error.
asio::awaitable<void> HandleClient(std::shared_ptr<Connection> connection, Worker& worker);

// The request loop of a logged-in connection. Returns when the connection
// ends, when a line does not decode, or when a read or write fails. Never
// throws. Its lines are read at most REQUEST_RATE a second (200 when unset
// or below 1) after a burst of REQUEST_BURST (300), both read now, a line
// counting once for every KiB it has begun: past that it waits before it
// reads on. What it logs is caused by `source`.
asio::awaitable<void> InternalHandleClient(std::shared_ptr<Connection> connection,
                                           std::shared_ptr<SimulationContext> session,
                                           const LogSource& source);

}  // namespace keldane
