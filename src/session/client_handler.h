#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>

#include "net/participant.h"
#include "runtime/worker_pool.h"
#include "session/session_limits.h"

namespace keldane {

// Serves one accepted connection from start to end on the connection's
// executor: the login handshake, then (for an accepted login) a new session
// with its tick loop on the engine of the connection's worker, the request
// loop (InternalHandleClient), and the teardown once that ends. The
// coroutine itself ends with the handshake: the request loop and the
// teardown run on call-backs. Never throws: a failure before the request
// loop is logged as one WARN line.
//
// A connection whose login line has not arrived within the login time-out
// of `limits` is closed, quietly, as one that ends before its first line. A
// login past the sessions its address may hold is refused as a client error.
// A login that comes once the session registry is closed (the process is
// ending) gets no reply and the connection is closed, quietly.
asio::awaitable<void> HandleClient(std::shared_ptr<Participant> connection, Worker& worker,
                                   const SessionLimits& limits);

}  // namespace keldane
