#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <memory>
#include <optional>

#include "protocol/records.h"
#include "server/connection.h"
#include "server/simulation_context.h"

namespace keldane {

// Serves one accepted connection from start to end on the connection's
// executor: the login handshake, then (for an accepted login) a new session
// with its tick loop, the request loop, and the teardown. Never throws: a
// failure before the request loop is logged as one WARN line.
asio::awaitable<void> HandleClient(asio::ip::tcp::socket socket);

// The request loop of a logged-in connection. Returns when the connection
// ends, when a line does not decode, or when a read or write fails. Never
// throws.
asio::awaitable<void> InternalHandleClient(std::shared_ptr<Connection> connection,
                                           std::shared_ptr<SimulationContext> session);

// Whether a login presents the operator's credentials: a record is present,
// its user name equals ACCESS_USER (read now; unset refuses every login) and
// the token passes the access-token check. An absent name or token counts as
// the empty text.
bool CredentialsAccepted(const std::optional<AuthPacket>& auth);

}  // namespace keldane
